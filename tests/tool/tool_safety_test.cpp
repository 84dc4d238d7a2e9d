// The tool never loses a file: an output that is an input is refused, an existing output is
// replaced only as the user says, an interruption leaves either a movie that plays or nothing, and
// a step that answers an error is passed over. Run against the built tool and plug-in, with no
// terminal (so the tool cannot ask), on movies made here by ffmpeg.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ffprobe.h"
#include "test_paths.h"
#include "tool_run.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

struct Inputs {
  std::string dir;
  std::string movie;  // 4 s, 160x120 at 30 frames/s, with sound
  std::string five;   // five pictures
};

const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    in.dir = scratchDirectory("tool_safety_inputs_" + std::to_string(getpid()));
    in.movie = in.dir + "/movie.mov";
    in.five = in.dir + "/five.mov";
    runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=30 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 4 -c:v mpeg4 -c:a pcm_s16le " +
        shellQuote(in.movie));
    runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=5 -frames:v 5 -c:v mpeg4 " +
               shellQuote(in.five));
    // Links of other names to the movie: the tool must see through them.
    fs::create_symlink(in.movie, in.dir + "/link.mov");
    fs::create_symlink(in.movie, in.dir + "/link.wav");
    fs::create_symlink(in.movie, in.dir + "/link.png");
    fs::create_hard_link(in.movie, in.dir + "/hard.mov");
    fs::copy_file(in.movie, in.dir + "/copy.mp4");
    return in;
  }();
  return made;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ToolSafety, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsOpened) {
  const Inputs& in = inputs();
  const uintmax_t size = fs::file_size(in.movie);
  const std::string quoted = shellQuote(in.movie);
  struct Case {
    std::string arguments;
    std::string output;
  };
  for (const Case& c :
       {Case{"convert " + quoted + " ", in.movie}, Case{"convert " + quoted + " ", in.dir + "/link.mov"},
        Case{"convert " + quoted + " ", in.dir + "/hard.mov"}, Case{"-y convert " + quoted + " ", in.dir + "/link.mov"},
        Case{"-y audio " + quoted + " ", in.dir + "/link.wav"},
        Case{"-y sheet " + quoted + " ", in.dir + "/link.png"}}) {
    SCOPED_TRACE(c.arguments + c.output);
    const ToolRun run = runTool(c.arguments + shellQuote(c.output));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(firstLine(run.err),
              "orva " +
                  c.arguments.substr(c.arguments.rfind("-y ", 0) == 0 ? 3 : 0,
                                     c.arguments.find(' ', c.arguments.rfind("-y ", 0) == 0 ? 3 : 0) -
                                         (c.arguments.rfind("-y ", 0) == 0 ? 3 : 0)) +
                  ": " + c.output + " is the input; the output must be another file");
    EXPECT_EQ(fs::file_size(in.movie), size);
    EXPECT_EQ(probeStreams(in.movie).size(), 2u) << "the input still plays";
  }
}

TEST(ToolSafety, AnExistingOutputIsReplacedOnlyWithYes) {
  const Inputs& in = inputs();
  const std::string dir = scratchDirectory("tool_safety_existing_" + std::to_string(getpid()));
  const std::string old = "an older file\n";
  struct Case {
    const char* command;  // {movie} and {out}
    const char* name;
    const char* flag;
    int status;
    bool replaced;
  };
  const Case cases[] = {
      {"convert {movie} {out}", "c.mov", "", 1, false},
      {"convert {movie} {out}", "c.mov", "-n", 1, false},
      {"convert {movie} {out}", "c.mov", "-y", 0, true},
      {"convert {movie} {out}", "c.mov", "--overwrite", 0, true},
      {"audio {movie} {out}", "a.wav", "", 1, false},
      {"audio {movie} {out}", "a.wav", "-y", 0, true},
      {"sheet {movie} {out}", "s.png", "-n", 1, false},
      {"sheet {movie} {out}", "s.png", "-y", 0, true},
      {"frames {movie} {out} --count 2", "frame_000000_0.000s.png", "", 1, false},
      {"frames {movie} {out} --count 2", "frame_000000_0.000s.png", "-y", 0, true},
  };
  for (const Case& c : cases) {
    const std::string folder = dir + "/" + std::to_string(&c - cases);
    fs::create_directories(folder);
    const bool intoFolder = std::string(c.command).rfind("frames", 0) == 0;
    const std::string target = folder + "/" + c.name;
    writeFileBytes(folder, c.name, std::vector<uint8_t>(old.begin(), old.end()));
    std::string arguments = c.command;
    arguments.replace(arguments.find("{movie}"), 7, shellQuote(in.movie));
    arguments.replace(arguments.find("{out}"), 5, shellQuote(intoFolder ? folder : target));
    // The flag is given after the command, as ffmpeg users type it.
    arguments += std::string(" ") + c.flag;
    SCOPED_TRACE(arguments);
    const ToolRun run = runTool(arguments + " </dev/null");
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::vector<uint8_t> now = readFileBytes(target);
    EXPECT_EQ(std::string(now.begin(), now.end()) != old, c.replaced);
    if (!c.replaced) {
      EXPECT_NE(run.err.find(*c.flag == '\0' ? "already exists (-y replaces it)" : "already exists; not replaced (-n)"),
                std::string::npos)
          << run.err;
      // Nothing else was left in the folder: no temporary file, no pictures.
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << folder;
    }
  }
}

// Starts a conversion of a movie long enough to be interrupted, waits until it has written some
// of the output, and sends the signal; the tool's exit status and what it printed.
ToolRun interruptConversion(const std::string& movie, const std::string& output, int signal, bool keep) {
  const std::string err = output + ".err";
  const pid_t child = fork();
  if (child == 0) {
    const std::string command = std::string(ORVA_TOOL_PATH) + " -y convert " + shellQuote(movie) + " " +
                                shellQuote(output) + (keep ? " --keep-partial" : "") + " 2>" + shellQuote(err) +
                                " >/dev/null";
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The temporary file beside the output has pictures in it: about half a megabyte.
  const fs::path folder = fs::path(output).parent_path();
  for (int wait = 0; wait < 600; ++wait) {
    bool started = false;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().find(".partial-") != std::string::npos && entry.file_size() > 500000)
        started = true;
    if (started) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(child, signal);
  int status = 0;
  waitpid(child, &status, 0);
  ToolRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = runCommand("cat " + shellQuote(err));
  fs::remove(err);
  return run;
}

TEST(ToolSafety, AnInterruptedConversionLeavesAMovieThatPlaysOrNothing) {
  const std::string dir = scratchDirectory("tool_safety_signals_" + std::to_string(getpid()));
  const std::string movie = dir + "/long.mov";
  runCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1280x720:rate=30 -f lavfi -i sine=frequency=440 "
      "-t 60 -c:v mpeg4 -q:v 8 -c:a pcm_s16le " +
      shellQuote(movie));
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    for (const bool keep : {true, false}) {
      SCOPED_TRACE(std::to_string(signal) + (keep ? " --keep-partial" : ""));
      const std::string output = dir + "/out_" + std::to_string(signal) + (keep ? "_kept" : "") + ".mov";
      const ToolRun run = interruptConversion(movie, output, signal, keep);
      EXPECT_EQ(run.status, 128 + signal) << run.err;
      int leftovers = 0;
      for (const auto& entry : fs::directory_iterator(dir))
        leftovers += entry.path().filename().string().find(".partial-") != std::string::npos;
      EXPECT_EQ(leftovers, 0) << "no temporary file is left";
      if (!keep) {
        EXPECT_FALSE(fs::exists(output));
        EXPECT_NE(run.err.find("interrupted; nothing was kept"), std::string::npos) << run.err;
        continue;
      }
      ASSERT_TRUE(fs::exists(output)) << run.err;
      // It plays to its last whole picture, in ffprobe and in our decoder, and the tool said how
      // many pictures it holds.
      const std::vector<ProbeFields> streams = probeStreams(output);
      ASSERT_FALSE(streams.empty());
      const long long probed =
          std::stoll(runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 " +
                                shellQuote(output)));
      EXPECT_GT(probed, 0);
      EXPECT_NE(run.err.find("kept in " + output + ": " + std::to_string(probed) + " frames"), std::string::npos)
          << run.err;
      const std::string pictures = dir + "/pictures_" + std::to_string(signal);
      const ToolRun frames = runTool("-y frames " + shellQuote(output) + " " + shellQuote(pictures));
      EXPECT_EQ(frames.status, 0) << frames.err;
      EXPECT_NE(frames.out.find(std::to_string(probed) + " pictures written"), std::string::npos) << frames.out;
    }
  }
}

TEST(ToolSafety, StepsThatAnswerAnErrorArePassedOverAndCounted) {
  const Inputs& in = inputs();
  const std::string dir = scratchDirectory("tool_safety_steps_" + std::to_string(getpid()));
  // A plug-in that wraps ours and answers ORVA_ERR_DECODE at the third and fifth steps.
  const std::string environment = std::string("ORVA_WRAPPED_PLUGIN=") + shellQuote(ORVA_PLUGIN_PATH) +
                                  " ORVA_FAILING_STEPS=3,5 " + ORVA_TOOL_PATH + " --plugin " +
                                  shellQuote(ORVA_FAILING_STEP_PLUGIN_PATH);
  const std::string err = dir + "/err";
  int status = 0;
  runCommand(
      environment + " frames " + shellQuote(in.movie) + " " + shellQuote(dir + "/pictures") + " 2>" + shellQuote(err),
      &status);
  const std::string warnings = runCommand("cat " + shellQuote(err));
  EXPECT_EQ(status, 1) << warnings;
  EXPECT_NE(warnings.find("orva frames: warning: the picture at 0.067 s was passed over: ORVA_ERR_DECODE (-5)"),
            std::string::npos)
      << warnings;
  EXPECT_NE(warnings.find("the picture at 0.133 s was passed over"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("2 steps were passed over"), std::string::npos) << warnings;
  // Every other picture is there, to the last, under its place in the movie.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/pictures"), fs::directory_iterator()), 118);
  EXPECT_FALSE(fs::exists(dir + "/pictures/frame_000002_0.067s.png"));
  EXPECT_TRUE(fs::exists(dir + "/pictures/frame_000003_0.100s.png"));
  EXPECT_TRUE(fs::exists(dir + "/pictures/frame_000119_3.967s.png"));

  runCommand(
      environment + " convert " + shellQuote(in.movie) + " " + shellQuote(dir + "/again.mov") + " 2>" + shellQuote(err),
      &status);
  EXPECT_EQ(status, 1) << runCommand("cat " + shellQuote(err));
  EXPECT_EQ(runCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of "
                       "csv=p=0 " +
                       shellQuote(dir + "/again.mov")),
            "120\n")
      << "the pictures passed over are filled by the ones before them";
}

TEST(ToolSafety, OutputsAreWhatTheirNamesSay) {
  const Inputs& in = inputs();
  const std::string dir = scratchDirectory("tool_safety_names_" + std::to_string(getpid()));
  const ToolRun jpeg = runTool("sheet " + shellQuote(in.movie) + " " + shellQuote(dir + "/s.jpg") + " --labels");
  EXPECT_EQ(jpeg.status, 0) << jpeg.err;
  const std::vector<ProbeFields> sheet = probeStreams(dir + "/s.jpg");
  ASSERT_EQ(sheet.size(), 1u);
  EXPECT_EQ(sheet[0].text("codec_name"), "mjpeg");
  const ToolRun png = runTool("sheet " + shellQuote(in.movie) + " " + shellQuote(dir + "/s.PNG"));
  EXPECT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(probeStreams(dir + "/s.PNG").at(0).text("codec_name"), "png");

  const ToolRun gif = runTool("sheet " + shellQuote(in.movie) + " " + shellQuote(dir + "/s.gif"));
  EXPECT_EQ(gif.status, 1);
  EXPECT_EQ(firstLine(gif.err),
            "orva sheet: cannot write " + dir + "/s.gif: only .png and .jpg (or .jpeg) names are written");
  const ToolRun mp3 = runTool("audio " + shellQuote(in.movie) + " " + shellQuote(dir + "/a.mp3"));
  EXPECT_EQ(mp3.status, 1);
  EXPECT_EQ(firstLine(mp3.err), "orva audio: cannot write " + dir + "/a.mp3: only WAV files (.wav) are written");
  EXPECT_FALSE(fs::exists(dir + "/a.mp3"));
  EXPECT_FALSE(fs::exists(dir + "/s.gif"));

  // Fewer pictures than cells: a cell for each picture, and success.
  const ToolRun five = runTool("sheet " + shellQuote(in.five) + " " + shellQuote(dir + "/five.png"));
  EXPECT_EQ(five.status, 0) << five.err;
  EXPECT_NE(five.out.find("5 thumbnails in " + dir + "/five.png"), std::string::npos) << five.out;
  EXPECT_NE(five.err.find("the movie has 5 distinct pictures for the 12 cells asked for; 5 made"), std::string::npos)
      << five.err;

  // The same container under the other names it has: opened, and its pictures given; the link
  // it made in its own temporary folder is gone again.
  fs::create_directories(dir + "/tmp");
  int status = 0;
  const std::string out =
      runCommand("TMPDIR=" + shellQuote(dir + "/tmp") + " " + ORVA_TOOL_PATH + " frames " +
                     shellQuote(in.dir + "/copy.mp4") + " " + shellQuote(dir + "/mp4") + " --count 3",
                 &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("3 pictures written"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_empty(dir + "/tmp"));
}

}  // namespace
}  // namespace orva::test
