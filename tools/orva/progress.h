// Progress on standard error: one line that fits the terminal's width, redrawn at most ten times a
// second and cleared before the command prints its summary. Shown when standard error is a
// terminal, unless --no-progress or -q; --progress shows it anywhere.
//
// The line holds, as far as the width allows (the last fields named go first when it is narrow):
// the share done, the time left, the position and the total, bytes written and the size expected,
// pictures per second, the speed as a multiple of real time, the time taken, and a bar.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orva::tool {

// What a command knows besides the position; a field below 0 is not known and not shown.
struct ProgressExtras {
  double framesPerSecond = -1;
  int64_t bytesWritten = -1;
  int64_t bytesExpected = -1;  // an estimate of the finished file's size
};

class ProgressBar {
 public:
  // unit follows the position and the total ("s", "thumbnails"); a position in seconds of the
  // movie also gives the speed.
  explicit ProgressBar(std::string unit);
  ~ProgressBar() { clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool shown() const { return enabled_; }
  // Whether show would draw now: the fields a caller gathers for it (a file's size, a rate) are
  // worth gathering only then.
  bool due() const;
  void show(double position, double total, const ProgressExtras& extras = {});
  // Removes the line, so that what follows starts on a clean line.
  void clear();
  double elapsedSeconds() const;

 private:
  std::string unit_;
  bool enabled_ = false;
  bool terminal_ = false;
  size_t drawnLength_ = 0;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastShown_{};
};

// Minutes and seconds, "3:07" (hours too from one hour on, "1:02:03"); "--:--" for a time not known.
std::string clockText(double seconds);
// The line without the terminal's controls, at most columns - 1 characters (also for the tests).
std::string progressText(double position, double total, const std::string& unit, double elapsed,
                         const ProgressExtras& extras, int columns);
// The width of the terminal on standard error (COLUMNS, else 80, when it has none).
int terminalColumns();

}  // namespace orva::tool
