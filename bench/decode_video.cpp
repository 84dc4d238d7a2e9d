// Decoding speed and peak memory of the plug-in's pictures against its peers, in one run: every
// picture of H.264 movies with B-frames at 1080p, 854x480 and 2160p, Motion JPEG movies at 640x480
// and 1080p (whose pictures the plug-in decodes ahead on workers) and MPEG-4 Part 2 movies at 720p
// and 640x480,
// as a host reads them (NextVideoFrame, GetVideoFrame), decoded by
//   - the plug-in, loaded with dlopen in a forked child, a checksum over every byte;
//   - bench/decode_video_peer.c, a small C program on the same libraries doing the same work
//     (libavformat, libavcodec, libswscale to rgb24, the same checksum);
//   - the ffmpeg tool to rgb24, with its default filter threads and with -filter_threads 1;
//   - the ffmpeg tool decoding only (-f null), a floor that converts no colours.
// Also the open to the first picture (plug-in and peer) of the H.264 movie and, with --seeks,
// the latency of seeks to 16 positions of a 10-minute 1080p H.264 movie with long groups of
// pictures (plug-in: Seek, NextVideoFrame, GetVideoFrame; peer: the same work). Last, eight
// sessions at once reading every picture of the 1080p H.264 movie: in one plug-in process (one
// host thread each), against eight C peer processes; with the plug-in process's peak thread count.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "plugin_host.h"

namespace {

using namespace orva::bench;

enum class Work { everyPicture, seeks, sessions };
constexpr int kSessions = 8;

struct VideoMovie {
  std::string label;
  std::string fileName;
  int width, height;
  std::vector<std::string> makeArgs;  // for the ffmpeg tool, before the output
  bool openToo = false;               // also the open to the first picture
  Work work = Work::everyPicture;
  int seconds = 0;
};

std::string testPattern(int width, int height, int seconds) {
  return "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
         ":rate=25:duration=" + std::to_string(seconds);
}

std::string sizeName(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

VideoMovie h264(int width, int height, int seconds) {
  const std::string size = sizeName(width, height);
  return {"H.264 " + size + " B-frames",
          "h264_bframes_" + size + "_" + std::to_string(seconds) + "s.mov",
          width,
          height,
          {"-f", "lavfi", "-i", testPattern(width, height, seconds), "-c:v", "libx264", "-preset", "veryfast", "-bf",
           "2", "-pix_fmt", "yuv420p"},
          true};
}

VideoMovie motionJpeg(int width, int height, int seconds) {
  const std::string size = sizeName(width, height);
  return {
      "Motion JPEG " + size,
      "mjpeg_" + size + "_" + std::to_string(seconds) + "s.mov",
      width,
      height,
      {"-f", "lavfi", "-i", testPattern(width, height, seconds), "-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"}};
}

VideoMovie mpeg4(int width, int height, int seconds) {
  const std::string size = sizeName(width, height);
  return {"MPEG-4 Part 2 " + size,
          "mpeg4_" + size + "_" + std::to_string(seconds) + "s.mov",
          width,
          height,
          {"-f", "lavfi", "-i", testPattern(width, height, seconds), "-c:v", "mpeg4", "-q:v", "4"}};
}

// Long groups of pictures (a key frame every 250), made quickly (ultrafast keeps the B-frames
// asked for but drops CABAC and the loop filter, so its pictures decode faster than veryfast's).
VideoMovie seekMovie(int width, int height, int seconds) {
  const std::string size = sizeName(width, height);
  return {"H.264 " + size + " -g 250 seeks",
          "h264_g250_" + size + "_" + std::to_string(seconds) + "s.mov",
          width,
          height,
          {"-f", "lavfi", "-i", testPattern(width, height, seconds), "-c:v", "libx264", "-preset", "ultrafast", "-bf",
           "2", "-g", "250", "-pix_fmt", "yuv420p"},
          false,
          Work::seeks,
          seconds};
}

std::vector<VideoMovie> movies(const Options& options) {
  std::vector<VideoMovie> list;
  if (options.quick)
    list = {h264(320, 240, 2), motionJpeg(160, 120, 2), mpeg4(352, 288, 2)};
  else
    list = {h264(1920, 1080, 20), h264(854, 480, 30),  motionJpeg(640, 480, 60), motionJpeg(1920, 1080, 12),
            mpeg4(1280, 720, 30), mpeg4(640, 480, 30), h264(3840, 2160, 8)};
  if (options.seeks) list.push_back(options.quick ? seekMovie(320, 240, 30) : seekMovie(1920, 1080, 600));
  VideoMovie sessions = options.quick ? h264(320, 240, 2) : h264(1920, 1080, 20);
  sessions.label += " x" + std::to_string(kSessions);
  sessions.openToo = false;
  sessions.work = Work::sessions;
  list.push_back(sessions);
  return list;
}

// The current picture's bytes added to the report's checksum, and one picture more.
void readPicture(ORVA_DecoderSession* s, DecodeReport& report) {
  ORVA_VideoFormat format{};
  s->GetVideoFormat(s, &format);
  const uint8_t* pixels = nullptr;
  int32_t stride = 0;
  s->GetVideoFrame(s, &pixels, &stride);
  // Row by row, as the C peer, whose rows are longer than the picture.
  for (int32_t row = 0; row < format.height; ++row) {
    report.checksum = addChecksum(report.checksum, pixels + size_t(row) * size_t(stride), size_t(format.width) * 3);
  }
  ++report.units;
}

// Every picture, as a host reads them.
int32_t readPictures(ORVA_DecoderSession* s, DecodeReport& report) {
  int32_t result;
  while ((result = s->NextVideoFrame(s)) == ORVA_OK) readPicture(s, report);
  return result == ORVA_ERR_END_OF_STREAM ? ORVA_OK : result;
}

int32_t readFirstPicture(ORVA_DecoderSession* s, DecodeReport& report) {
  const int32_t result = s->NextVideoFrame(s);
  if (result == ORVA_OK) readPicture(s, report);
  return result;
}

// The ffmpeg tool with its figures written to progressFile: how a round's pictures are counted
// without touching what the tool writes.
std::vector<std::string> ffmpegArgv(const Options& options, const std::string& movie, const std::string& progressFile,
                                    std::vector<std::string> before, std::vector<std::string> output) {
  std::vector<std::string> argv = {options.ffmpeg, "-nostdin", "-v", "error", "-progress", progressFile};
  argv.insert(argv.end(), before.begin(), before.end());
  argv.insert(argv.end(), {"-i", movie});
  argv.insert(argv.end(), output.begin(), output.end());
  return argv;
}

Side ffmpegSide(const std::string& name, const std::vector<std::string>& argv, const std::string& progressFile) {
  return {name, nullptr, argv, [progressFile](const std::string&) { return ffmpegProgress(progressFile, "frame"); }};
}

Side peerSide(const std::string& name, std::vector<std::string> argv) {
  argv.insert(argv.begin(), ORVA_BENCH_DECODE_PEER);
  return {name, nullptr, argv, peerReport};
}

// Every side delivered the plug-in's number of pictures, and the peer its bytes (side 1: the same
// libraries convert to the same RGB); false after a message otherwise.
bool samePictures(const std::string& label, const std::vector<Side>& sides, const std::vector<DecodeReport>& reports) {
  bool same = reports[0].units > 0;
  for (size_t i = 1; i < sides.size(); ++i) {
    if (reports[i].units == reports[0].units) continue;
    std::fprintf(stderr, "%s: the plug-in delivered %lld pictures, %s %lld\n", label.c_str(),
                 static_cast<long long>(reports[0].units), sides[i].name.c_str(),
                 static_cast<long long>(reports[i].units));
    same = false;
  }
  if (reports[1].checksum != reports[0].checksum) {
    std::fprintf(stderr, "%s: the plug-in's pictures and the C peer's differ (checksums %llu and %llu)\n",
                 label.c_str(), static_cast<unsigned long long>(reports[0].checksum),
                 static_cast<unsigned long long>(reports[1].checksum));
    same = false;
  }
  return same;
}

// Measures the sides and prints their rows (work: what was decoded, the count of pictures when
// empty); false when a round failed or the pictures differ.
bool compare(const Options& options, const std::string& label, const std::vector<Side>& sides, std::string work = {}) {
  std::vector<Medians> medians;
  std::vector<DecodeReport> reports;
  if (!measureSides(options, label, sides, medians, reports)) return false;
  std::vector<double> rates;
  for (size_t i = 0; i < sides.size(); ++i) rates.push_back(double(reports[i].units) / medians[i].seconds);
  if (work.empty()) work = std::to_string(reports[0].units) + " frames";
  printSidesRows(label, work, sides, rates, medians);
  return samePictures(label, sides, reports);
}

// ---- Seeks ----------------------------------------------------------------------------------

struct SeekResult {
  double position, pictureTime, latency;
};

// The lines "seek POSITION picture SECONDS latency SECONDS" of a side's report.
std::vector<SeekResult> seekResults(const std::string& text) {
  std::vector<SeekResult> results;
  size_t at = 0;
  while ((at = text.find("seek ", at)) != std::string::npos) {
    SeekResult result{};
    if (std::sscanf(text.c_str() + at, "seek %lf picture %lf latency %lf", &result.position, &result.pictureTime,
                    &result.latency) == 3)
      results.push_back(result);
    ++at;
  }
  return results;
}

// 16 positions in whole milliseconds, the same in every run, up to a second before the end.
std::vector<std::string> seekPositions(int seconds) {
  std::mt19937 generator(20240611);
  std::uniform_int_distribution<int> milliseconds(0, (seconds - 1) * 1000);
  std::vector<std::string> positions;
  for (int i = 0; i < 16; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", milliseconds(generator) / 1000.0);
    positions.push_back(text);
  }
  return positions;
}

// In the plug-in's child: each seek as a host makes it, timed, in the peer's report format.
std::string pluginSeeks(const Options& options, const std::string& path, const std::vector<std::string>& positions) {
  std::string text;
  const DecodeReport report = decodeWithPlugin(options.plugin, path, [&](ORVA_DecoderSession* s, DecodeReport& r) {
    for (const std::string& position : positions) {
      const auto start = std::chrono::steady_clock::now();
      int32_t result = s->Seek(s, std::stod(position));
      if (result == ORVA_OK) result = s->NextVideoFrame(s);
      if (result != ORVA_OK) return result;
      readPicture(s, r);
      const double latency = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      char line[128];
      std::snprintf(line, sizeof line, "seek %s picture %.6f latency %.6f\n", position.c_str(), s->GetVideoTime(s),
                    latency);
      text += line;
    }
    return int32_t(ORVA_OK);
  });
  if (report.result != ORVA_OK) return {};
  return text + "units " + std::to_string(report.units) + " checksum " + std::to_string(report.checksum) + "\n";
}

bool benchmarkSeeks(const Options& options, const VideoMovie& movie, const std::string& path) {
  const std::vector<std::string> positions = seekPositions(movie.seconds);
  std::vector<std::string> peerArgv = {ORVA_BENCH_DECODE_PEER, "--seek", path};
  peerArgv.insert(peerArgv.end(), positions.begin(), positions.end());
  const char* names[2] = {"plug-in (dlopen)", "C peer"};
  // latencies[side][position]: one a round; pictures[side]: the times of round 1's pictures.
  std::vector<std::vector<std::vector<double>>> latencies(2, std::vector<std::vector<double>>(positions.size()));
  std::vector<std::vector<double>> pictures(2);
  std::vector<DecodeReport> reports(2);
  std::vector<double> loads(2);
  for (int round = 1; round <= options.rounds; ++round) {
    for (int side = 0; side < 2; ++side) {
      std::string text;
      const ProcessRun run = side == 0 ? runForkedText([&] { return pluginSeeks(options, path, positions); }, text)
                                       : runProgram(peerArgv, &text);
      const std::vector<SeekResult> results = seekResults(text);
      const DecodeReport report = peerReport(text);
      if (!run.ok || results.size() != positions.size() || report.result != ORVA_OK) {
        std::fprintf(stderr, "%s: %s's round %d failed\n", movie.label.c_str(), names[side], round);
        return false;
      }
      for (size_t i = 0; i < results.size(); ++i) {
        latencies[side][i].push_back(results[i].latency);
        if (round == 1) pictures[side].push_back(results[i].pictureTime);
      }
      if (round > 1 && report.checksum != reports[side].checksum) {
        std::fprintf(stderr, "%s: %s's round %d delivered other bytes than round 1\n", movie.label.c_str(), names[side],
                     round);
        return false;
      }
      reports[side] = report;
      loads[side] = run.load;
    }
  }
  // Per side the median latency of each position over the rounds, then their median and worst.
  double median[2], worst[2];
  for (int side = 0; side < 2; ++side) {
    std::vector<double> perPosition;
    for (std::vector<double> values : latencies[side]) {
      std::sort(values.begin(), values.end());
      perPosition.push_back(values[values.size() / 2]);
    }
    std::sort(perPosition.begin(), perPosition.end());
    median[side] = (perPosition[perPosition.size() / 2 - 1] + perPosition[perPosition.size() / 2]) / 2;
    worst[side] = perPosition.back();
  }
  std::printf(
      "\nseeks: %zu positions (fixed seed) in %s, %d s; per position the median of %d rounds, then their "
      "median and worst; ratio: the C peer's latency / the plug-in's (above 1: the plug-in is faster)\n",
      positions.size(), movie.label.c_str(), movie.seconds, options.rounds);
  std::printf("%-32s %-26s %10s %6s %10s %6s %5s\n", "movie", "side", "median ms", "ratio", "worst ms", "ratio",
              "load");
  for (int side = 0; side < 2; ++side) {
    char medianRatio[16] = "", worstRatio[16] = "";
    if (side == 1) {
      std::snprintf(medianRatio, sizeof medianRatio, "%.2f", median[1] / median[0]);
      std::snprintf(worstRatio, sizeof worstRatio, "%.2f", worst[1] / worst[0]);
    }
    std::printf("%-32s %-26s %10.1f %6s %10.1f %6s %5.1f\n", side == 0 ? movie.label.c_str() : "", names[side],
                median[side] * 1000, medianRatio, worst[side] * 1000, worstRatio, loads[side]);
  }
  std::fflush(stdout);
  bool same = reports[0].checksum == reports[1].checksum;
  for (size_t i = 0; i < positions.size(); ++i) {
    if (pictures[0][i] < pictures[1][i] - 1e-3 || pictures[0][i] > pictures[1][i] + 1e-3) {
      std::fprintf(stderr, "%s: after a seek to %s the plug-in showed the picture at %.3f s, the C peer at %.3f s\n",
                   movie.label.c_str(), positions[i].c_str(), pictures[0][i], pictures[1][i]);
      same = false;
    }
  }
  if (reports[0].checksum != reports[1].checksum)
    std::fprintf(stderr, "%s: the plug-in's pictures after the seeks and the C peer's differ\n", movie.label.c_str());
  return same;
}

// ---- Sessions at once -------------------------------------------------------------------------

int threadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") {
      int threads = 0;
      status >> threads;
      return threads;
    }
  }
  return 0;
}

// In the plug-in's child: kSessions sessions, each opened and read to its end on a host thread of
// its own; every session must deliver the same pictures. The report has the pictures of all of
// them. The process's peak thread count (host threads included, not the one that counts) goes to
// threadsFile.
DecodeReport pluginSessions(const Options& options, const std::string& path, const std::string& threadsFile) {
  DecodeReport total;
  orva::tool::PluginHost host;
  std::string error;
  if (!host.load(options.plugin, error) || host.start() != ORVA_OK) return total;
  const ORVA_DecoderType* decoder = host.decoder();
  const std::u16string moviePath = std::filesystem::path(path).u16string();
  std::vector<DecodeReport> reports(kSessions);
  std::atomic<bool> done{false};
  std::atomic<int> peak{0};
  std::thread counter([&] {
    while (!done.load()) {
      peak.store(std::max(peak.load(), threadsOfThisProcess() - 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> readers;
  for (int i = 0; i < kSessions; ++i) {
    readers.emplace_back([&, i] {
      DecodeReport& report = reports[size_t(i)];
      ORVA_DecoderSession* session = nullptr;
      report.result = decoder->Open(decoder, &session, moviePath.c_str(), 1, 0.0);
      if (report.result != ORVA_OK) return;
      report.result = readPictures(session, report);
      session->Destroy(session);
    });
  }
  for (std::thread& reader : readers) reader.join();
  done.store(true);
  counter.join();
  std::ofstream(threadsFile) << peak.load() << "\n";
  total.result = ORVA_OK;
  total.checksum = reports[0].checksum;
  for (const DecodeReport& report : reports) {
    if (report.result != ORVA_OK || report.checksum != total.checksum) total.result = ORVA_ERR_FAILED;
    total.units += report.units;
  }
  return total;
}

bool benchmarkSessions(const Options& options, const VideoMovie& movie, const std::string& path) {
  const std::string threadsFile = outputPath(options, "decode_video_session_threads.txt");
  const std::string peerOutput = outputPath(options, "decode_video_peer_session");
  // kSessions peers at once; their pictures added up, their checksums required to be the same.
  const std::string script =
      "i=0; while [ $i -lt $3 ]; do \"$0\" \"$1\" > \"$2.$i\" & i=$((i+1)); done; wait; cat \"$2\".* | "
      "awk '/^units/ { u += $2; if (c == \"\") c = $4; else if (c != $4) bad = 1 } "
      "END { if (!bad) print \"units\", u, \"checksum\", c }'";
  const std::vector<Side> sides = {
      {"plug-in, 1 process", [&] { return pluginSessions(options, path, threadsFile); }, {}, nullptr},
      {"C peer, " + std::to_string(kSessions) + " processes",
       nullptr,
       {"sh", "-c", script, ORVA_BENCH_DECODE_PEER, path, peerOutput, std::to_string(kSessions)},
       peerReport}};
  const bool good = compare(options, movie.label, sides);
  int threads = 0;
  std::ifstream(threadsFile) >> threads;
  std::printf("%-32s threads: the plug-in's process peaked at %d (%d host threads included)\n", movie.label.c_str(),
              threads, kSessions);
  std::fflush(stdout);
  return good;
}

// ---- The benchmark ----------------------------------------------------------------------------

bool benchmark(const Options& options, const VideoMovie& movie, const std::string& path) {
  if (movie.work == Work::seeks) return benchmarkSeeks(options, movie, path);
  if (movie.work == Work::sessions) return benchmarkSessions(options, movie, path);
  const std::string progress = outputPath(options, "decode_video_progress.txt");
  const std::vector<std::string> toRgb = {"-f", "rawvideo", "-pix_fmt", "rgb24", "-y", "/dev/null"};
  const std::vector<Side> sides = {
      {"plug-in (dlopen)", [&] { return decodeWithPlugin(options.plugin, path, readPictures); }, {}, nullptr},
      peerSide("C peer", {path}),
      ffmpegSide("ffmpeg tool", ffmpegArgv(options, path, progress, {}, toRgb), progress),
      ffmpegSide("ffmpeg -filter_threads 1", ffmpegArgv(options, path, progress, {"-filter_threads", "1"}, toRgb),
                 progress),
      ffmpegSide("ffmpeg -f null (no RGB)", ffmpegArgv(options, path, progress, {}, {"-f", "null", "-"}), progress)};
  bool good = compare(options, movie.label, sides);
  if (movie.openToo) {
    const std::vector<Side> openSides = {
        {"plug-in (dlopen)", [&] { return decodeWithPlugin(options.plugin, path, readFirstPicture); }, {}, nullptr},
        peerSide("C peer", {"--first", path})};
    good = compare(options, movie.label, openSides, "open+1 frame") && good;
  }
  return good;
}

}  // namespace

int main(int argc, char** argv) { return benchmarkMain(argc, argv, "decode_video", movies, "frames/s", benchmark); }
