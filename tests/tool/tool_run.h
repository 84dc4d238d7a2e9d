// Runs the built tool as its users do, from a shell, and keeps what it printed and its status.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <string>

#include "ffprobe.h"
#include "test_paths.h"

namespace orva::test {

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// arguments are given to the shell as they are: quote paths with shellQuote.
inline ToolRun runTool(const std::string& arguments) {
  // One directory per test process: ctest runs the tests of this folder side by side.
  const std::string dir = scratchDirectory("tool_run_" + std::to_string(getpid()));
  ToolRun run;
  run.out = runCommand(std::string(ORVA_TOOL_PATH) + " " + arguments + " 2>" + shellQuote(dir + "/err"), &run.status);
  run.err = runCommand("cat " + shellQuote(dir + "/err"));
  return run;
}

inline size_t lineCount(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

}  // namespace orva::test
