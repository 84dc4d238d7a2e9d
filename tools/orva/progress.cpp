/*
 * Draws a one-line progress bar on standard error and wipes it again. show() limits the redraw
 * rate and prints what progressText() lays out, while shown_ records whether a bar is there for
 * clear() to erase.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orva::tool {

ProgressBar::ProgressBar(std::string unit) : unit_(std::move(unit)), terminal_(isatty(STDERR_FILENO) == 1) {}

double ProgressBar::elapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void ProgressBar::show(double position, double total, const std::string& extra) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  // After clear() shown_ is false, so the next bar is drawn without waiting.
  if (shown_ && now - lastShown_ < std::chrono::milliseconds(100)) return;
  lastShown_ = now;
  shown_ = true;
  std::fprintf(stderr, "\r\033[K%s", progressText(position, total, unit_, elapsedSeconds(), extra).c_str());
  std::fflush(stderr);
}

void ProgressBar::clear() {
  if (!shown_) return;
  shown_ = false;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

std::string clockText(double seconds) {
  // This also catches the NAN that progressText() passes for an unknown time, before the cast to
  // an integer.
  if (!std::isfinite(seconds) || seconds < 0) return "--:--";
  const long long whole = (long long)seconds;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

std::string progressText(double position, double total, const std::string& unit, double elapsed,
                         const std::string& extra) {
  // A zero total counts as no progress, which avoids dividing by it.
  const double share = total > 0 ? std::clamp(position / total, 0.0, 1.0) : 0.0;
  const int width = 30;
  const int filled = int(share * width);
  // Assumes a steady pace: a quarter done after 30 s leaves 30 * 0.75 / 0.25 = 90 s, shown as
  // 1:30.
  const double remaining = share > 0.001 ? elapsed * (1.0 - share) / share : NAN;
  char text[320];
  std::snprintf(text, sizeof text, "[%s%s] %5.1f%%  %.1f of %.1f %s  %s elapsed, %s left%s%s",
                std::string(size_t(filled), '#').c_str(), std::string(size_t(width - filled), '.').c_str(),
                share * 100.0, position, total, unit.c_str(), clockText(elapsed).c_str(), clockText(remaining).c_str(),
                extra.empty() ? "" : "  ", extra.c_str());
  return text;
}

}  // namespace orva::tool
