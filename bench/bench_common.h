// What the benchmarks share: options, the movie cache the ffmpeg tool fills, child processes timed
// and measured alike for the plug-in and for its peers, medians and the tables.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orva.h"

namespace orva::bench {

struct Options {
  bool quick = false;  // tiny movies, one round: proves the benchmark still runs
  int rounds = 5;
  std::string plugin;  // the plug-in of this build unless --plugin
  std::string movies;  // the cache of input movies under the build tree unless --movies
  std::string ffmpeg = "ffmpeg";
  std::string ffprobe = "ffprobe";
  std::string only;    // --only TEXT: just the movies whose label holds TEXT (for a profiler run)
  bool seeks = false;  // --seeks: decode_video also measures seek latency on a 10-minute movie
};

// Reads the command line; false after a one-line message on standard error (exit status 2).
bool parseOptions(int argc, char** argv, const char* name, Options& options);

// The movie fileName in the cache, made first by `ffmpeg <makeArgs> -f mov` unless already there.
// A movie is written under a temporary name and renamed once complete, so an interrupted run
// leaves no half-written movie behind. Empty after a message when ffmpeg failed.
std::string cachedMovie(const Options& options, const std::string& fileName, const std::vector<std::string>& makeArgs);
// As cachedMovie for any file: makeArgs end with the output's format ("-f", "rawvideo", ...).
std::string cachedFile(const Options& options, const std::string& fileName, const std::vector<std::string>& makeArgs);
// cachedMovie for a name ending in ".mov", cachedFile for any other.
std::string cachedInput(const Options& options, const std::string& fileName, const std::vector<std::string>& makeArgs);
// A path in the cache's folder "out" for what a round writes: the folder is made, and a file an
// earlier run left there removed, so that a side that writes nothing cannot pass for one that did.
std::string outputPath(const Options& options, const std::string& fileName);

// Wall time from fork to reaping the child, its CPU time (user + system, all threads) and its
// peak resident memory as wait4 reports it.
struct ProcessRun {
  bool ok = false;  // the child exited with status 0
  double seconds = 0;
  double cpuSeconds = 0;
  long peakKiB = 0;
  double load = -1;  // the one-minute load average when the child had been reaped
};

// Runs argv as a child process with standard input on /dev/null, and standard output too unless
// output is given: then output receives what the child wrote there (its first 64 KiB).
ProcessRun runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// What a forked child reports through its pipe once it has decoded (or encoded) a movie.
struct DecodeReport {
  int32_t result = ORVA_ERR_FAILED;  // ORVA_OK when the movie was read (or written) to its end
  int64_t units = 0;                 // pictures or sound bytes delivered (or handed to the encoder)
  uint64_t checksum = 0;             // of every delivered byte, so no read is left out
};

// Runs work in a forked child process and passes its report back through a pipe.
ProcessRun runForked(const std::function<DecodeReport()>& work, DecodeReport& report);
// As runForked for a report of any length: the text work returns.
ProcessRun runForkedText(const std::function<std::string()>& work, std::string& text);

// The report a C peer prints last, "units N checksum C"; result ORVA_ERR_FAILED when output ends
// in no such line.
DecodeReport peerReport(const std::string& output);
// The last value of key (e.g. "frame", "total_size") in a file the ffmpeg tool wrote with
// -progress FILE, as the units of a report; the file is removed, so that the next round cannot
// pass with this round's figures. Result ORVA_ERR_FAILED when the key is not there.
DecodeReport ffmpegProgress(const std::string& file, const char* key);

// In the calling process: loads the plug-in with dlopen, starts it, opens the movie and hands the
// session to read; everything is released again before the report is returned.
DecodeReport decodeWithPlugin(const std::string& plugin, const std::string& movie,
                              const std::function<int32_t(ORVA_DecoderSession*, DecodeReport&)>& read);

// In the calling process: loads the plug-in with dlopen, starts it, creates the movie at output
// for format, registers the sources (either may be null) with user as their user value and runs
// the session; result is what Run returned.
DecodeReport encodeWithPlugin(const std::string& plugin, const std::string& output, const ORVA_EncodeFormat& format,
                              ORVA_FrameSourceProc frames, ORVA_AudioSourceProc sound, void* user);

// What the sources of a plug-in child read from and count into: the input file (raw frames of
// width x height, or PCM) and the report whose units they add up.
struct SourceFile {
  int fd = -1;
  int width = 0, height = 0;
  DecodeReport report;
};

// encodeWithPlugin with a SourceFile over input as the sources' user value; the report has what
// the sources counted and Run's result.
DecodeReport encodeFileWithPlugin(const std::string& plugin, const std::string& input, const std::string& output,
                                  const ORVA_EncodeFormat& format, ORVA_FrameSourceProc frames,
                                  ORVA_AudioSourceProc sound, int width = 0, int height = 0);

// The format of an encoding benchmark: 24-bit frames of width x height at frameRate (no video
// when width is 0), 16-bit PCM at sampleRate (no sound when 0), the given qualities.
ORVA_EncodeFormat encodeFormat(int width, int height, double frameRate, int sampleRate, int channels,
                               double videoQuality, double audioQuality);

// Reads exactly bytes from fd unless the file ends first; how many it read.
size_t readUpTo(int fd, void* into, size_t bytes);

// Adds every byte of data to checksum (a sum of 64-bit words the compiler can vectorise).
uint64_t addChecksum(uint64_t checksum, const uint8_t* data, size_t bytes);

// Runs argv with its standard output on a pipe; bytes receives how many it wrote, head the first
// of them (up to headLimit). False when it could not run or exited with a status other than 0.
bool captureOutput(const std::vector<std::string>& argv, uint64_t& bytes, std::string* head = nullptr,
                   size_t headLimit = 0);

struct Medians {
  double seconds, cpuSeconds, peakMiB, load;
};

// One side of a comparison: work run in a forked child when set, otherwise the program argv.
// For a program, delivered (when set) tells from its standard output what a round delivered.
struct Side {
  std::string name;
  std::function<DecodeReport()> work;
  std::vector<std::string> argv;
  std::function<DecodeReport(const std::string& output)> delivered = {};
};

// Every side once a round, in turn, options.rounds times; medians[i] are side i's medians and
// reports[i] what its forked child or delivered reported (empty for a program without delivered).
// False after a message naming the movie when a round failed or a side that reports delivered
// other bytes than in round 1.
bool measureSides(const Options& options, const std::string& movie, const std::vector<Side>& sides,
                  std::vector<Medians>& medians, std::vector<DecodeReport>& reports);

// The machine, the ffmpeg tool and the plug-in, as lines before the table.
void printSetting(const Options& options);
// The machine's load average: figures taken on a busy machine are worth less.
void printLoad(const char* when);
double loadAverage();

// The bit rate the plug-in's encoder targets at video quality 0.5: 0.2 bits a pixel of whole
// macroblocks, each frame.
int64_t pluginVideoBitRate(int width, int height, int frameRate);

// Packets of the stream (ffprobe's -select_streams, "v:0") in a file; -1 when ffprobe failed.
// inputFormat, when not empty, is given as -f (for a raw stream).
int64_t probePackets(const Options& options, const std::string& file, const char* stream,
                     const std::string& inputFormat = {});
// Bytes of 16-bit PCM at 44.1 kHz that ffmpeg decodes from the file's first sound; -1 on failure.
int64_t decodedSoundBytes(const Options& options, const std::string& file);
// Size of a file in bytes; -1 when it is not there.
int64_t fileBytes(const std::string& file);

// The table of a benchmark: for each case one line a side, with its rate (amount per second of
// wall time), the ratio of the plug-in's rate (side 0) to the side's (above 1: the plug-in is
// faster), the medians (wall time, CPU time, peak memory, load average at the end of the side's
// rounds) and, for an encoding benchmark, the output's size (none when outputBytes is empty).
void printSidesHeader(const char* rateName);     // with the output's size
void printDecodingHeader(const char* rateName);  // without
void printSidesRows(const std::string& movie, const std::string& amount, const std::vector<Side>& sides,
                    const std::vector<double>& rates, const std::vector<Medians>& medians,
                    const std::vector<int64_t>& outputBytes = {});

// The whole program: reads the options, prints the setting, makes the movies that are not in the
// cache yet, then benchmarks each under one table, whose header printHeader prints. The exit
// status is 0 when every movie was decoded alike by every side, 2 after a bad option.
template <typename Movie>
int benchmarkMain(int argc, char** argv, const char* name, std::vector<Movie> (*moviesFor)(const Options&),
                  const char* rateName, bool (*benchmark)(const Options&, const Movie&, const std::string& path),
                  void (*printHeader)(const char* rateName) = printDecodingHeader) {
  Options options;
  if (!parseOptions(argc, argv, name, options)) return 2;
  const std::vector<Movie> movies = moviesFor(options);
  printSetting(options);
  std::vector<const Movie*> chosen;
  std::vector<std::string> paths;
  for (const Movie& movie : movies) {
    if (movie.label.find(options.only) == std::string::npos) continue;
    chosen.push_back(&movie);
    paths.push_back(cachedInput(options, movie.fileName, movie.makeArgs));
    if (paths.back().empty()) return 1;
  }
  printHeader(rateName);
  bool allGood = !chosen.empty();
  for (size_t i = 0; i < chosen.size(); ++i) allGood = benchmark(options, *chosen[i], paths[i]) && allGood;
  printLoad("after");
  return allGood ? 0 : 1;
}

}  // namespace orva::bench
