/*
 * Turns ranges of option values into CLI11 validators and reads numbers strictly, so that text
 * with anything after the number is refused. Each factory composes the allowed range as text once,
 * and the lambda it returns holds copies of the bounds and that text, so it outlives the call. On
 * use, the lambda parses first and compares second, which gives two different messages.
 */
#include "checks.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace orva::tool {
namespace {

bool parseDouble(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod leaves errno alone on success, so a stale ERANGE would refuse a good number.
  errno = 0;
  out = std::strtod(text.c_str(), &end);
  // "inf" and "nan" parse without an error; only isfinite refuses them. The end check refuses
  // "3s".
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(out);
}

bool parseInteger(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  // Base 10 is fixed: "010" is 10, and "0x10" stops at the x and fails.
  out = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size();
}

std::string shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

// "640x360" gives 640 and 360; "1x2x3" fails because "2x3" is left for b. On false, a may already
// be changed.
bool splitPair(const std::string& text, long long& a, long long& b) {
  const size_t x = text.find_first_of("xX");
  return x != std::string::npos && parseInteger(text.substr(0, x), a) && parseInteger(text.substr(x + 1), b);
}

CLI::Validator numberIn(double low, double high, bool lowOpen, bool highOpen) {
  const std::string allowed = std::string("a number ") + (lowOpen ? "above " : "from ") + shown(low) +
                              (highOpen  ? " and below "
                               : lowOpen ? " up to "
                                         : " to ") +
                              shown(high);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        double value = 0;
        if (!parseDouble(text, value)) return "'" + text + "' is not a number; allowed: " + allowed;
        // With low 0, high 1000 and only lowOpen set, 0 is refused and 1000 fits.
        const bool fits = (lowOpen ? value > low : value >= low) && (highOpen ? value < high : value <= high);
        return fits ? std::string() : "'" + text + "' is out of range; allowed: " + allowed;
      },
      "");
}

CLI::Validator wholeNumberIn(long long low, long long high) {
  const std::string allowed = "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        long long value = 0;
        if (!parseInteger(text, value)) return "'" + text + "' is not a whole number; allowed: " + allowed;
        return value >= low && value <= high ? std::string() : "'" + text + "' is out of range; allowed: " + allowed;
      },
      "");
}

CLI::Validator pairIn(long long lowA, long long highA, long long lowB, long long highB, const std::string& what,
                      const std::string& example) {
  const std::string allowed = what + " such as " + example + ", from " + std::to_string(lowA) + "x" +
                              std::to_string(lowB) + " to " + std::to_string(highA) + "x" + std::to_string(highB);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        long long a = 0, b = 0;
        if (!splitPair(text, a, b)) return "'" + text + "' is not " + what + "; allowed: " + allowed;
        return a >= lowA && a <= highA && b >= lowB && b <= highB
                   ? std::string()
                   : "'" + text + "' is out of range; allowed: " + allowed;
      },
      "");
}

}  // namespace orva::tool
