// Progress on standard error, only when it is a terminal: a bar with the percentage, the position
// and the total, the time taken and the time left, redrawn at most ten times a second and cleared
// before the command prints its summary. Nothing at all when standard error is not a terminal.
#pragma once

#include <chrono>
#include <string>

namespace orva::tool {

class ProgressBar {
 public:
  // unit follows the position and the total ("s", "thumbnails").
  explicit ProgressBar(std::string unit);
  ~ProgressBar() { clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool terminal() const { return terminal_; }
  // extra is put after the times (a rate, a size).
  void show(double position, double total, const std::string& extra = "");
  // Removes the bar, so that what follows starts on a clean line.
  void clear();
  double elapsedSeconds() const;

 private:
  std::string unit_;
  bool terminal_ = false;
  bool shown_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastShown_{};
};

// Minutes and seconds, "3:07"; "--:--" for a time not known.
std::string clockText(double seconds);
// The text of the bar line, without the terminal's controls (also for tests of the layout).
std::string progressText(double position, double total, const std::string& unit, double elapsed,
                         const std::string& extra);

}  // namespace orva::tool
