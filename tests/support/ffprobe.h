// The independent oracle: the ffprobe and ffmpeg tools, run from tests, their output parsed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orva::test {

// Runs a shell command and returns its standard output; exitStatus receives its status.
std::string runCommand(const std::string& command, int* exitStatus = nullptr);
std::string shellQuote(const std::string& text);

// One section of ffprobe's flat output: key -> value (quotes removed).
struct ProbeFields {
  std::map<std::string, std::string> fields;
  std::string text(const std::string& key) const;
  double number(const std::string& key) const;      // NaN when absent or not a number
  long long integer(const std::string& key) const;  // 0 when absent
};

std::vector<ProbeFields> probeStreams(const std::string& path);
ProbeFields probeFormat(const std::string& path);
// Packets of one stream, in file order; stream is an index or a specifier such as "v:0".
std::vector<ProbeFields> probePackets(const std::string& path, const std::string& stream);
inline std::vector<ProbeFields> probePackets(const std::string& path, int streamIndex) {
  return probePackets(path, std::to_string(streamIndex));
}
// Frames of one stream as ffmpeg's decoder gives them (best_effort_timestamp_time etc.).
std::vector<ProbeFields> probeFrames(const std::string& path, const std::string& stream);

// ffmpeg's own decode of path to raw bytes: extra are the output options (e.g. "-f rawvideo
// -pix_fmt rgb24" or "-vn -f s16le -ar 44100 -ac 2").
std::vector<uint8_t> ffmpegDecode(const std::string& path, const std::string& outputOptions);
// ffmpeg's decode of the first sound track as 16-bit PCM at 44100 Hz with that many channels;
// inputOptions come before the output's (e.g. a filter).
std::vector<int16_t> ffmpegSound(const std::string& path, int channels, const std::string& inputOptions = "");

}  // namespace orva::test
