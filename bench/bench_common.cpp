/*
 * Times work by forking a child, collecting what it delivers and reaping it with wait4, then
 * reduces the rounds to medians and table rows. runProgram, runForkedText and captureOutput are
 * the ways in; behind them, forkPiped or a plain fork starts the clock and reap stops it, so
 * programs and in-process work are measured alike. A forked function sends its result back as
 * bytes on a pipe, which the parent drains before it reaps. measureSides drives these rounds and
 * checks that a reporting side repeats its own figures. The cache functions use the same runner to
 * let ffmpeg make missing inputs.
 */
#include "bench_common.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "plugin_host.h"

namespace orva::bench {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// For execvp: pointers into argv's strings, ended by a null pointer.
std::vector<char*> argumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  // execvp wants char* but does not alter the strings, hence the cast. The pointers hold only
  // while argv lives unchanged.
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// In a child after fork: the given descriptors onto /dev/null, then the program. Never returns.
[[noreturn]] void execOnNullDevice(const std::vector<char*>& pointers, bool standardOutputToo) {
  const int null = open("/dev/null", O_RDWR);
  // Without /dev/null the child keeps the descriptors it inherited and still runs the program.
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    if (standardOutputToo) dup2(null, STDOUT_FILENO);
  }
  execvp(pointers[0], pointers.data());
  // Reached only when execvp failed. The non-zero status is how the parent learns of it: reap then
  // leaves ok false.
  _exit(127);
}

// Reaps pid; the run gets its status, resource use and the wall time since start.
ProcessRun reap(pid_t pid, Clock::time_point start) {
  ProcessRun run;
  int status = 0;
  rusage usage{};
  pid_t waited;
  do {
    waited = wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  // Taken straight after the wait, so that reading the load average below does not count as the
  // child's time.
  run.seconds = secondsSince(start);
  // A child ended by a signal counts as failed too, since WIFEXITED is false for it.
  run.ok = waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // User and system time are each seconds plus microseconds: 1 s and 250000 us add 1.25.
  run.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 +
                   double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6;
  run.peakKiB = usage.ru_maxrss;  // kibibytes on Linux
  run.load = loadAverage();
  return run;
}

// Appends all that fd delivers, up to its end, to text.
void readAll(int fd, std::string& text) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, size_t(got));
  }
}

// Forks with a pipe from the child to the parent. The child runs child with the pipe's write end
// and never returns from it; the parent receives the read end and the time of the fork. The
// child's id, or -1 when there is no child.
pid_t forkPiped(const std::function<void(int writeEnd)>& child, int& readEnd, Clock::time_point& start) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  // Empties the stdio buffers first; otherwise the child would start with a copy of pending text
  // and could print it a second time.
  std::fflush(nullptr);
  start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    child(pipeEnds[1]);
    // Only reached if child returns after all; it keeps the child from running on in the parent's
    // code.
    _exit(127);
  }
  // The parent must give up its own write end: a read reports the end of the data only when no
  // process holds the pipe open for writing.
  close(pipeEnds[1]);
  if (pid < 0) close(pipeEnds[0]);
  readEnd = pipeEnds[0];
  return pid;
}

// Runs argv with its standard output on a pipe, timed from fork to reaping; bytes receives how
// many it wrote, head the first of them (up to headLimit).
ProcessRun runReading(const std::vector<std::string>& argv, uint64_t& bytes, std::string* head, size_t headLimit) {
  // The pointers and the buffer are made before the fork, which keeps their cost out of the
  // measured time.
  const std::vector<char*> pointers = argumentPointers(argv);
  std::vector<char> buffer(1 << 20);
  int readEnd = -1;
  Clock::time_point start;
  const pid_t pid = forkPiped(
      [&](int writeEnd) {
        // The pipe takes the place of standard output, and the spare descriptor is closed so that
        // the program does not inherit it.
        dup2(writeEnd, STDOUT_FILENO);
        close(writeEnd);
        execOnNullDevice(pointers, false);
      },
      readEnd, start);
  // An empty run has ok false, so a failed fork looks like a failed program to callers. bytes and
  // head are left untouched in that case.
  if (pid < 0) return {};
  bytes = 0;
  for (;;) {
    const ssize_t got = read(readEnd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Reading goes on after head is full, because bytes counts the whole output and a child with a
    // full pipe would block. With a limit of 100 and 90 bytes held, a read of 50 adds 10 to head
    // and 50 to bytes.
    if (head && head->size() < headLimit) head->append(buffer.data(), std::min(size_t(got), headLimit - head->size()));
    bytes += uint64_t(got);
  }
  close(readEnd);
  return reap(pid, start);
}

// Works on its own copy, so the caller's order stays. An even count averages the two middle
// values: 1, 2, 4, 10 gives (2 + 4) / 2 = 3. No values give 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Each figure gets its own median, so the four values of one result may stem from different
// rounds. The peak changes from KiB to MiB here: 51200 becomes 50.
Medians medians(const std::vector<ProcessRun>& runs) {
  std::vector<double> seconds, cpu, peak, load;
  for (const ProcessRun& run : runs) {
    seconds.push_back(run.seconds);
    cpu.push_back(run.cpuSeconds);
    peak.push_back(double(run.peakKiB) / 1024.0);
    load.push_back(run.load);
  }
  return {median(seconds), median(cpu), median(peak), median(load)};
}

// Takes the first "model name" line, as Linux may repeat it for each processor; a system without
// such a line gives "unknown".
std::string cpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) return line.substr(line.find_first_not_of(" \t", colon + 1));
  }
  return "unknown";
}

}  // namespace

bool parseOptions(int argc, char** argv, const char* name, Options& options) {
  // The build's own paths are set before the loop, so that --plugin and --movies can replace them.
  options.plugin = ORVA_BENCH_PLUGIN_PATH;
  options.movies = ORVA_BENCH_MOVIE_DIR;
  bool roundsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // An option that needs a value but stands last matches none of the branches that take one and
    // ends in the usage message.
    const bool hasValue = i + 1 < argc;
    if (option == "--quick") {
      options.quick = true;
    } else if (option == "--rounds" && hasValue) {
      char* end = nullptr;
      const long rounds = std::strtol(argv[++i], &end, 10);
      // The whole argument must be a number: "5x" leaves end at the x and is refused, and an empty
      // argument yields 0, which is below the range.
      if (*end != '\0' || rounds < 1 || rounds > 100) {
        std::fprintf(stderr, "%s: --rounds wants a number from 1 to 100\n", name);
        return false;
      }
      options.rounds = int(rounds);
      roundsGiven = true;
    } else if (option == "--plugin" && hasValue) {
      options.plugin = argv[++i];
    } else if (option == "--movies" && hasValue) {
      options.movies = argv[++i];
    } else if (option == "--ffmpeg" && hasValue) {
      options.ffmpeg = argv[++i];
    } else if (option == "--only" && hasValue) {
      options.only = argv[++i];
    } else if (option == "--seeks") {
      options.seeks = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--rounds N] [--plugin PATH] [--movies DIR] [--ffmpeg PATH] [--only TEXT]"
                   " [--seeks]\n",
                   name);
      return false;
    }
  }
  // Decided after the loop so that the order of the options does not matter: --rounds 3 holds
  // whether it comes before or after --quick.
  if (options.quick && !roundsGiven) options.rounds = 1;
  return true;
}

std::string cachedFile(const Options& options, const std::string& fileName, const std::vector<std::string>& makeArgs) {
  const std::filesystem::path movie = std::filesystem::path(options.movies) / fileName;
  std::error_code error;
  // An existing file is taken as it is, whatever makeArgs say. Changed arguments therefore need a
  // new fileName, or the old file stays in use.
  if (std::filesystem::is_regular_file(movie, error)) return movie.string();
  std::filesystem::create_directories(options.movies, error);
  // The temporary name lies in the same folder, so the rename below stays within one file system.
  // Its ending tells ffmpeg nothing about the format, which is why makeArgs have to name it.
  const std::filesystem::path partial = movie.string() + ".partial";
  std::vector<std::string> argv = {options.ffmpeg, "-nostdin", "-v", "error"};
  argv.insert(argv.end(), makeArgs.begin(), makeArgs.end());
  // With -y ffmpeg overwrites a partial file left by an interrupted run instead of refusing to.
  argv.insert(argv.end(), {"-y", partial.string()});
  std::printf("making %s ...\n", fileName.c_str());
  std::fflush(stdout);
  if (!runProgram(argv).ok) {
    std::fprintf(stderr, "ffmpeg could not make %s\n", movie.string().c_str());
    std::filesystem::remove(partial, error);
    return {};
  }
  std::filesystem::rename(partial, movie, error);
  if (error) {
    std::fprintf(stderr, "cannot rename %s: %s\n", partial.string().c_str(), error.message().c_str());
    return {};
  }
  return movie.string();
}

std::string cachedMovie(const Options& options, const std::string& fileName, const std::vector<std::string>& makeArgs) {
  std::vector<std::string> args = makeArgs;
  args.insert(args.end(), {"-f", "mov"});
  return cachedFile(options, fileName, args);
}

std::string cachedInput(const Options& options, const std::string& fileName, const std::vector<std::string>& makeArgs) {
  // The length is checked first because size() - 4 would wrap around for a shorter name.
  const bool movie = fileName.size() >= 4 && fileName.compare(fileName.size() - 4, 4, ".mov") == 0;
  return movie ? cachedMovie(options, fileName, makeArgs) : cachedFile(options, fileName, makeArgs);
}

std::string outputPath(const Options& options, const std::string& fileName) {
  const std::filesystem::path folder = std::filesystem::path(options.movies) / "out";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::filesystem::path path = folder / fileName;
  // A file that is not there is no error for remove, so the first round needs no special case.
  std::filesystem::remove(path, error);
  return path.string();
}

ProcessRun runProgram(const std::vector<std::string>& argv, std::string* output) {
  if (output != nullptr) {
    // Cleared first, because runReading measures its limit by the length head already has.
    output->clear();
    uint64_t bytes = 0;
    return runReading(argv, bytes, output, size_t(1) << 16);
  }
  const std::vector<char*> pointers = argumentPointers(argv);
  std::fflush(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {};
  // The child does not come back from this call, so what follows runs in the parent alone.
  if (pid == 0) execOnNullDevice(pointers, true);
  return reap(pid, start);
}

ProcessRun runForkedText(const std::function<std::string()>& work, std::string& text) {
  text.clear();
  int readEnd = -1;
  Clock::time_point start;
  const pid_t pid = forkPiped(
      [&](int writeEnd) {
        std::string childText;
        bool made = true;
        // An exception must not leave this lambda: it would unwind through the child's copy of the
        // parent's stack. It becomes exit status 1 instead.
        try {
          childText = work();
        } catch (...) {
          made = false;
        }
        size_t sent = 0;
        // write may accept only part of the text, so the loop continues from sent. The status is 0
        // only when every byte went out, which lets the parent tell a cut text from a whole one.
        while (made && sent < childText.size()) {
          const ssize_t wrote = write(writeEnd, childText.data() + sent, childText.size() - sent);
          if (wrote < 0 && errno == EINTR) continue;
          if (wrote <= 0) break;
          sent += size_t(wrote);
        }
        // _exit: the parent's stdio buffers and exit handlers are not the child's to run.
        _exit(made && sent == childText.size() ? 0 : 1);
      },
      readEnd, start);
  if (pid < 0) return {};
  // Draining comes before reaping: a child whose text exceeds the pipe's capacity blocks in write
  // until someone reads, and waiting for it first would never end.
  readAll(readEnd, text);
  close(readEnd);
  return reap(pid, start);
}

ProcessRun runForked(const std::function<DecodeReport()>& work, DecodeReport& report) {
  std::string text;
  ProcessRun run = runForkedText(
      [&] {
        const DecodeReport childReport = work();
        // The report travels as its raw bytes. That works because the child is a fork of this same
        // program, with the same layout, and the report holds plain numbers only; a string or
        // pointer member would break it.
        return std::string(reinterpret_cast<const char*>(&childReport), sizeof childReport);
      },
      text);
  // report is filled only from a complete message and otherwise keeps the caller's values. ok says
  // that the child ran through, not that work succeeded: callers must check report.result as well.
  run.ok = run.ok && text.size() == sizeof report;
  if (run.ok) std::memcpy(&report, text.data(), sizeof report);
  return run;
}

DecodeReport peerReport(const std::string& output) {
  DecodeReport report;
  // Searches from the back, so that earlier lines with the same word do not count. Both numbers
  // must parse: "units 250 checksum 99" gives 250 and 99, while "units 250" alone leaves the
  // result a failure.
  const size_t at = output.rfind("units ");
  unsigned long long checksum = 0;
  long long units = 0;
  if (at != std::string::npos && std::sscanf(output.c_str() + at, "units %lld checksum %llu", &units, &checksum) == 2) {
    report.result = ORVA_OK;
    report.units = units;
    report.checksum = checksum;
  }
  return report;
}

DecodeReport ffmpegProgress(const std::string& file, const char* key) {
  DecodeReport report;
  std::ifstream progress(file);
  // The equals sign belongs to the prefix, so that the key "frame" does not match a longer key
  // that begins with it.
  const std::string prefix = std::string(key) + "=";
  std::string line;
  while (std::getline(progress, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    char* end = nullptr;
    const long long value = std::strtoll(line.c_str() + prefix.size(), &end, 10);
    // A value without digits, such as N/A, is skipped and the last number before it stays. Later
    // numbers replace earlier ones, since ffmpeg appends a new block of keys at each update.
    if (end == line.c_str() + prefix.size()) continue;
    report.result = ORVA_OK;
    report.units = value;
  }
  progress.close();
  std::error_code error;
  std::filesystem::remove(file, error);
  return report;
}

DecodeReport decodeWithPlugin(const std::string& plugin, const std::string& movie,
                              const std::function<int32_t(ORVA_DecoderSession*, DecodeReport&)>& read) {
  DecodeReport report;
  // Declared before the session is opened, so the host is still there when the session is
  // destroyed on the way out.
  tool::PluginHost host;
  std::string error;
  if (!host.load(plugin, error) || host.start() != ORVA_OK) return report;
  const ORVA_DecoderType* decoder = host.decoder();
  const std::u16string path = std::filesystem::path(movie).u16string();
  ORVA_DecoderSession* session = nullptr;
  report.result = decoder->Open(decoder, &session, path.c_str(), 1, 0.0);
  if (report.result != ORVA_OK) return report;
  // The return value of read decides the result, whatever read itself wrote into report.result;
  // the units and checksum it set remain. The session is destroyed after a failed read too.
  report.result = read(session, report);
  session->Destroy(session);
  return report;
}

DecodeReport encodeWithPlugin(const std::string& plugin, const std::string& output, const ORVA_EncodeFormat& format,
                              ORVA_FrameSourceProc frames, ORVA_AudioSourceProc sound, void* user) {
  DecodeReport report;
  tool::PluginHost host;
  std::string error;
  if (!host.load(plugin, error) || host.start() != ORVA_OK) return report;
  const ORVA_EncoderType* encoder = host.encoder();
  const std::u16string path = std::filesystem::path(output).u16string();
  ORVA_EncoderSession* session = nullptr;
  report.result = encoder->Create(encoder, &session, path.c_str(), &format);
  if (report.result != ORVA_OK) return report;
  // A null source is not registered at all. Both sources get the same user value, so what it
  // points to must last until Run has returned.
  if (frames != nullptr) session->SetFrameSource(session, frames, user);
  if (sound != nullptr) session->SetAudioSource(session, sound, user);
  report.result = session->Run(session);
  session->Destroy(session);
  return report;
}

DecodeReport encodeFileWithPlugin(const std::string& plugin, const std::string& input, const std::string& output,
                                  const ORVA_EncodeFormat& format, ORVA_FrameSourceProc frames,
                                  ORVA_AudioSourceProc sound, int width, int height) {
  // The sources reach this object through their user value and count into its report.
  // encodeWithPlugin's own report carries only the result, which is copied over below. An input
  // that cannot be opened returns the default report, a failure with 0 units.
  SourceFile file{open(input.c_str(), O_RDONLY), width, height, {}};
  if (file.fd < 0) return file.report;
  const DecodeReport run = encodeWithPlugin(plugin, output, format, frames, sound, &file);
  close(file.fd);
  file.report.result = run.result;
  return file.report;
}

ORVA_EncodeFormat encodeFormat(int width, int height, double frameRate, int sampleRate, int channels,
                               double videoQuality, double audioQuality) {
  // Zeroed first, so that fields not set here have a defined value.
  ORVA_EncodeFormat format{};
  format.videoEnabled = width > 0 ? 1 : 0;
  format.audioEnabled = sampleRate > 0 ? 1 : 0;
  format.video = ORVA_VideoFormat{width, height, frameRate, 1.0};
  format.pixelFormat = 1;
  format.audio = ORVA_AudioFormat{sampleRate, channels, 16};
  format.videoQuality = videoQuality;
  format.audioQuality = audioQuality;
  return format;
}

// One read may deliver less than asked for, as on a pipe, so it is repeated until the buffer is
// full. A short count means the end of the file or a read error, and the caller cannot tell which.
size_t readUpTo(int fd, void* into, size_t bytes) {
  auto* at = static_cast<uint8_t*>(into);
  size_t done = 0;
  while (done < bytes) {
    const ssize_t got = read(fd, at + done, bytes - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += size_t(got);
  }
  return done;
}

// The sum wraps modulo 2^64 and depends on how the data is cut: 10 bytes count as one 8-byte word
// and two single bytes. Sums are comparable only if the pieces match or all but the last are
// multiples of 8 long.
uint64_t addChecksum(uint64_t checksum, const uint8_t* data, size_t bytes) {
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word;
    // memcpy because data need not be aligned for a 64-bit load.
    std::memcpy(&word, data + i, 8);
    checksum += word;
  }
  for (; i < bytes; ++i) checksum += data[i];
  return checksum;
}

bool captureOutput(const std::vector<std::string>& argv, uint64_t& bytes, std::string* head, size_t headLimit) {
  return runReading(argv, bytes, head, headLimit).ok;
}

bool measureSides(const Options& options, const std::string& movie, const std::vector<Side>& sides,
                  std::vector<Medians>& medians, std::vector<DecodeReport>& reports) {
  std::vector<std::vector<ProcessRun>> runs(sides.size());
  reports.assign(sides.size(), DecodeReport{});
  for (int round = 1; round <= options.rounds; ++round) {
    // The sides take turns within a round, so that a slow change in the machine's load falls on
    // all of them rather than on one.
    for (size_t i = 0; i < sides.size(); ++i) {
      const Side& side = sides[i];
      // Such a side is judged by its exit status alone; its entry in reports keeps the default,
      // failed result, so callers should not read it as a verdict.
      if (!side.work && !side.delivered) {
        const ProcessRun run = runProgram(side.argv);
        if (!run.ok) {
          std::fprintf(stderr, "%s: %s's round %d failed\n", movie.c_str(), side.name.c_str(), round);
          return false;
        }
        runs[i].push_back(run);
        continue;
      }
      DecodeReport report;
      std::string output;
      const ProcessRun run = side.work ? runForked(side.work, report) : runProgram(side.argv, &output);
      // delivered is called even if the program failed, so one that removes its file, like
      // ffmpegProgress, leaves nothing for a later round.
      if (!side.work) report = side.delivered(output);
      if (!run.ok || report.result != ORVA_OK) {
        std::fprintf(stderr, "%s: %s's round %d failed (result %d)\n", movie.c_str(), side.name.c_str(), round,
                     int(report.result));
        return false;
      }
      // reports[i] holds the previous round, which had already matched round 1. Sides are compared
      // only with themselves here; whether they agree with each other is for the caller to check.
      if (round > 1 && (report.units != reports[i].units || report.checksum != reports[i].checksum)) {
        std::fprintf(stderr, "%s: %s's round %d delivered other bytes than round 1\n", movie.c_str(), side.name.c_str(),
                     round);
        return false;
      }
      reports[i] = report;
      runs[i].push_back(run);
    }
  }
  medians.clear();
  // The parameter medians hides the function of that name, hence the qualified call.
  for (const std::vector<ProcessRun>& sideRuns : runs) medians.push_back(orva::bench::medians(sideRuns));
  return true;
}

void printSetting(const Options& options) {
  uint64_t bytes = 0;
  std::string version;
  // The outcome is not checked: if ffmpeg cannot be started, version stays empty and the line
  // below says so.
  captureOutput({options.ffmpeg, "-version"}, bytes, &version, 200);
  version = version.substr(0, version.find('\n'));
  std::printf("machine: %ld processors online, %s\n", sysconf(_SC_NPROCESSORS_ONLN), cpuModel().c_str());
  std::printf("tool:    %s\n", version.empty() ? "ffmpeg did not run" : version.c_str());
  std::printf("build:   %s; %d round%s each, alternating; medians; whole processes, fork to exit\n",
              ORVA_BENCH_BUILD_TYPE, options.rounds, options.rounds == 1 ? "" : "s");
  printLoad("before");
}

double loadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  double oneMinute = 0;
  // The first number in the file is the one-minute average. If it cannot be read the result is -1,
  // which no real load can be, and printLoad then prints nothing.
  if (loadavg >> oneMinute) return oneMinute;
  return -1;
}

void printLoad(const char* when) {
  const double oneMinute = loadAverage();
  if (oneMinute >= 0) std::printf("load:    %.1f (one-minute average, %s)\n", oneMinute, when);
}

int64_t pluginVideoBitRate(int width, int height, int frameRate) {
  // Sizes round up to whole macroblocks of 16 x 16 = 256 pixels. 1920x1080 at 25 gives 120 x 68 =
  // 8160 blocks, 2088960 pixels, 417792 bits a frame and 10444800 a second. The division comes
  // before the frame rate, so a fraction of a bit is dropped per frame. The cast makes the whole
  // product 64-bit.
  return int64_t((width + 15) / 16) * ((height + 15) / 16) * 256 * 2 / 10 * frameRate;
}

int64_t probePackets(const Options& options, const std::string& file, const char* stream,
                     const std::string& inputFormat) {
  std::vector<std::string> argv = {options.ffprobe, "-v", "error"};
  // Options before a file name apply to that input, so -f has to come before file.
  if (!inputFormat.empty()) argv.insert(argv.end(), {"-f", inputFormat});
  argv.insert(argv.end(), {"-select_streams", stream, "-count_packets", "-show_entries", "stream=nb_read_packets",
                           "-of", "csv=p=0", file});
  uint64_t bytes = 0;
  std::string text;
  if (!captureOutput(argv, bytes, &text, 100)) return -1;
  char* end = nullptr;
  const long long packets = std::strtoll(text.c_str(), &end, 10);
  // The csv writer without section names prints the bare count, and strtoll stops at the line's
  // end. Output without a leading number gives -1, not 0 packets.
  return end == text.c_str() ? -1 : packets;
}

int64_t decodedSoundBytes(const Options& options, const std::string& file) {
  uint64_t bytes = 0;
  // No head is passed, so the samples are counted and dropped. The rate is fixed but the channel
  // count follows the file: one second of stereo is 44100 x 2 x 2 = 176400 bytes.
  if (!captureOutput({options.ffmpeg, "-nostdin", "-v", "error", "-i", file, "-vn", "-f", "s16le", "-ar", "44100", "-"},
                     bytes))
    return -1;
  return int64_t(bytes);
}

int64_t fileBytes(const std::string& file) {
  std::error_code error;
  // The overload with an error code does not throw, so a missing file becomes -1.
  const uintmax_t size = std::filesystem::file_size(file, error);
  return error ? -1 : int64_t(size);
}

namespace {

void printHeader(const char* rateName, bool withOutputs) {
  std::printf(
      "\nratio: the plug-in's %s / the side's (above 1: the plug-in is faster); medians of the rounds, "
      "load: one-minute load average when the side's rounds ended\n",
      rateName);
  // The column widths must match those in printSidesRows, or the headings no longer stand over
  // their figures.
  std::printf("%-32s %-12s %-26s %12s %6s %8s %8s %9s", "input", "work", "side", rateName, "ratio", "wall s", "CPU s",
              "peak MiB");
  if (withOutputs) std::printf(" %12s", "output bytes");
  std::printf(" %5s\n", "load");
}

}  // namespace

void printSidesHeader(const char* rateName) { printHeader(rateName, true); }
void printDecodingHeader(const char* rateName) { printHeader(rateName, false); }

void printSidesRows(const std::string& movie, const std::string& amount, const std::vector<Side>& sides,
                    const std::vector<double>& rates, const std::vector<Medians>& medians,
                    const std::vector<int64_t>& outputBytes) {
  // rates and medians are indexed like sides and need an entry for each; so does outputBytes
  // unless it is empty.
  for (size_t i = 0; i < sides.size(); ++i) {
    char ratio[16] = "";
    // Side 0 is the reference and has no ratio. Rates of 120 for it and 80 for another side print
    // 1.50. A rate of zero or less, as after a failed count, leaves the field blank and avoids a
    // division by zero.
    if (i > 0 && rates[i] > 0) std::snprintf(ratio, sizeof ratio, "%.2f", rates[0] / rates[i]);
    std::printf("%-32s %-12s %-26s %12.1f %6s %8.3f %8.2f %9.1f", i == 0 ? movie.c_str() : "",
                i == 0 ? amount.c_str() : "", sides[i].name.c_str(), rates[i], ratio, medians[i].seconds,
                medians[i].cpuSeconds, medians[i].peakMiB);
    // An empty outputBytes drops the column, which fits the header of printDecodingHeader; with
    // sizes, the one of printSidesHeader belongs above.
    if (!outputBytes.empty()) std::printf(" %12lld", static_cast<long long>(outputBytes[i]));
    std::printf(" %5.1f\n", medians[i].load);
  }
  // Makes finished rows visible at once even when standard output is a file or pipe, as the next
  // movie may take long.
  std::fflush(stdout);
}

}  // namespace orva::bench
