// The tool's commands over the cases a new user meets: a table of command lines, each with the
// exit status, the line on standard error and what standard output holds, run against the built
// tool and plug-in on movies made here by ffmpeg (some then cut or damaged on purpose).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ffprobe.h"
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
};

const Inputs& inputs() {
  static const Inputs made = [] {
    Inputs in;
    in.dir = scratchDirectory("tool_cases_inputs_" + std::to_string(getpid()));
    const std::string full = in.dir + "/full.mov";
    // One encoding thread: libavcodec's MPEG-4 encoder writes other bytes with other thread counts,
    // and the cases below count what lies past the middle of this file.
    runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=30 -f lavfi -i "
               "sine=frequency=440:sample_rate=44100 -t 4 -c:v mpeg4 -threads 1 -c:a pcm_s16le -movflags +faststart " +
               shellQuote(full));
    // Pictures for 1 s, sound for 3 s.
    runCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i "
               "sine=frequency=440:sample_rate=44100:duration=3 -c:v mpeg4 -c:a pcm_s16le " +
               shellQuote(in.dir + "/short_pictures.mov"));
    std::vector<uint8_t> bytes = readFileBytes(full);
    in.moovOffset = find(bytes, "moov") - 4;
    in.moovSize = bigEndian32(bytes, in.moovOffset);
    in.stszOffset = find(bytes, "stsz") - 4;
    writeFileBytes(in.dir, "cut.mov", std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2)));
    writeFileBytes(in.dir, "cut_header.mov", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1024));
    // The movie atom and the media data's header, then nothing.
    writeFileBytes(in.dir, "cut_before_samples.mov",
                   std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(in.moovOffset + in.moovSize + 16)));
    writeFileBytes(in.dir, "clip.mp4", bytes);
    writeFileBytes(in.dir, "\xff\xfe.mov", bytes);
    std::vector<uint8_t> damaged = bytes;
    // The sample size table claims more bytes than its parent holds.
    damaged[in.stszOffset] = 0x7F;
    writeFileBytes(in.dir, "damaged.mov", damaged);
    std::vector<uint8_t> amr = bytes;
    const size_t sound = find(amr, "sowt", find(amr, "stsd"));
    // DV audio in a movie: a sound codec the plug-in does not decode.
    std::copy_n("vdva", 4, amr.begin() + std::ptrdiff_t(sound));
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
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

struct Case {
  const char* arguments;  // {in}: the inputs, {out}: a fresh folder for this case, {fx}: the fixtures
  int status;
  const char* err;        // the first line on standard error; "" when nothing may be printed there
  const char* out;        // a text standard output holds; "" when nothing may be printed there
  const char* absent = nullptr;   // a path the command must not leave behind
  const char* present = nullptr;  // a path it must leave
};

std::string expand(const std::string& text, const std::string& out) {
  const Inputs& in = inputs();
  std::string expanded = replaceAll(replaceAll(replaceAll(text, "{in}", in.dir), "{out}", out), "{fx}", ORVA_FIXTURE_DIR);
  expanded = replaceAll(expanded, "{moovOffset}", std::to_string(in.moovOffset));
  expanded = replaceAll(expanded, "{moovSize}", std::to_string(in.moovSize));
  expanded = replaceAll(expanded, "{moovLeft}", std::to_string(1024 - in.moovOffset));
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
          {"info {in}/missing.mov", 1, "orva info: cannot open {in}/missing.mov: no such file: ORVA_ERR_FAILED (-2)", ""},
          {"info {in}/folder.mov", 1, "orva info: cannot open {in}/folder.mov: is a directory: ORVA_ERR_FAILED (-2)", ""},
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
          {"info {in}/clip.mp4", 1,
           "orva info: cannot open {in}/clip.mp4: only .mov and .qt names are taken: ORVA_ERR_NOT_HANDLED (-1)",
           "  decoder: does not open it"},
          {"info '{in}/\xff\xfe.mov'", 1,
           "orva info: cannot open {in}/\xff\xfe.mov: the name is not UTF-8, and the plug-in takes names as UTF-16 "
           "text: ORVA_ERR_NOT_HANDLED (-1)",
           "  decoder: does not open it"},
          // Several movies: each is shown or refused, and one refusal fails the command.
          {"info {in}/full.mov {in}/missing.mov", 1,
           "orva info: cannot open {in}/missing.mov: no such file: ORVA_ERR_FAILED (-2)",
           "track 1 (id 1): video, 'mp4v' MPEG-4 Video, 160x120, 120 frames at 30.000 frames/s, 4.000 s"},
      },
      "open");
}

TEST(ToolCases, LessThanAskedIsAWarningAndFailure) {
  runCases(
      {
          {"info {in}/cut.mov", 0,
           "orva info: {in}/cut.mov: warning: the file is cut short: 60 of 120 samples of track 1 (video), 88235 of "
           "176400 samples of track 2 (sound) lie past its end",
           "60 samples past the end of the file"},
          // The pictures after the cut would repeat the last whole one: they are not written.
          {"frames {in}/cut.mov {out}/pictures", 1,
           "orva frames: {in}/cut.mov: warning: the file is cut short: 60 of 120 samples of track 1 (video), 88235 of "
           "176400 samples of track 2 (sound) lie past its end",
           "60 pictures written to {out}/pictures", "{out}/pictures/frame_000060_2.000s.png",
           "{out}/pictures/frame_000059_1.967s.png"},
          {"audio {in}/cut.mov {out}/cut.wav", 1,
           "orva audio: {in}/cut.mov: warning: the file is cut short: 60 of 120 samples of track 1 (video), 88235 of "
           "176400 samples of track 2 (sound) lie past its end",
           "s of sound (44100 Hz, 1 channel, 16 bits) written to {out}/cut.wav", nullptr, "{out}/cut.wav"},
          {"convert {in}/cut.mov {out}/again.mov", 1,
           "orva convert: {in}/cut.mov: warning: the file is cut short: 60 of 120 samples of track 1 (video), 88235 of "
           "176400 samples of track 2 (sound) lie past its end",
           "{out}/again.mov: 60 frames at 30.000 frames/s", nullptr, "{out}/again.mov"},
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
          {"-h", 0, "", "Exit status: 0 success, 1 failure (including a command that wrote less than asked), 2 bad usage."},
          {"--help", 0, "", "convert                     write a movie again through the encoder"},
          {"--version", 0, "", "decoder type version 1, encoder type version 1"},
          {"types --help", 0, "", "Usage: orva types [OPTIONS]"},
          {"info -h", 0, "", "Usage: orva info [OPTIONS] MOVIE..."},
          {"frames --help", 0, "", "--every K"},
          {"sheet --help", 0, "", "the PNG file to write, or - for standard output"},
          {"audio --help", 0, "", "the WAV file to write, or - for standard output"},
          {"convert --help", 0, "", "--keep-partial"},
          {"estimate --help", 0, "", "--audio RATExCHANNELS"},
      },
      "options");
}

// What "-" writes to standard output is the whole file, and the summary then goes to standard
// error.
TEST(ToolCases, DashWritesToStandardOutput) {
  const std::string dir = scratchDirectory("tool_dash_" + std::to_string(getpid()));
  const ToolRun wav = runTool("audio " + shellQuote(inputs().dir + "/full.mov") + " - --seconds 1 > " + shellQuote(dir + "/s.wav"));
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
TEST(ToolCases, ProgressBarOnTerminalsOnly) {
  const std::string dir = scratchDirectory("tool_progress_" + std::to_string(getpid()));
  const std::string command = std::string(ORVA_TOOL_PATH) + " audio " + shellQuote(inputs().dir + "/full.mov") + " " +
                              shellQuote(dir + "/s.wav");
  // The bar is redrawn at most ten times a second: a slow reader of the sound shows it at least
  // once, as the first bar is drawn at once.
  const std::string screen = runCommand("script -qec " + shellQuote(command) + " /dev/null");
  const size_t bar = screen.find("\r\033[K[");
  ASSERT_NE(bar, std::string::npos) << screen;
  EXPECT_NE(screen.find("% ", bar), std::string::npos);
  EXPECT_NE(screen.find(" of 4.0 s", bar), std::string::npos) << screen;
  EXPECT_NE(screen.find(" elapsed, ", bar), std::string::npos) << screen;
  const size_t summary = screen.find("4.000 s of sound");
  ASSERT_NE(summary, std::string::npos) << screen;
  EXPECT_LT(bar, summary);
  EXPECT_EQ(screen.rfind("\r\033[K", summary), summary - 4) << "the bar is cleared right before the summary";
}

// ---- orva info against ffprobe, on every movie of the corpus ----------------------------------

using Fields = std::map<std::string, std::string>;

// The tracks of one movie in the tool's JSON: the scalar fields of each object of "tracks", and
// its arrays ("otherCodecs", "edits") as their text.
std::vector<Fields> tracksOfJson(const std::string& json) {
  std::vector<Fields> tracks;
  const std::regex field("\"(\\w+)\":(\"(?:[^\"\\\\]|\\\\.)*\"|[-0-9.eE+]+|true|false|\\[[^\\]]*\\])");
  for (size_t at = json.find("{\"track\":"); at != std::string::npos; at = json.find("{\"track\":", at + 1)) {
    const size_t end = json.find("]}", json.find("\"edits\":", at));
    const std::string object = json.substr(at, end + 1 - at);
    Fields fields;
    for (auto m = std::sregex_iterator(object.begin(), object.end(), field); m != std::sregex_iterator(); ++m) {
      std::string value = (*m)[2];
      if (value.front() == '"') value = value.substr(1, value.size() - 2);
      fields[(*m)[1]] = value;
    }
    tracks.push_back(fields);
  }
  return tracks;
}

// ffprobe writes unprintable bytes of a code as [0]; the tool as '?'.
std::string probeTag(const std::string& tag) { return std::regex_replace(tag, std::regex("\\[[0-9]+\\]"), "?"); }

TEST(ToolCases, InfoAgreesWithFfprobeOnTheCorpus) {
  ORVA_SKIP_WITHOUT_CORPUS();
  // The .mp4 is shown under a .mov name, through a link to the corpus file.
  const std::string links = scratchDirectory("tool_corpus_" + std::to_string(getpid()));
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(corpusDirectory())) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".mov" && entry.path().extension() != ".mp4") continue;
    SCOPED_TRACE(name);
    std::string path = entry.path().string();
    if (entry.path().extension() == ".mp4") {
      fs::create_symlink(entry.path(), links + "/" + entry.path().stem().string() + ".mov");
      path = links + "/" + entry.path().stem().string() + ".mov";
    }
    const ToolRun run = runTool("info --json " + shellQuote(path));
    // An attached picture (the cover of a 'meta' atom) is a stream to ffprobe, not a track.
    std::vector<ProbeFields> streams;
    for (const ProbeFields& stream : probeStreams(path))
      if (stream.text("disposition.attached_pic") != "1") streams.push_back(stream);
    if (streams.empty()) {
      // ffprobe finds no movie either (a header cut short): the tool says why, in one line.
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(lineCount(run.err), 1u) << run.err;
      EXPECT_NE(run.err.find("cut short"), std::string::npos) << run.err;
      continue;
    }
    const std::vector<Fields> tracks = tracksOfJson(run.out);
    ASSERT_EQ(tracks.size(), streams.size()) << run.out << run.err;
    for (size_t i = 0; i < tracks.size(); ++i) {
      SCOPED_TRACE("track " + std::to_string(i + 1));
      const Fields& t = tracks[i];
      const ProbeFields& s = streams[i];
      const std::string type = s.text("codec_type");
      // A track of several descriptions: ffprobe names one of them.
      const std::string tag = probeTag(s.text("codec_tag_string"));
      EXPECT_TRUE(tag == t.at("codec") || t.at("otherCodecs").find('"' + tag + '"') != std::string::npos)
          << tag << " / " << t.at("codec") << " " << t.at("otherCodecs");
      if (type == "video") {
        EXPECT_EQ(t.at("kind"), "video");
        EXPECT_EQ(std::stoll(t.at("width")), s.integer("width"));
        EXPECT_EQ(std::stoll(t.at("height")), s.integer("height"));
        if (s.text("nb_frames") != "N/A") {
          EXPECT_EQ(std::stoll(t.at("samples")), s.integer("nb_frames"));
        }
      }
      if (type == "audio") {
        EXPECT_EQ(t.at("kind"), "sound");
        EXPECT_DOUBLE_EQ(std::stod(t.at("soundRate")), s.number("sample_rate"));
        EXPECT_EQ(std::stoll(t.at("channels")), s.integer("channels"));
      }
      // ffprobe applies the edits but not their rate (the QuickTime 3 sample's 0.9468): there its
      // length is the media's.
      const bool rated = std::regex_search(t.at("edits"), std::regex("\"rate\":(?!1\\.000000)"));
      const double seconds = std::stod(t.at(rated ? "mediaSeconds" : "seconds"));
      EXPECT_NEAR(seconds, s.number("duration"), 0.01) << run.out;
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace orva::test
