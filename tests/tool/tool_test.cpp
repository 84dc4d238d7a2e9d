// The host tool as its users run it: output, exit status, one-line messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <unistd.h>

#include "ffprobe.h"
#include "json_value.h"
#include "test_paths.h"
#include "tool_run.h"

namespace {

using namespace orva::test;

ToolRun orva(const std::string& arguments) { return runTool(arguments); }

size_t lines(const std::string& text) { return lineCount(text); }

// Each check is a substring search, so the listing may change its layout or gain entries without
// failing here.
TEST(Tool, Types) {
  const ToolRun run = orva("types");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("quicktime"), std::string::npos);
  EXPECT_NE(run.out.find("QuickTime Decoder"), std::string::npos);
  EXPECT_NE(run.out.find("QuickTime MPEG-4 Encoder"), std::string::npos);
  // The eleven values are searched for as one string, so their order, spacing and number format
  // ("0.3", not "0.30") must hold too.
  EXPECT_NE(run.out.find("0.04 0.08 0.12 0.15 0.18 0.23 0.27 0.3 0.4 0.5 0.8"), std::string::npos);
  EXPECT_NE(run.out.find("1001"), std::string::npos);
}

TEST(Tool, Estimate) {
  const ToolRun run = orva("estimate --size 320x240 --fps 25 --video-quality 1.0 --no-audio --seconds 10 --mode 0");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("1210000"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1710000"), std::string::npos) << run.out;
  // The same picture settings with sound added and --mode left out. The expected figure is 63000
  // above the 1210000 of the silent run, or 6300 for each of the 10 seconds.
  const ToolRun both =
      orva("estimate --size 320x240 --fps 25 --video-quality 1.0 --audio 44100x2 --audio-quality 0.3 --seconds 10");
  EXPECT_NE(both.out.find("1273000"), std::string::npos) << both.out;
}

TEST(Tool, BadUseGivesOneLineAndFailure) {
  // Each entry breaks the command line in its own way, such as a size without a height, a rate
  // that is no number, an option without its value, or both streams switched off.
  const char* cases[] = {
      "estimate --size 320", "estimate --fps fast", "estimate --bogus 1",
      "estimate --seconds",  "no-such-command",     "info",
      "info --all a.mov",    "types extra",         "estimate --no-video --no-audio",
  };
  for (const char* arguments : cases) {
    SCOPED_TRACE(arguments);
    const ToolRun run = orva(arguments);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(lines(run.err), 1u) << run.err;
    // The message must go to the error stream alone, so a caller reading the output never takes it
    // for a result.
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

TEST(Tool, InfoReportsTheMovie) {
  // The path is quoted for the shell first and the command put in front afterwards, so the quotes
  // enclose the path alone.
  const ToolRun text = orva(shellQuote(fixturePath("av_mpeg4_s16le.mov")).insert(0, "info "));
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("320 x 240"), std::string::npos) << text.out;
  const ToolRun json = orva(shellQuote(fixturePath("av_mpeg4_s16le.mov")).insert(0, "info --json "));
  EXPECT_EQ(json.status, 0);
  const JsonValue document = parseJson(json.out);
  ASSERT_TRUE(document.ok()) << json.out;
  // This has to stop the test on a mismatch, because items[0] is read next and an empty list has
  // no such element.
  ASSERT_EQ(document["movies"].items.size(), 1u);
  const JsonValue& decoder = document["movies"].items[0]["decoder"];
  EXPECT_TRUE(decoder["has_video"].boolean);
  EXPECT_TRUE(decoder["has_sound"].boolean);
  EXPECT_EQ(decoder["video"]["width"].number, 320);
  EXPECT_EQ(decoder["duration"].number, 2);
  const ToolRun missing = orva("info /no/such/movie.mov");
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err.find("ORVA_ERR_FAILED"), std::string::npos) << missing.err;
  EXPECT_EQ(lines(missing.err), 1u);
  // The refusal must carry a different error name from that of the missing .mov above.
  const ToolRun notMovie = orva("info clip.avi");
  EXPECT_NE(notMovie.err.find("ORVA_ERR_NOT_HANDLED"), std::string::npos) << notMovie.err;
}

TEST(Tool, FramesSheetAndAudio) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  const std::string dir = scratchDirectory("Tool.FramesSheetAndAudio_" + std::to_string(getpid()));
  // The movie path is quoted once here, while dir stays raw: it is quoted after a file name is
  // joined to it, and probeStreams takes it unquoted.
  const std::string movie = shellQuote(fixturePath("av_mpeg4_s16le.mov"));

  const ToolRun frames = orva("frames " + movie + " " + shellQuote(dir + "/frames") + " --start 1 --count 5 --every 2");
  ASSERT_EQ(frames.status, 0) << frames.err;
  const std::string listing = runCommand("ls " + shellQuote(dir + "/frames"));
  // ls writes one name a line when its output is not a terminal, so the lines count the files.
  EXPECT_EQ(lines(listing), 5u) << listing;
  EXPECT_NE(listing.find("frame_000000_1.000s.png"), std::string::npos) << listing;
  // File names carry the picture's offset from the start and its time. With --every 2 the five
  // offsets are 0, 2, 4, 6 and 8, and at 0.04 s a picture the last is 1 + 8 x 0.04 = 1.320 s.
  EXPECT_NE(listing.find("frame_000008_1.320s.png"), std::string::npos) << "every second picture from 1 s";
  const auto png = probeStreams(dir + "/frames/frame_000002_1.080s.png");
  ASSERT_EQ(png.size(), 1u);
  EXPECT_EQ(png[0].text("codec_name"), "png");
  EXPECT_EQ(png[0].integer("width"), 320);

  const ToolRun sheet =
      orva("sheet " + movie + " " + shellQuote(dir + "/sheet.png") + " --columns 3 --count 6 --width 100");
  ASSERT_EQ(sheet.status, 0) << sheet.err;
  const auto sheetStreams = probeStreams(dir + "/sheet.png");
  ASSERT_EQ(sheetStreams.size(), 1u);
  // Three columns of 100 pixels, each with a 4 pixel gap, and one more gap to close the row: 316.
  EXPECT_EQ(sheetStreams[0].integer("width"), 3 * 104 + 4);
  // Six pictures in three columns make two rows. A 320x240 picture at width 100 is 75 high, which
  // gives 2 x 79 + 4 = 162.
  EXPECT_EQ(sheetStreams[0].integer("height"), 2 * (75 + 4) + 4);

  const ToolRun audio = orva("audio " + movie + " " + shellQuote(dir + "/sound.wav") + " --start 0.5 --seconds 1");
  ASSERT_EQ(audio.status, 0) << audio.err;
  const auto wav = probeStreams(dir + "/sound.wav");
  ASSERT_EQ(wav.size(), 1u);
  EXPECT_EQ(wav[0].integer("sample_rate"), 44100);
  EXPECT_EQ(wav[0].integer("channels"), 1);
  // One sample at 44100 Hz lasts about 2.3e-5 s, so this tolerance fails on a single sample too
  // many or too few.
  EXPECT_NEAR(wav[0].number("duration"), 1.0, 1e-6);
  // The WAV holds the decoder's sound from 0.5 s: ffmpeg's decode of the movie from there.
  const std::vector<uint8_t> ours = ffmpegDecode(dir + "/sound.wav", "-f s16le");
  const std::vector<uint8_t> theirs = ffmpegDecode(fixturePath("av_mpeg4_s16le.mov"), "-ss 0.5 -t 1 -vn -f s16le");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing the sample bytes.
  EXPECT_TRUE(ours == theirs);

  const ToolRun silent =
      orva("audio " + shellQuote(fixturePath("video_mpeg4.mov")) + " " + shellQuote(dir + "/none.wav"));
  EXPECT_NE(silent.status, 0);
  EXPECT_EQ(lines(silent.err), 1u);
}

}  // namespace
