// What the user chose for the whole run, whatever the command: whether existing outputs are
// replaced, whether progress is shown, and how much the tool says. Set once from the command line
// before a command runs; read by every command.
#pragma once

#include <cstdarg>
#include <string>

namespace orva::tool {

enum class Overwrite { Ask, Always, Never };  // -y: Always, -n: Never
enum class ProgressShown { OnTerminal, Always, Never };
enum class Verbosity { Quiet, Normal, Verbose };  // -q: errors only; -v: also what the tool decided

struct ToolOptions {
  Overwrite overwrite = Overwrite::Ask;
  ProgressShown progress = ProgressShown::OnTerminal;
  Verbosity verbosity = Verbosity::Normal;
};

ToolOptions& toolOptions();

// One line on standard error, "command: text". An error is always printed; a warning and a note
// not with -q; a decision only with -v.
void printError(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));
void printWarning(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));
void printDecision(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A result line (a summary) on the stream given; left out with -q.
void printSummary(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace orva::tool
