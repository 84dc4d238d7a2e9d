/*
 * Holds the settings the commands share and prints their messages as the verbosity allows. The
 * print functions consult toolOptions at each call, so a changed setting takes effect with the
 * next message.
 */
#include "tool_options.h"

#include <cstdio>

namespace orva::tool {
namespace {

void printLine(const char* command, const char* lead, const char* format, va_list arguments) {
  std::fprintf(stderr, "%s: %s", command, lead);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
}

}  // namespace

ToolOptions& toolOptions() {
  // Built on the first call; callers get a reference to this one object, so a change made through
  // it is seen by all.
  static ToolOptions options;
  return options;
}

void printError(const char* command, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  printLine(command, "", format, arguments);
  va_end(arguments);
}

void printWarning(const char* command, const char* format, ...) {
  // Quiet drops warnings, while printError has no such test.
  if (toolOptions().verbosity == Verbosity::Quiet) return;
  va_list arguments;
  va_start(arguments, format);
  printLine(command, "warning: ", format, arguments);
  va_end(arguments);
}

void printDecision(const char* command, const char* format, ...) {
  if (toolOptions().verbosity != Verbosity::Verbose) return;
  va_list arguments;
  va_start(arguments, format);
  printLine(command, "", format, arguments);
  va_end(arguments);
}

void printSummary(FILE* stream, const char* format, ...) {
  if (toolOptions().verbosity == Verbosity::Quiet) return;
  va_list arguments;
  va_start(arguments, format);
  // Neither a command name nor a newline is added, so the format must bring its own.
  std::vfprintf(stream, format, arguments);
  va_end(arguments);
}

}  // namespace orva::tool
