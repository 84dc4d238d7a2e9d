/*
 * Runs a converter over a list of blocks and collects what the test needs to judge it: the result
 * codes, the output and the behaviour at the output's edge and after the end. The setup steps go
 * in a fixed order and stop at the first real error, so a failed run leaves the later fields at
 * their defaults. The feeder hands over blocks from inside the fill call, one per request. The PCM
 * that comes out can then be turned into samples and measured against ffmpeg's decode of the same
 * track, allowing for a time shift.
 */
#include "sound_harness.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/movie/sound_description_extensions.h"
#include "platform/runtime/memory.h"

namespace orva::test {

namespace pf = orva::platform;
namespace layout = pf::formats::sound_layout;

BlockFeeder::BlockFeeder(std::vector<SoundBlock> blocks, const pf::SoundBufferRecord& source, int32_t extendedFlags)
    : blocks_(std::move(blocks)) {
  // Starting at 1 keeps the buffer non-empty, so it has a real address even when there are no
  // blocks or only empty ones.
  size_t largest = 1;
  for (const SoundBlock& block : blocks_) largest = std::max(largest, block.bytes.size());
  buffer_.resize(largest);
  record_.sound = source;
  // fill hands out only the address of the sound part; this flag marks the record as an extended
  // one.
  record_.sound.flags = pf::kSoundBufferExtended;
  record_.extendedFlags = extendedFlags;
}

// Returns 1 with a block in the record, or 0 once the blocks are used up. Requests after the end
// are legal and counted, and clear the record so that nothing of the last block can be read again.
uint8_t BlockFeeder::fill(pf::SoundBufferRecord** record, void* user) {
  auto* self = static_cast<BlockFeeder*>(user);
  *record = &self->record_.sound;
  if (self->next_ >= self->blocks_.size()) {
    ++self->callsAfterEnd_;
    self->record_.sound.buffer = nullptr;
    self->record_.sound.sampleCount = 0;
    self->record_.bufferSize = 0;
    self->record_.packetCount = 0;
    self->record_.packetSizes = nullptr;
    return 0;
  }
  const SoundBlock& block = self->blocks_[self->next_++];
  // The previous block's bytes are overwritten: a converter that kept a pointer into them fails.
  std::memset(self->buffer_.data(), 0x5A, self->buffer_.size());
  std::memcpy(self->buffer_.data(), block.bytes.data(), block.bytes.size());
  self->record_.packetCount = int32_t(block.packetSizes.size());
  // Points into blocks_, which does not change after construction, so the sizes stay valid while
  // the bytes are overwritten.
  self->record_.packetSizes = block.packetSizes.empty() ? nullptr : block.packetSizes.data();
  self->record_.sound.buffer = self->buffer_.data();
  // A block without packet sizes gives 0 here and null sizes above; its length is then carried by
  // bufferSize alone.
  self->record_.sound.sampleCount = int32_t(block.packetSizes.size());
  self->record_.bufferSize = int32_t(block.bytes.size());
  return 1;
}

pf::SoundBufferRecord sourceRecordOf(const std::vector<uint8_t>& hostDescription) {
  pf::SoundBufferRecord record;
  record.format = pf::formats::sound_layout::readHost<pf::FourCC>(hostDescription.data() + layout::kFormat);
  record.channels = pf::formats::sound_layout::readHost<int16_t>(hostDescription.data() + layout::kChannels);
  record.sampleSize = pf::formats::sound_layout::readHost<int16_t>(hostDescription.data() + layout::kSampleSize);
  record.sampleRate =
      pf::formats::sound_layout::readHost<pf::UnsignedFixed>(hostDescription.data() + layout::kSampleRate);
  return record;
}

pf::SoundBufferRecord pcmRecord(pf::FourCC format, int16_t channels, int16_t bits, int rate) {
  pf::SoundBufferRecord record;
  record.format = format;
  record.channels = channels;
  record.sampleSize = bits;
  // 16.16 fixed point: 44100 becomes 0xAC440000. The cast comes first because that shift would
  // overflow a signed 32-bit int.
  record.sampleRate = pf::UnsignedFixed(rate) << 16;
  return record;
}

namespace {

struct ConverterCloser {
  void operator()(pf::SoundConverter* converter) const { pf::closeSoundConverter(converter); }
};

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xA5;

// The "wave" step of the decoder: copy the extension, hand a copy of its bytes to the converter.
pf::OSErr applyWave(pf::SoundConverter* converter, const std::vector<uint8_t>& hostDescription) {
  pf::Handle description = pf::newHandle(int32_t(hostDescription.size()));
  std::memcpy(*description, hostDescription.data(), hostDescription.size());
  pf::Handle extension = pf::newHandle(0);
  // 1 stands for "no extension" and is kept unless the copy succeeds and the converter gives its
  // own answer.
  pf::OSErr result = 1;
  if (pf::copySoundDescriptionExtension(description, &extension, pf::fourCC("wave")) == pf::err::noErr) {
    // This copy dies on return, so a converter that keeps a pointer to the bytes instead of what
    // they say is left with freed memory.
    std::vector<uint8_t> block(*extension, *extension + pf::handleSize(extension));
    const pf::SoundInfoBytes wave{block.data(), block.size()};
    result = pf::setSoundConverterInfo(converter, pf::kSoundInfoWave, &wave);
  }
  pf::disposeHandle(extension);
  pf::disposeHandle(description);
  return result;
}

}  // namespace

DecodeRun decodeBlocks(const pf::SoundBufferRecord& source, const std::vector<uint8_t>* hostDescription,
                       const std::vector<SoundBlock>& blocks, uint32_t capacity,
                       const pf::formats::SoundPacketGeometry* geometry, int32_t blockBytes) {
  DecodeRun run;
  pf::SoundBufferRecord target;
  target.format = pf::fourCC("sowt");
  target.channels = source.channels;
  target.sampleSize = 16;
  // 44100 in 16.16 fixed point.
  target.sampleRate = 0xAC440000;
  pf::SoundConverter* raw = nullptr;
  run.open = pf::openSoundConverter(&source, &target, &raw);
  if (run.open) return run;
  // Takes ownership only after a successful open; from here on each early return closes the
  // converter.
  std::unique_ptr<pf::SoundConverter, ConverterCloser> converter(raw);
  // The value 1 travels in the pointer argument itself, not in memory it points to.
  pf::setSoundConverterInfo(converter.get(), pf::kSoundInfoVariableBitRate, reinterpret_cast<const void*>(1));
  if (geometry) pf::setSoundConverterInfo(converter.get(), pf::kSoundInfoSourceGeometry, geometry);
  if (hostDescription) {
    run.wave = applyWave(converter.get(), *hostDescription);
    // A missing extension and a converter that does not know this selector are both acceptable;
    // other errors end the run.
    if (run.wave != pf::err::noErr && run.wave != pf::err::unknownInfo && run.wave != 1) return run;
  }
  int32_t inputFrames = 0, inputBytes = 0;
  run.sizes =
      pf::soundConverterBufferSizes(converter.get(), blockBytes, &inputFrames, &inputBytes, &run.outputBytesAnswer);
  if (run.sizes) return run;
  run.begin = pf::beginSoundConversion(converter.get());
  if (run.begin) return run;

  BlockFeeder feeder(blocks, source, pf::kExtendedFlagsDecoder);
  // The converter is told only capacity, so the last 64 bytes must keep their pattern. They are
  // not refilled between fills: damage done once stays visible.
  std::vector<uint8_t> output(capacity + kGuardBytes, kGuardByte);
  // The bound ends the loop for a converter that never clears the flag.
  for (int guard = 0; guard < 10'000'000; ++guard) {
    FillResult result;
    const pf::OSErr e = pf::fillSoundConverterBuffer(converter.get(), &BlockFeeder::fill, &feeder, output.data(),
                                                     capacity, &result.bytes, &result.frames, &result.flags);
    // Checked before the error code, so a fill that fails is also tested for writing too far.
    for (size_t i = capacity; i < output.size(); ++i)
      if (output[i] != kGuardByte) run.guardIntact = false;
    if (e) {
      run.fill = e;
      return run;
    }
    // The sign is tested before the cast; a bad count must stop here because the insert below uses
    // it as a range in output.
    if (result.bytes < 0 || uint32_t(result.bytes) > capacity) {
      run.neverPastCapacity = false;
      return run;
    }
    run.fills.push_back(result);
    run.output.insert(run.output.end(), output.begin(), output.begin() + result.bytes);
    if ((result.flags & pf::kSoundOutputMore) == 0) break;
  }
  // One more request after the end shows whether the converter stays quiet; its counts are kept
  // apart from fills and its bytes are not added to the output.
  pf::fillSoundConverterBuffer(converter.get(), &BlockFeeder::fill, &feeder, output.data(), capacity,
                               &run.afterLast.bytes, &run.afterLast.frames, &run.afterLast.flags);
  return run;
}

bool ffmpegDecode(const std::string& path, int channels, std::vector<int16_t>& pcm) {
  // Every decoded sample, edit lists ignored: the converter knows nothing of edits.
  const std::string command = "ffmpeg -nostdin -v error -ignore_editlist 1 -i '" + path +
                              "' -vn -map 0:a:0 -f s16le -ar 44100 -ac " + std::to_string(channels) + " -";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return false;
  pcm.clear();
  int16_t chunk[8192];
  size_t got;
  while ((got = fread(chunk, sizeof(int16_t), 8192, pipe.get())) > 0) pcm.insert(pcm.end(), chunk, chunk + got);
  // release() keeps the deleter from closing the pipe a second time, and closing it here gives the
  // exit status. A decode that fails midway is thus rejected even if samples arrived.
  return pclose(pipe.release()) == 0 && !pcm.empty();
}

std::vector<int16_t> asSamples(const std::vector<uint8_t>& bytes) {
  // An odd last byte is dropped: 5 bytes give 2 samples.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

Agreement compareSound(const std::vector<int16_t>& reference, const std::vector<int16_t>& ours, int channels,
                       int maxLag) {
  Agreement agreement;
  // Needs equal lengths too; the lag then stays 0.
  agreement.identical = reference == ours;
  if (agreement.identical) {
    agreement.snrDb = INFINITY;
    return agreement;
  }
  const auto frames = [&](const std::vector<int16_t>& v) { return ptrdiff_t(v.size()) / channels; };
  // The lag with the largest correlation over a window near the start.
  const ptrdiff_t window = std::min<ptrdiff_t>(16384, std::min(frames(reference), frames(ours)) - maxLag);
  double best = -INFINITY;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double sum = 0;
    for (ptrdiff_t i = maxLag; i < window; ++i)
      for (int c = 0; c < channels; ++c)
        sum += double(reference[size_t(i * channels + c)]) * ours[size_t((i + lag) * channels + c)];
    if (sum > best) {
      best = sum;
      agreement.lagFrames = lag;
    }
  }
  double signal = 0, noise = 0;
  // The ratio covers the whole overlap, not just the window used to find the lag.
  for (ptrdiff_t i = 0; i < frames(reference); ++i) {
    const ptrdiff_t j = i + agreement.lagFrames;
    if (j < 0 || j >= frames(ours)) continue;
    for (int c = 0; c < channels; ++c) {
      const double r = reference[size_t(i * channels + c)];
      const double d = r - ours[size_t(j * channels + c)];
      signal += r * r;
      noise += d * d;
    }
  }
  // Signal 1000000 against noise 100 gives 40 dB. Noise 0 is possible without identical being set,
  // when the two differ only in length or by a shift.
  agreement.snrDb = noise == 0 ? INFINITY : 10 * std::log10(signal / noise);
  return agreement;
}

}  // namespace orva::test
