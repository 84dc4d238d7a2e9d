/*
 * Sorts command-line arguments into positional ones and named options, and converts option text to
 * numbers on request. parse must run first; the getters then read the stored text, use the
 * fallback for an absent option and return false with a message when the text does not convert.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace orva::tool {
namespace {

// errno is cleared first because strtod sets it only on failure, such as overflow. The end pointer
// must reach the end of the text, so "12abc" is refused.
bool parseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size();
}

bool parseInteger(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size();
}

}  // namespace

bool Options::parse(const std::vector<std::string>& args, const std::set<std::string>& valued,
                    const std::set<std::string>& flags, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A single dash does not make an option, so "-5" is positional, and so is a bare "--".
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      positional_.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(2);
    if (flags.count(name)) {
      values_[name] = "";
    } else if (valued.count(name)) {
      if (i + 1 >= args.size()) {
        error = "option " + arg + " needs a value";
        return false;
      }
      // The next argument is taken as it is, even when it begins with "--"; a repeated option
      // keeps its last value.
      values_[name] = args[++i];
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

std::optional<std::string> Options::text(const std::string& name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool Options::number(const std::string& name, double fallback, double& out, std::string& error) const {
  const auto value = text(name);
  if (!value) {
    out = fallback;
    return true;
  }
  if (parseDouble(*value, out)) return true;
  error = "--" + name + " wants a number, not '" + *value + "'";
  return false;
}

bool Options::integer(const std::string& name, long long fallback, long long& out, std::string& error) const {
  const auto value = text(name);
  if (!value) {
    out = fallback;
    return true;
  }
  if (parseInteger(*value, out)) return true;
  error = "--" + name + " wants a whole number, not '" + *value + "'";
  return false;
}

bool Options::pair(const std::string& name, long long fallbackA, long long fallbackB, long long& a, long long& b,
                   std::string& error) const {
  const auto value = text(name);
  if (!value) {
    a = fallbackA;
    b = fallbackB;
    return true;
  }
  const size_t x = value->find('x');
  // Splits at the first 'x', so "1x2x3" fails on "2x3". The first number may already be stored in
  // a when the second fails.
  if (x != std::string::npos && parseInteger(value->substr(0, x), a) && parseInteger(value->substr(x + 1), b))
    return true;
  error = "--" + name + " wants two whole numbers such as 320x240, not '" + *value + "'";
  return false;
}

}  // namespace orva::tool
