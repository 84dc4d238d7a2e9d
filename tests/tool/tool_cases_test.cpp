// The tool's commands over the cases a new user meets: a table of command lines, each with the
// exit status, the line on standard error and what standard output holds, run against the built
// tool and plug-in on movies made here by ffmpeg (some then cut or damaged on purpose).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ffprobe.h"
#include "json_value.h"
#include "test_paths.h"
#include "tool_run.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

size_t find(const std::vector<uint8_t>& bytes, const std::string& text, size_t from = 0) {
  const auto at = std::search(bytes.begin() + std::ptrdiff_t(from), bytes.end(), text.begin(), text.end());
  return at == bytes.end() ? std::string::npos : size_t(at - bytes.begin());
}

uint32_t bigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The inputs of the cases, made once per test process. full.mov has its movie atom first, so that
// cutting it leaves the header whole and the samples of its second half missing.
struct Inputs {
  std::string dir;
  size_t moovOffset = 0, moovSize = 0;  // of full.mov
  size_t stszOffset = 0;                // where the first 'stsz' atom of full.mov begins
  // Of cut.mov, from ffprobe's packets of full.mov: the pictures and the sound samples whose
  // bytes are not all before the cut.
  long long picturesPast = 0, soundSamplesPast = 0;
};

const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    in.dir = scratchDirectory("tool_cases_inputs_" + std::to_string(getpid()));
    const std::string full = in.dir + "/full.mov";
    // One encoding thread: libavcodec's MPEG-4 encoder writes other bytes with other thread counts,
    // and the cases below count what lies past the middle of this file.
    runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=30 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100 -t 4 -c:v mpeg4 -threads 1 -c:a pcm_s16le -movflags +faststart " +
        shellQuote(full));
    // Pictures for 1 s, sound for 3 s.
    runCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i "
        "sine=frequency=440:sample_rate=44100:duration=3 -c:v mpeg4 -c:a pcm_s16le " +
        shellQuote(in.dir + "/short_pictures.mov"));
    std::vector<uint8_t> bytes = readFileBytes(full);
    in.moovOffset = find(bytes, "moov") - 4;
    in.moovSize = bigEndian32(bytes, in.moovOffset);
    in.stszOffset = find(bytes, "stsz") - 4;
    const long long cut = (long long)(bytes.size() / 2);
    writeFileBytes(in.dir, "cut.mov", std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)));
    for (const ProbeFields& packet : probePackets(full, "v:0"))
      in.picturesPast += packet.integer("pos") + packet.integer("size") > cut;
    // A sound packet is a chunk of 16-bit mono samples: those that end after the cut are past it.
    for (const ProbeFields& packet : probePackets(full, "a:0")) {
      const long long from = packet.integer("pos"), samples = packet.integer("size") / 2;
      in.soundSamplesPast += from >= cut ? samples : std::max(0LL, samples - (cut - from) / 2);
    }
    writeFileBytes(in.dir, "cut_header.mov", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1024));
    // The movie atom and the media data's header, then nothing.
    writeFileBytes(
        in.dir, "cut_before_samples.mov",
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(in.moovOffset + in.moovSize + 16)));
    writeFileBytes(in.dir, "clip.mp4", bytes);
    writeFileBytes(in.dir, "\xff\xfe.mov", bytes);
    std::vector<uint8_t> damaged = bytes;
    // The sample size table claims more bytes than its parent holds.
    damaged[in.stszOffset] = 0x7F;
    writeFileBytes(in.dir, "damaged.mov", damaged);
    std::vector<uint8_t> amr = bytes;
    const size_t sound = find(amr, "sowt", find(amr, "stsd"));
    // MPEG-H 3D Audio in a movie: a sound codec no libavcodec decoder of ours takes.
    std::copy_n("mhm1", 4, amr.begin() + std::ptrdiff_t(sound));
    writeFileBytes(in.dir, "amr.mov", amr);
    writeFileBytes(in.dir, "text.mov", bytesOf("This is a text file, renamed.\n"));
    std::vector<uint8_t> noise(4096);
    uint32_t state = 12345;
    for (uint8_t& b : noise) b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    writeFileBytes(in.dir, "random.mov", noise);
    fs::create_directories(in.dir + "/folder.mov");
    return in;
  }();
  return made;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

struct Case {
  const char* arguments;  // {in}: the inputs, {out}: a fresh folder for this case, {fx}: the fixtures
  int status;
  const char* err;                // the first line on standard error; "" when nothing may be printed there
  const char* out;                // a text standard output holds; "" when nothing may be printed there
  const char* absent = nullptr;   // a path the command must not leave behind
  const char* present = nullptr;  // a path it must leave
};

std::string expand(const std::string& text, const std::string& out) {
  const Inputs& in = inputs();
  std::string expanded =
      replaceAll(replaceAll(replaceAll(text, "{in}", in.dir), "{out}", out), "{fx}", ORVA_FIXTURE_DIR);
  expanded = replaceAll(expanded, "{moovOffset}", std::to_string(in.moovOffset));
  expanded = replaceAll(expanded, "{moovSize}", std::to_string(in.moovSize));
  expanded = replaceAll(expanded, "{moovLeft}", std::to_string(1024 - in.moovOffset));
  expanded = replaceAll(expanded, "{picturesPast}", std::to_string(in.picturesPast));
  expanded = replaceAll(expanded, "{picturesBefore}", std::to_string(120 - in.picturesPast));
  // The names frames gives the first picture past the cut and the last before it (30 a second).
  const auto pictureName = [](long long index) {
    char name[64];
    std::snprintf(name, sizeof name, "frame_%06lld_%.3fs.png", index, double(index) / 30);
    return std::string(name);
  };
  expanded = replaceAll(expanded, "{firstPictureCut}", pictureName(120 - in.picturesPast));
  expanded = replaceAll(expanded, "{lastPictureKept}", pictureName(119 - in.picturesPast));
  expanded = replaceAll(expanded, "{soundPast}", std::to_string(in.soundSamplesPast));
  return replaceAll(expanded, "{stszOffset}", std::to_string(in.stszOffset));
}

void runCases(const std::vector<Case>& cases, const std::string& group) {
  int number = 0;
  for (const Case& c : cases) {
    const std::string out = scratchDirectory(group + "_" + std::to_string(getpid()) + "_" + std::to_string(++number));
    const std::string arguments = expand(c.arguments, out);
    SCOPED_TRACE(arguments);
    const ToolRun run = runTool(arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string firstLine = run.err.substr(0, run.err.find('\n'));
    if (*c.err == '\0')
      EXPECT_EQ(run.err, "");
    else
      EXPECT_EQ(firstLine, expand(c.err, out)) << run.err;
    if (*c.out == '\0')
      EXPECT_EQ(run.out, "");
    else
      EXPECT_NE(run.out.find(expand(c.out, out)), std::string::npos) << run.out;
    if (c.absent != nullptr) {
      EXPECT_FALSE(fs::exists(expand(c.absent, out))) << expand(c.absent, out);
    }
    if (c.present != nullptr) {
      EXPECT_TRUE(fs::exists(expand(c.present, out))) << expand(c.present, out);
    }
  }
}

TEST(ToolCases, OpenFailuresSayWhy) {
  runCases(
      {
          {"info {in}/missing.mov", 1, "orva info: cannot open {in}/missing.mov: no such file: ORVA_ERR_FAILED (-2)",
           ""},
          {"info {in}/folder.mov", 1, "orva info: cannot open {in}/folder.mov: is a directory: ORVA_ERR_FAILED (-2)",
           ""},
          {"info {in}/text.mov", 1,
           "orva info: cannot open {in}/text.mov: not a movie: no movie atom (the file does not begin with an atom): "
           "ORVA_ERR_FAILED (-2)",
           ""},
          {"info {in}/random.mov", 1,
           "orva info: cannot open {in}/random.mov: not a movie: no movie atom (the file does not begin with an atom): "
           "ORVA_ERR_FAILED (-2)",
           ""},
          {"info {in}/cut_header.mov", 1,
           "orva info: cannot open {in}/cut_header.mov: the file is cut short: the movie atom at offset {moovOffset} "
           "needs {moovSize} bytes, {moovLeft} are there: ORVA_ERR_FAILED (-2)",
           ""},
          {"info {in}/damaged.mov", 1,
           "orva info: cannot open {in}/damaged.mov: movie header damaged at offset {stszOffset} (the 'stsz' atom): "
           "ORVA_ERR_FAILED (-2)",
           ""},
          // The tracks of a movie the container reader takes are listed beside the refusal: a file
          // cut short before any sample has nothing that plays.
          {"info {in}/cut_before_samples.mov", 1,
           "orva info: cannot open {in}/cut_before_samples.mov: the file is cut short: 120 of 120 samples of track 1 "
           "(video) lie past its end: ORVA_ERR_FAILED (-2)",
           "4.000 s, 176400 samples past the end of the file"},
          // A sound the plug-in does not decode leaves the movie without sound.
          {"info {in}/amr.mov", 0, "", "decoder: 4.000 s; pictures 160 x 120 as 24-bit RGB; no sound"},
          // The same container under another name is opened through a .mov-named link.
          {"info {in}/clip.mp4", 0, "", "  decoder: 4.000 s; pictures 160 x 120"},
          {"info '{in}/\xff\xfe.mov'", 1,
           "orva info: cannot open {in}/\xff\xfe.mov: the name is not UTF-8, and the plug-in takes names as UTF-16 "
           "text: ORVA_ERR_NOT_HANDLED (-1)",
           "  decoder: does not open it"},
          // Several movies: each is shown or refused, and one refusal fails the command.
          {"info {in}/full.mov {in}/missing.mov", 1,
           "orva info: cannot open {in}/missing.mov: no such file: ORVA_ERR_FAILED (-2)",
           "track 1 (id 1): video, 'mp4v' MPEG-4 part 2, 160x120, 120 frames at 30.000 frames/s, 4.000 s"},
      },
      "open");
}

TEST(ToolCases, LessThanAskedIsAWarningAndFailure) {
  runCases(
      {
          {"info {in}/cut.mov", 0,
           "orva info: {in}/cut.mov: warning: the file is cut short: {picturesPast} of 120 samples of track 1 (video), "
           "{soundPast} of "
           "176400 samples of track 2 (sound) lie past its end",
           "{picturesPast} samples past the end of the file"},
          // The pictures after the cut would repeat the last whole one: they are not written.
          {"frames {in}/cut.mov {out}/pictures", 1,
           "orva frames: {in}/cut.mov: warning: the file is cut short: {picturesPast} of 120 samples of track 1 "
           "(video), {soundPast} of "
           "176400 samples of track 2 (sound) lie past its end",
           "{picturesBefore} pictures written to {out}/pictures", "{out}/pictures/{firstPictureCut}",
           "{out}/pictures/{lastPictureKept}"},
          {"audio {in}/cut.mov {out}/cut.wav", 1,
           "orva audio: {in}/cut.mov: warning: the file is cut short: {picturesPast} of 120 samples of track 1 "
           "(video), {soundPast} of "
           "176400 samples of track 2 (sound) lie past its end",
           "s of sound (44100 Hz, 1 channel, 16 bits) written to {out}/cut.wav", nullptr, "{out}/cut.wav"},
          {"convert {in}/cut.mov {out}/again.mov", 1,
           "orva convert: {in}/cut.mov: warning: the file is cut short: {picturesPast} of 120 samples of track 1 "
           "(video), {soundPast} of "
           "176400 samples of track 2 (sound) lie past its end",
           "{out}/again.mov: {picturesBefore} frames at 30.000 frames/s", nullptr, "{out}/again.mov"},
          {"frames {in}/full.mov {out}/late --start 30", 1,
           "orva frames: --start 30 is past the end of {in}/full.mov (4.000 s)", "", "{out}/late"},
          {"audio {in}/full.mov {out}/late.wav --start 4.5", 1,
           "orva audio: --start 4.5 is past the end of {in}/full.mov (4.000 s)", "", "{out}/late.wav"},
          {"frames {in}/full.mov {out}/many --count 200", 1,
           "orva frames: warning: 200 pictures asked for, the movie has 120 from 0 s on", "120 pictures written"},
          {"audio {in}/full.mov {out}/long.wav --start 3 --seconds 5", 1,
           "orva audio: warning: 5 s asked for, the sound ends after 1.000 s",
           "1.000 s of sound (44100 Hz, 1 channel, 16 bits) written to {out}/long.wav", nullptr, "{out}/long.wav"},
          // Sound goes on after the pictures: none is there from 2 s on.
          {"frames {in}/short_pictures.mov {out}/none --start 2", 1,
           "orva frames: {in}/short_pictures.mov gave no pictures from 2 s on", "", "{out}/none"},
          {"frames {fx}/long_aac.mov {out}/none", 1, "orva frames: {fx}/long_aac.mov has no pictures", "",
           "{out}/none"},
          {"sheet {fx}/long_aac.mov {out}/sheet.png", 1, "orva sheet: {fx}/long_aac.mov has no pictures", "",
           "{out}/sheet.png"},
          {"audio {fx}/video_mpeg4.mov {out}/none.wav", 1, "orva audio: {fx}/video_mpeg4.mov has no sound", "",
           "{out}/none.wav"},
          // A movie that does not open makes no folder and no file.
          {"frames {in}/missing.mov {out}/pictures", 1,
           "orva frames: cannot open {in}/missing.mov: no such file: ORVA_ERR_FAILED (-2)", "", "{out}/pictures"},
          {"audio {in}/text.mov {out}/text.wav", 1,
           "orva audio: cannot open {in}/text.mov: not a movie: no movie atom (the file does not begin with an atom): "
           "ORVA_ERR_FAILED (-2)",
           "", "{out}/text.wav"},
          {"frames {in}/full.mov {out}/pictures --start 1 --count 3 --every 2", 0, "",
           "3 pictures written to {out}/pictures", nullptr, "{out}/pictures/frame_000004_1.133s.png"},
      },
      "partial");
}

TEST(ToolCases, OptionsAreCheckedAndHelpIsEverywhere) {
  runCases(
      {
          {"estimate --seconds -5", 2,
           "orva estimate: --seconds: '-5' is out of range; allowed: a number above 0 up to 1e+07 (try orva estimate "
           "--help)",
           ""},
          {"estimate --video-quality 2", 2,
           "orva estimate: --video-quality: '2' is out of range; allowed: a number from 0 to 1 (try orva estimate "
           "--help)",
           ""},
          {"estimate --fps 0", 2,
           "orva estimate: --fps: '0' is out of range; allowed: a number above 0 up to 1000 (try orva estimate --help)",
           ""},
          {"estimate --fps nan", 2,
           "orva estimate: --fps: 'nan' is not a number; allowed: a number above 0 up to 1000 (try orva estimate "
           "--help)",
           ""},
          {"estimate --size 0x0", 2,
           "orva estimate: --size: '0x0' is out of range; allowed: WIDTHxHEIGHT such as 320x240, from 1x1 to "
           "32767x32767 (try orva estimate --help)",
           ""},
          {"estimate --mode 7", 2,
           "orva estimate: --mode: '7' is out of range; allowed: a whole number from 0 to 3 (try orva estimate --help)",
           ""},
          {"estimate --audio 44100", 2,
           "orva estimate: --audio: '44100' is not RATExCHANNELS; allowed: RATExCHANNELS such as 44100x2, from 1x1 to "
           "65535x8 (try orva estimate --help)",
           ""},
          {"estimate --bogus 1", 2, "orva estimate: unknown option --bogus (try orva estimate --help)", ""},
          {"frames {in}/full.mov {out}/p --every 0", 2,
           "orva frames: --every: '0' is out of range; allowed: a whole number from 1 to 1000000000 (try orva frames "
           "--help)",
           "", "{out}/p"},
          {"convert {in}/full.mov {out}/again.mov --video-quality 1.5", 2,
           "orva convert: --video-quality: '1.5' is out of range; allowed: a number from 0 to 1 (try orva convert "
           "--help)",
           "", "{out}/again.mov"},
          {"convert {in}/full.mov {out}/again.mov --size 640", 2,
           "orva convert: --size: '640' is not WIDTHxHEIGHT; allowed: WIDTHxHEIGHT such as 640x360, from 1x1 to "
           "32767x32767 (try orva convert --help)",
           "", "{out}/again.mov"},
          {"--plugin", 2, "orva: option --plugin needs a value (try orva --help)", ""},
          {"no-such-command", 2, "orva: unknown command 'no-such-command' (try orva --help)", ""},
          {"info", 2, "orva info: MOVIE is required (try orva info --help)", ""},
          {"types extra", 2, "orva types: unexpected argument 'extra' (try orva types --help)", ""},
          {"", 2, "orva: reads QuickTime movies and writes them, through the orva_quicktime.so plug-in.", ""},
          {"-h", 0, "",
           "Exit status: 0 success, 1 failure (including a command that wrote less than asked), 2 bad usage."},
          {"--help", 0, "", "convert                     write a movie again through the encoder"},
          {"--version", 0, "", "decoder type version 1, encoder type version 1"},
          {"types --help", 0, "", "Usage: orva types [OPTIONS]"},
          {"info -h", 0, "", "Usage: orva info [OPTIONS] MOVIE..."},
          {"frames --help", 0, "", "--every K"},
          {"sheet --help", 0, "", "the picture to write: .png or .jpg (.jpeg), or - for PNG on standard output"},
          {"audio --help", 0, "", "the WAV file to write (.wav), or - for standard output"},
          {"convert --help", 0, "", "--keep-partial"},
          {"estimate --help", 0, "", "--audio RATExCHANNELS"},
      },
      "options");
}

// What "-" writes to standard output is the whole file, and the summary then goes to standard
// error.
TEST(ToolCases, DashWritesToStandardOutput) {
  const std::string dir = scratchDirectory("tool_dash_" + std::to_string(getpid()));
  const ToolRun wav =
      runTool("audio " + shellQuote(inputs().dir + "/full.mov") + " - --seconds 1 > " + shellQuote(dir + "/s.wav"));
  EXPECT_EQ(wav.status, 0) << wav.err;
  EXPECT_EQ(wav.err, "1.000 s of sound (44100 Hz, 1 channel, 16 bits) written to standard output\n");
  const auto sound = probeStreams(dir + "/s.wav");
  ASSERT_EQ(sound.size(), 1u);
  EXPECT_EQ(sound[0].text("codec_name"), "pcm_s16le");
  EXPECT_NEAR(sound[0].number("duration"), 1.0, 1e-6);
  const ToolRun png = runTool("sheet " + shellQuote(inputs().dir + "/full.mov") + " - --count 2 --width 40 > " +
                              shellQuote(dir + "/s.png"));
  EXPECT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(png.err, "2 thumbnails in standard output (92 x 38)\n");
  const auto picture = probeStreams(dir + "/s.png");
  ASSERT_EQ(picture.size(), 1u);
  EXPECT_EQ(picture[0].integer("width"), 92);
}

// Thumbnails are spread over the pictures, not over the sound that goes on after them: no cell
// keeps the sheet's grey.
TEST(ToolCases, SheetCellsAllHoldPictures) {
  const std::string dir = scratchDirectory("tool_sheet_" + std::to_string(getpid()));
  const ToolRun run = runTool("sheet " + shellQuote(inputs().dir + "/short_pictures.mov") + " " +
                              shellQuote(dir + "/sheet.png") + " --columns 6 --count 6 --width 32");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<uint8_t> rgb = ffmpegDecode(dir + "/sheet.png", "-f rawvideo -pix_fmt rgb24");
  const int width = 6 * 36 + 4, height = 24 + 8;
  ASSERT_EQ(rgb.size(), size_t(width * height * 3));
  for (int cell = 0; cell < 6; ++cell) {
    SCOPED_TRACE(cell);
    int grey = 0;
    for (int y = 4; y < 28; ++y)
      for (int x = 4 + cell * 36; x < 4 + cell * 36 + 32; ++x) {
        const uint8_t* p = &rgb[size_t(y * width + x) * 3];
        grey += p[0] == 32 && p[1] == 32 && p[2] == 32;
      }
    EXPECT_LT(grey, 32 * 24 / 4);
  }
}

// On a terminal (a pseudo-terminal made by script(1)) a bar with the percentage, the position and
// the total, cleared before the summary; elsewhere nothing but the summary (the cases above).
// The lines of progress a command drew on a pseudo-terminal of that many columns: the texts
// between the controls that clear the line (what follows the last one, up to its end of line, is
// the summary).
std::vector<std::string> progressLines(const std::string& command, int columns, std::string& screen) {
  screen = runCommand("script -qec " + shellQuote("stty cols " + std::to_string(columns) + " rows 24; " + command) +
                      " /dev/null");
  std::vector<std::string> lines;
  for (size_t at = screen.find("\r\033[K"); at != std::string::npos;) {
    const size_t from = at + 4;
    const size_t next = screen.find_first_of("\r\n", from);
    const std::string line = screen.substr(from, next == std::string::npos ? std::string::npos : next - from);
    const bool redrawn = next != std::string::npos && screen[next] == '\r' && screen.compare(next, 2, "\r\n") != 0;
    if (!line.empty() && redrawn) lines.push_back(line);
    at = screen.find("\r\033[K", from);
  }
  return lines;
}

TEST(ToolCases, ProgressFitsTheTerminalAndIsClearedBeforeTheSummary) {
  const std::string dir = scratchDirectory("tool_progress_" + std::to_string(getpid()));
  const std::string full = shellQuote(inputs().dir + "/full.mov");
  const std::string tool = std::string(ORVA_TOOL_PATH);
  struct Width {
    int columns;
    std::vector<const char*> shown;  // fields the line holds at that width
  };
  for (const Width& width :
       {Width{80, {"%", " left"}}, Width{200, {"%", " left", "[", " elapsed", "/4.0 s"}}, Width{40, {"%", " left"}}}) {
    SCOPED_TRACE(width.columns);
    std::string screen;
    const std::vector<std::string> lines =
        progressLines(tool + " -y audio " + full + " " + shellQuote(dir + "/s.wav"), width.columns, screen);
    ASSERT_FALSE(lines.empty()) << screen;
    for (const std::string& line : lines) {
      EXPECT_LT(int(line.size()), width.columns) << line;
      for (const char* field : width.shown) EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
    }
    // The summary starts on a clean line, right after the line is cleared.
    const size_t summary = screen.find("4.000 s of sound");
    ASSERT_NE(summary, std::string::npos) << screen;
    EXPECT_EQ(screen.rfind("\r\033[K", summary), summary - 4) << screen;
  }
  // The encoder's progress: what is written and the size expected, marked as an estimate.
  std::string screen;
  const std::vector<std::string> lines =
      progressLines(tool + " -y convert " + full + " " + shellQuote(dir + "/c.mov"), 200, screen);
  ASSERT_FALSE(lines.empty()) << screen;
  EXPECT_NE(lines.front().find(" MB written"), std::string::npos) << lines.front();
  EXPECT_NE(lines.front().find(" MB expected"), std::string::npos) << lines.front();
  EXPECT_NE(lines.front().find(" fps"), std::string::npos) << lines.front();
  // Forced off a terminal, hidden on one, and never with -q.
  const std::string piped =
      runCommand(tool + " -y --progress audio " + full + " " + shellQuote(dir + "/p.wav") + " 2>&1 >/dev/null");
  EXPECT_NE(piped.find("% "), std::string::npos) << piped;
  EXPECT_EQ(
      progressLines(tool + " -y --no-progress audio " + full + " " + shellQuote(dir + "/n.wav"), 80, screen).size(),
      0u);
  EXPECT_EQ(progressLines(tool + " -y -q audio " + full + " " + shellQuote(dir + "/q.wav"), 80, screen).size(), 0u);
  EXPECT_EQ(screen.find("of sound"), std::string::npos) << "-q prints errors only: " << screen;
}

// ---- orva info against ffprobe, on every movie of the corpus ----------------------------------

// ffprobe writes unprintable bytes of a code as [0]; the tool as '?'.
std::string probeTag(const std::string& tag) { return std::regex_replace(tag, std::regex("\\[[0-9]+\\]"), "?"); }

// ffprobe's JSON gives most numbers as text: the number, NaN when it is absent or not one.
double probeNumber(const JsonValue& value) {
  if (value.kind == JsonValue::Kind::Number) return value.number;
  char* end = nullptr;
  const double number = std::strtod(value.text.c_str(), &end);
  return value.text.empty() || *end != '\0' ? NAN : number;
}

// "30000/1001" as a number; NaN when it is not a ratio.
double ratioValue(const std::string& ratio) {
  long long numerator = 0, denominator = 0;
  if (std::sscanf(ratio.c_str(), "%lld/%lld", &numerator, &denominator) != 2 || denominator == 0) return NAN;
  return double(numerator) / double(denominator);
}

// The tool's JSON is one document for every movie it is given, shaped as ffprobe's, with the same
// names for the same facts: each is checked against ffprobe's own JSON of the same file.
TEST(ToolCases, InfoJsonAgreesWithFfprobeFieldByFieldOnTheCorpus) {
  ORVA_SKIP_WITHOUT_CORPUS();
  std::vector<std::string> paths;
  for (const auto& entry : fs::directory_iterator(corpusDirectory())) {
    const std::string extension = entry.path().extension().string();
    if (extension == ".mov" || extension == ".mp4") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::string arguments = "info --json";
  for (const std::string& path : paths) arguments += " " + shellQuote(path);
  arguments += " " + shellQuote(inputs().dir + "/missing.mov");
  const ToolRun run = runTool(arguments);
  const JsonValue document = parseJson(run.out);
  ASSERT_TRUE(document.ok()) << run.out;
  const JsonValue& movies = document["movies"];
  ASSERT_EQ(movies.items.size(), paths.size() + 1) << run.out;
  // A file that does not open is an object with its reason, in the list like the others.
  const JsonValue& missing = movies.items.back();
  EXPECT_EQ(missing["filename"].text, inputs().dir + "/missing.mov");
  EXPECT_EQ(missing["error"].text, "no such file: ORVA_ERR_FAILED (-2)");
  int compared = 0;
  for (size_t m = 0; m < paths.size(); ++m) {
    const std::string& path = paths[m];
    SCOPED_TRACE(path);
    const JsonValue& movie = movies.items[m];
    EXPECT_EQ(movie["filename"].text, path);
    const JsonValue probe =
        parseJson(runCommand("ffprobe -v quiet -show_streams -show_format -of json " + shellQuote(path)));
    // An attached picture (the cover of a 'meta' atom) is a stream to ffprobe, not a track.
    std::vector<const JsonValue*> streams;
    for (const JsonValue& stream : probe["streams"].items)
      if (stream["disposition"]["attached_pic"].number != 1) streams.push_back(&stream);
    if (streams.empty()) {
      // ffprobe finds no movie either (a header cut short): the tool says why.
      EXPECT_NE(movie["error"].text.find("cut short"), std::string::npos) << movie["error"].text;
      EXPECT_FALSE(movie.has("tracks"));
      continue;
    }
    EXPECT_EQ(movie["size"].number, probeNumber(probe["format"]["size"]));
    const JsonValue& tracks = movie["tracks"];
    ASSERT_EQ(tracks.items.size(), streams.size()) << run.out;
    EXPECT_EQ(movie["nb_tracks"].number, double(streams.size()));
    for (size_t i = 0; i < streams.size(); ++i) {
      SCOPED_TRACE("track " + std::to_string(i + 1));
      const JsonValue& t = tracks.items[i];
      const JsonValue& s = *streams[i];
      const std::string type = s["codec_type"].text;
      EXPECT_EQ(t["index"].number, double(i));
      EXPECT_EQ(t["codec_type"].text, type);
      // A track of several descriptions: ffprobe names one of them.
      const std::string tag = probeTag(s["codec_tag_string"].text);
      bool named = t["codec_tag_string"].text == tag;
      for (const JsonValue& other : t["other_codec_tags"].items) named = named || other.text == tag;
      EXPECT_TRUE(named) << tag << " / " << t["codec_tag_string"].text;
      if (type == "video") {
        EXPECT_EQ(t["width"].number, s["width"].number);
        EXPECT_EQ(t["height"].number, s["height"].number);
        if (s.has("nb_frames")) {
          EXPECT_EQ(t["nb_frames"].number, probeNumber(s["nb_frames"]));
        }
        // Frames over the media's length: ffprobe's average rate, where the edits play the media
        // as it is stored.
        if (s["avg_frame_rate"].text != "0/0" && !t.has("media_duration") && !t.has("tables_damaged")) {
          EXPECT_NEAR(ratioValue(t["avg_frame_rate"].text), ratioValue(s["avg_frame_rate"].text),
                      0.001 * ratioValue(s["avg_frame_rate"].text))
              << t["avg_frame_rate"].text << " / " << s["avg_frame_rate"].text;
        }
        EXPECT_FALSE(t.has("sample_rate")) << "no sound fields on a video track";
      }
      if (type == "audio") {
        EXPECT_EQ(t["sample_rate"].number, probeNumber(s["sample_rate"]));
        EXPECT_EQ(t["channels"].number, s["channels"].number);
        EXPECT_FALSE(t.has("width")) << "no picture fields on a sound track";
      }
      // ffprobe applies the edits but not their rate (the QuickTime 3 sample's 0.9468): there its
      // length is the media's.
      bool rated = false;
      for (const JsonValue& edit : t["edits"].items) rated = rated || (edit.has("rate") && edit["rate"].number != 1);
      const double seconds = rated && t.has("media_duration") ? t["media_duration"].number : t["duration"].number;
      if (s.has("duration")) {
        EXPECT_NEAR(seconds, probeNumber(s["duration"]), 0.01);
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace orva::test
