// A progress line on standard error, shown only when it is a terminal.
#pragma once

#include <string>

namespace orva::tool {

class ProgressLine {
 public:
  ProgressLine();
  ~ProgressLine();
  // Replaces the line (at most a few times a second).
  void show(const std::string& text);

 private:
  bool terminal_ = false;
  bool shown_ = false;
  long long lastShown_ = 0;
};

}  // namespace orva::tool
