// The host tool as its users run it: output, exit status, one-line messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <unistd.h>

#include "ffprobe.h"
#include "test_paths.h"

namespace {

using namespace orva::test;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

ToolRun orva(const std::string& arguments) {
  // One directory per test process: ctest runs the tests of this file side by side.
  const std::string dir = scratchDirectory("tool_run_" + std::to_string(getpid()));
  ToolRun run;
  run.out = runCommand(std::string(ORVA_TOOL_PATH) + " " + arguments + " 2>" + shellQuote(dir + "/err"), &run.status);
  run.err = runCommand("cat " + shellQuote(dir + "/err"));
  return run;
}

size_t lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

TEST(Tool, Types) {
  const ToolRun run = orva("types");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("quicktime"), std::string::npos);
  EXPECT_NE(run.out.find("QuickTime Decoder"), std::string::npos);
  EXPECT_NE(run.out.find("QuickTime MPEG-4 Encoder"), std::string::npos);
  EXPECT_NE(run.out.find("0.04 0.08 0.12 0.15 0.18 0.23 0.27 0.3 0.4 0.5 0.8"), std::string::npos);
  EXPECT_NE(run.out.find("1001"), std::string::npos);
}

TEST(Tool, Estimate) {
  const ToolRun run = orva("estimate --size 320x240 --fps 25 --video-quality 1.0 --no-audio --seconds 10 --mode 0");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("1210000"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1710000"), std::string::npos) << run.out;
  const ToolRun both = orva("estimate --size 320x240 --fps 25 --video-quality 1.0 --audio 44100x2 --audio-quality 0.3 --seconds 10");
  EXPECT_NE(both.out.find("1273000"), std::string::npos) << both.out;
}

TEST(Tool, BadUseGivesOneLineAndFailure) {
  const char* cases[] = {
      "estimate --size 320",       "estimate --fps fast", "estimate --bogus 1", "estimate --seconds",
      "no-such-command",           "info",                "info a.mov b.mov",   "types extra",
      "estimate --no-video --no-audio",
  };
  for (const char* arguments : cases) {
    SCOPED_TRACE(arguments);
    const ToolRun run = orva(arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(lines(run.err), 1u) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

TEST(Tool, InfoReportsTheMovie) {
  const ToolRun text = orva(shellQuote(fixturePath("av_mpeg4_s16le.mov")).insert(0, "info "));
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("320 x 240"), std::string::npos) << text.out;
  const ToolRun json = orva(shellQuote(fixturePath("av_mpeg4_s16le.mov")).insert(0, "info --json "));
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out.front(), '{');
  EXPECT_NE(json.out.find("\"streams\":3"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"width\":320"), std::string::npos);
  EXPECT_NE(json.out.find("\"duration\":2.000000"), std::string::npos);
  const ToolRun missing = orva("info /no/such/movie.mov");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err.find("ORVA_ERR_FAILED"), std::string::npos) << missing.err;
  EXPECT_EQ(lines(missing.err), 1u);
  const ToolRun notMovie = orva("info clip.avi");
  EXPECT_NE(notMovie.err.find("ORVA_ERR_NOT_HANDLED"), std::string::npos) << notMovie.err;
}

}  // namespace
