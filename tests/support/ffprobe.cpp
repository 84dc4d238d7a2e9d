/*
 * Runs ffprobe and ffmpeg through the shell and turns their standard output into fields, bytes or
 * samples. The probe functions quote the path, let runCommand collect the text and split its flat
 * lines into ProbeFields; the decode functions take the output as raw bytes. None of them asks for
 * the exit status, so a failed tool shows only as empty or short results.
 */
#include "ffprobe.h"

#include <sys/wait.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace orva::test {
namespace {

// Parses "section.index.key=value" lines into one ProbeFields per index.
std::vector<ProbeFields> parseFlat(const std::string& output, const std::string& section) {
  std::vector<ProbeFields> items;
  std::istringstream lines(output);
  std::string line;
  const std::string prefix = section + ".";
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    // With section packets.packet, the line packets.packet.3.pts_time="0.120" gives index 3, key
    // pts_time and value 0.120. Deeper names stay whole in the key, such as tags.language.
    const size_t indexEnd = line.find('.', prefix.size());
    const size_t equals = line.find('=');
    // A first dot that comes after the equals sign belongs to the value, so such a line has no
    // index.
    if (indexEnd == std::string::npos || equals == std::string::npos || equals < indexEnd) continue;
    const size_t index = std::stoul(line.substr(prefix.size(), indexEnd - prefix.size()));
    std::string key = line.substr(indexEnd + 1, equals - indexEnd - 1);
    std::string value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // An item's position is the index ffprobe printed; skipped indexes become items without
    // fields.
    if (items.size() <= index) items.resize(index + 1);
    items[index].fields[key] = value;
  }
  return items;
}

}  // namespace

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string runCommand(const std::string& command, int* exitStatus) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (exitStatus) *exitStatus = -1;
    return output;
  }
  // Blocks are appended by length, so the zero bytes in raw pictures and sound survive.
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  if (exitStatus) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

std::string ProbeFields::text(const std::string& key) const {
  const auto it = fields.find(key);
  return it == fields.end() ? std::string() : it->second;
}

double ProbeFields::number(const std::string& key) const {
  const std::string value = text(key);
  if (value.empty()) return std::nan("");
  char* end = nullptr;
  const double parsed = std::strtod(value.c_str(), &end);
  // The whole value must parse: N/A and 30000/1001 both give NaN, while integer reads 30000 from
  // the latter.
  return end && *end == '\0' ? parsed : std::nan("");
}

long long ProbeFields::integer(const std::string& key) const { return std::atoll(text(key).c_str()); }

std::vector<ProbeFields> probeStreams(const std::string& path) {
  return parseFlat(runCommand("ffprobe -v error -show_streams -of flat " + shellQuote(path)), "streams.stream");
}

ProbeFields probeFormat(const std::string& path) {
  const std::string output = runCommand("ffprobe -v error -show_format -of flat " + shellQuote(path));
  ProbeFields format;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // The format section carries no index, so parseFlat does not fit; the 7 below is the length of
    // this prefix.
    if (line.rfind("format.", 0) != 0) continue;
    const size_t equals = line.find('=');
    std::string value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    format.fields[line.substr(7, equals - 7)] = value;
  }
  return format;
}

std::vector<ProbeFields> probePackets(const std::string& path, const std::string& stream) {
  return parseFlat(
      runCommand("ffprobe -v error -select_streams " + stream + " -show_packets -of flat " + shellQuote(path)),
      "packets.packet");
}

std::vector<ProbeFields> probeFrames(const std::string& path, const std::string& stream) {
  return parseFlat(
      runCommand("ffprobe -v error -select_streams " + stream +
                 " -show_frames -show_entries frame=best_effort_timestamp_time,pts_time,pkt_dts_time -of flat " +
                 shellQuote(path)),
      "frames.frame");
}

std::vector<uint8_t> ffmpegDecode(const std::string& path, const std::string& outputOptions) {
  const std::string output = runCommand("ffmpeg -nostdin -v error -i " + shellQuote(path) + " " + outputOptions + " -");
  return std::vector<uint8_t>(output.begin(), output.end());
}

std::vector<int16_t> ffmpegSound(const std::string& path, int channels, const std::string& inputOptions) {
  // inputOptions is joined directly to -vn, so a non-empty one must end in a space.
  const std::vector<uint8_t> bytes = ffmpegDecode(
      path, inputOptions + "-vn -map 0:a:0 -f s16le -acodec pcm_s16le -ar 44100 -ac " + std::to_string(channels));
  // An odd last byte is dropped. Copying s16le bytes unchanged relies on a little-endian host.
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace orva::test
