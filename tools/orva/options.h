// Command-line options of the form --name value (or --flag), after the positional arguments.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orva::tool {

class Options {
 public:
  // flags: names that take no value. Fails on an unknown option or a missing value.
  bool parse(const std::vector<std::string>& args, const std::set<std::string>& valued,
             const std::set<std::string>& flags, std::string& error);

  const std::vector<std::string>& positional() const { return positional_; }
  bool has(const std::string& name) const { return values_.count(name) != 0; }
  std::optional<std::string> text(const std::string& name) const;
  // Numbers: the whole text must be one; error names the option otherwise.
  bool number(const std::string& name, double fallback, double& out, std::string& error) const;
  bool integer(const std::string& name, long long fallback, long long& out, std::string& error) const;
  // "AxB" pairs such as 320x240 or 44100x2.
  bool pair(const std::string& name, long long fallbackA, long long fallbackB, long long& a, long long& b,
            std::string& error) const;

 private:
  std::vector<std::string> positional_;
  std::map<std::string, std::string> values_;
};

}  // namespace orva::tool
