/*
 * Draws a progress line on standard error and takes it away again. show asks due whether it is
 * time, has progressText compose the line for the width from terminalColumns, and remembers its
 * length so that a later show or clear can cover it. progressText depends on its arguments alone,
 * while ProgressBar holds the clock and what was last drawn.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tool_options.h"

namespace orva::tool {
namespace {

// A format with a single number ignores b; text beyond 63 characters is cut.
std::string printed(const char* format, double a, double b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

std::string megabytes(int64_t bytes) { return printed("%.1f MB", double(bytes) / 1e6); }

bool enabledFor(bool terminal) {
  const ToolOptions& options = toolOptions();
  // Always is tested first, so it wins over Quiet as well as over a missing terminal.
  if (options.progress == ProgressShown::Always) return true;
  if (options.progress == ProgressShown::Never || options.verbosity == Verbosity::Quiet) return false;
  return terminal;
}

}  // namespace

ProgressBar::ProgressBar(std::string unit) : unit_(std::move(unit)), terminal_(isatty(STDERR_FILENO) == 1) {
  enabled_ = enabledFor(terminal_);
}

double ProgressBar::elapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// The first line, and the first after clear, is due at once; later ones wait 100 ms.
bool ProgressBar::due() const {
  return enabled_ && (!drawn_ || std::chrono::steady_clock::now() - lastShown_ >= std::chrono::milliseconds(100));
}

void ProgressBar::show(double position, double total, const ProgressExtras& extras) {
  if (!due()) return;
  lastShown_ = std::chrono::steady_clock::now();
  drawn_ = true;
  const std::string text = progressText(position, total, unit_, elapsedSeconds(), extras, terminalColumns());
  // Off a terminal there is no control to clear the line: spaces cover a longer line before.
  const std::string cover(drawnLength_ > text.size() ? drawnLength_ - text.size() : 0, ' ');
  // On a terminal the control sequence erases the old line and the extra argument, cover, goes
  // unused.
  std::fprintf(stderr, terminal_ ? "\r\033[K%s" : "\r%s%s", text.c_str(), cover.c_str());
  drawnLength_ = text.size();
  std::fflush(stderr);
}

void ProgressBar::clear() {
  // Makes a second call harmless, such as the destructor's after the command cleared the line
  // itself.
  if (!drawn_) return;
  drawn_ = false;
  if (terminal_)
    std::fputs("\r\033[K", stderr);
  else
    std::fprintf(stderr, "\r%s\r", std::string(drawnLength_, ' ').c_str());
  drawnLength_ = 0;
  std::fflush(stderr);
}

std::string clockText(double seconds) {
  // progressText passes NAN while it has no estimate of the time left.
  if (!std::isfinite(seconds) || seconds < 0) return "--:--";
  // Fractions are dropped: 7384.9 becomes 7384, which is 2 hours, 123 % 60 = 3 minutes and 4
  // seconds, "2:03:04".
  const long long whole = (long long)seconds;
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

int terminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr && std::atoi(columns) > 0)
    return std::atoi(columns);
  return 80;
}

std::string progressText(double position, double total, const std::string& unit, double elapsed,
                         const ProgressExtras& extras, int columns) {
  // A total of 0 gives a share of 0 instead of a division by zero, and a position past the total
  // stays at 1.
  const double share = total > 0 ? std::clamp(position / total, 0.0, 1.0) : 0.0;
  // Assumes the pace so far goes on: a quarter done after 10 s leaves 10 * 0.75 / 0.25 = 30 s. Up
  // to a thousandth done there is no estimate.
  const double remaining = share > 0.001 ? elapsed * (1.0 - share) / share : NAN;
  const bool inSeconds = unit == "s";
  // In the order they are dropped from the end, most wanted first; each is put back in its place
  // on the line below.
  enum Field { Share, Left, Position, Written, Expected, Rate, Speed, Elapsed, Count };
  std::string text[Count];
  // The fixed width keeps the fields behind it from shifting as the share grows from "  5.0%" to
  // "100.0%".
  text[Share] = printed("%5.1f%%", share * 100.0);
  text[Left] = clockText(remaining) + " left";
  text[Position] =
      (inSeconds ? printed("%.1f/%.1f s", position, total) : printed("%.0f/%.0f ", position, total) + unit);
  // A field left empty is not known and is skipped below.
  if (extras.bytesWritten >= 0) text[Written] = megabytes(extras.bytesWritten) + " written";
  if (extras.bytesExpected >= 0) text[Expected] = megabytes(extras.bytesExpected).insert(0, 1, '~').append(" expected");
  if (extras.framesPerSecond >= 0) text[Rate] = printed("%.0f fps", extras.framesPerSecond);
  if (inSeconds && elapsed > 0.05 && position > 0) text[Speed] = printed("%.2fx", position / elapsed);
  text[Elapsed] = clockText(elapsed) + " elapsed";
  const Field order[] = {Share, Position, Written, Expected, Rate, Speed, Elapsed, Left};
  // The last column stays free, since a line that wraps could not be redrawn with a carriage
  // return.
  const int room = std::max(columns - 1, 8);
  const std::string gap = "  ";
  std::vector<bool> kept(Count, false);
  int used = 0;
  for (int field = Share; field < Count; ++field) {
    if (text[field].empty()) continue;
    const int needs = int(text[field].size()) + (used > 0 ? int(gap.size()) : 0);
    // A field that does not fit is skipped, not the end of the search: a shorter one after it may
    // still find room.
    if (used + needs > room) continue;
    kept[size_t(field)] = true;
    used += needs;
  }
  std::string line;
  for (const Field field : order) {
    if (!kept[size_t(field)]) continue;
    if (!line.empty()) line += gap;
    line += text[field];
  }
  // The bar takes what is left, from 10 to 30 characters, in front.
  const int barWidth = std::min(30, room - used - int(gap.size()) - 2);
  if (barWidth >= 10) {
    // share is at most 1, so the filled part never reaches the closing bracket; half of 25 gives
    // 12.
    const int filled = int(share * barWidth);
    std::string bar(size_t(barWidth) + 2, '.');
    bar.front() = '[';
    bar.back() = ']';
    bar.replace(1, size_t(filled), size_t(filled), '#');
    bar.append(gap).append(line);
    line.swap(bar);
  }
  return line;
}

}  // namespace orva::tool
