// What both decoding benchmarks share: options, the movie cache the ffmpeg tool fills, child
// processes timed and measured alike for the plug-in and for ffmpeg, medians and the table.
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
  std::string only;  // --only TEXT: just the movies whose label holds TEXT (for a profiler run)
};

// Reads the command line; false after a one-line message on standard error (exit status 2).
bool parseOptions(int argc, char** argv, const char* name, Options& options);

// The movie fileName in the cache, made first by `ffmpeg <makeArgs> -f mov` unless already there.
// A movie is written under a temporary name and renamed once complete, so an interrupted run
// leaves no half-written movie behind. Empty after a message when ffmpeg failed.
std::string cachedMovie(const Options& options, const std::string& fileName, const std::vector<std::string>& makeArgs);

// Wall time from fork to reaping the child, its CPU time (user + system, all threads) and its
// peak resident memory as wait4 reports it.
struct ProcessRun {
  bool ok = false;  // the child exited with status 0
  double seconds = 0;
  double cpuSeconds = 0;
  long peakKiB = 0;
};

// Runs argv as a child process with standard input and output on /dev/null.
ProcessRun runProgram(const std::vector<std::string>& argv);

// What a forked child reports through its pipe once it has decoded a movie.
struct DecodeReport {
  int32_t result = ORVA_ERR_FAILED;  // ORVA_OK when the movie was read to its end
  int64_t units = 0;                 // pictures or sound bytes delivered
  uint64_t checksum = 0;             // of every delivered byte, so no read is left out
};

// Runs work in a forked child process and passes its report back through a pipe.
ProcessRun runForked(const std::function<DecodeReport()>& work, DecodeReport& report);

// In the calling process: loads the plug-in with dlopen, starts it, opens the movie and hands the
// session to read; everything is released again before the report is returned.
DecodeReport decodeWithPlugin(const std::string& plugin, const std::string& movie,
                              const std::function<int32_t(ORVA_DecoderSession*, DecodeReport&)>& read);

// Adds every byte of data to checksum (a sum of 64-bit words the compiler can vectorise).
uint64_t addChecksum(uint64_t checksum, const uint8_t* data, size_t bytes);

// Runs argv with its standard output on a pipe; bytes receives how many it wrote, head the first
// of them (up to headLimit). False when it could not run or exited with a status other than 0.
bool captureOutput(const std::vector<std::string>& argv, uint64_t& bytes, std::string* head = nullptr,
                   size_t headLimit = 0);

struct Medians {
  double seconds, cpuSeconds, peakMiB;
};

// The medians of both sides over the rounds, and what the plug-in delivered.
struct Measured {
  DecodeReport report;
  Medians plugin{}, ffmpeg{};
};

// One plug-in round and one ffmpeg round after another, options.rounds times. False after a
// message naming the movie when a round failed or a plug-in round delivered other bytes.
bool measure(const Options& options, const std::string& movie, const std::function<DecodeReport()>& pluginWork,
             const std::vector<std::string>& ffmpegArgv, Measured& measured);

// The machine, the ffmpeg tool and the plug-in, as lines before the table.
void printSetting(const Options& options);
// The machine's load average: figures taken on a busy machine are worth less.
void printLoad(const char* when);

// The table: one line a movie. amount is what was decoded ("500 frames"); a rate is that amount
// per second of wall time (plug-in or ffmpeg), the ratio is plug-in / ffmpeg.
void printTableHeader(const char* rateName);
void printTableRow(const std::string& movie, const std::string& amount, double pluginRate, double ffmpegRate,
                   const Medians& plugin, const Medians& ffmpeg);

// The whole program: reads the options, prints the setting, makes the movies that are not in the
// cache yet, then benchmarks each under one table. The exit status is 0 when every movie was
// decoded alike by both sides, 2 after a bad option.
template <typename Movie>
int benchmarkMain(int argc, char** argv, const char* name, std::vector<Movie> (*moviesFor)(bool quick),
                  const char* rateName, bool (*benchmark)(const Options&, const Movie&, const std::string& path)) {
  Options options;
  if (!parseOptions(argc, argv, name, options)) return 2;
  const std::vector<Movie> movies = moviesFor(options.quick);
  printSetting(options);
  std::vector<const Movie*> chosen;
  std::vector<std::string> paths;
  for (const Movie& movie : movies) {
    if (movie.label.find(options.only) == std::string::npos) continue;
    chosen.push_back(&movie);
    paths.push_back(cachedMovie(options, movie.fileName, movie.makeArgs));
    if (paths.back().empty()) return 1;
  }
  printTableHeader(rateName);
  bool allGood = !chosen.empty();
  for (size_t i = 0; i < chosen.size(); ++i) allGood = benchmark(options, *chosen[i], paths[i]) && allGood;
  printLoad("after");
  return allGood ? 0 : 1;
}

}  // namespace orva::bench
