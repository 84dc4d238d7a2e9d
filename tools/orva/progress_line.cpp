/*
 * Keeps one line of caller-supplied text on standard error, overwriting it in place and erasing it
 * on destruction.
 */
#include "progress_line.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace orva::tool {

ProgressLine::ProgressLine() : terminal_(isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
  if (shown_) std::fputs("\r\033[K", stderr);
}

void ProgressLine::show(const std::string& text) {
  if (!terminal_) return;
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  // Text arriving within 100 ms of the last draw is dropped, not kept for later.
  if (shown_ && now - lastShown_ < 100) return;
  lastShown_ = now;
  shown_ = true;
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
}

}  // namespace orva::tool
