/*
 * Makes synthetic RGB pictures, runs them through the platform's compression sequence calls, and
 * then examines the output with code that does not use those calls. The pictures are written into
 * an offscreen, compressed one at a time and kept as byte copies in a run, so the results outlive
 * the sequence that made them. From there a run can be parsed for its description, decoded by
 * libavcodec, or laid out as a movie file. The sequence must begin before the first frame and end
 * once; failed platform calls become test expectations, while the parsers return an empty
 * optional.
 */
#include "compression_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "crafted_movie.h"
#include "platform/runtime/ffmpeg_owners.h"
#include "platform/runtime/memory.h"
#include "platform/video/image_compression.h"
#include "platform/video/offscreen.h"
#include "platform/video/regions.h"
#include "video_test_support.h"

namespace orva::test::video {
namespace {

namespace pf = platform;

// Big-endian reads that stop at the end and remember it.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint32_t read(int width) {
    uint32_t value = 0;
    // Past the end each missing byte counts as zero and clears ok_, so callers can read a whole
    // group of fields and check once. Bytes 01 02 read with width 2 give 258.
    for (int i = 0; i < width; ++i) value = (value << 8) | (at_ < bytes_.size() ? bytes_[at_++] : (ok_ = false, 0));
    return value;
  }
  std::span<const uint8_t> take(size_t count) {
    // Comparing with what is left avoids overflow in at_ + count, and at_ never passes the size,
    // so the subtraction cannot wrap. A refused take leaves the position where it was.
    if (count > bytes_.size() - at_) {
      ok_ = false;
      return {};
    }
    at_ += count;
    return bytes_.subspan(at_ - count, count);
  }
  // An MPEG-4 systems descriptor: its tag must be wanted; the payload.
  std::span<const uint8_t> descriptor(uint8_t wanted) {
    const uint32_t tag = read(1);
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
      const uint32_t byte = read(1);
      // Seven bits of length per byte, the high bit meaning another follows, four bytes at the
      // longest: 81 00 gives 1 * 128 + 0 = 128.
      length = (length << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) break;
    }
    // A wrong tag only clears ok_; the payload is still consumed and returned, so the caller has
    // to check ok() before trusting the fields.
    if (tag != wanted) ok_ = false;
    return take(length);
  }
  size_t position() const { return at_; }
  bool ok() const { return ok_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Grain from a hash of the pixel and the picture: the same for a given picture every run.
int grain(int x, int y, int index) {
  // Unsigned arithmetic makes the wrap-around of these products well defined.
  uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(index) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // The remainder is 0 to 12, so the grain lies between -6 and 6.
  return int(h % 13) - 6;
}

}  // namespace

std::vector<uint8_t> naturalPictureRgb(int index, int width, int height) {
  constexpr double kTurn = 6.283185307179586;
  // Colours change over tens of pixels whatever the picture's size, as a scene seen through a
  // lens does; only the grain changes from one pixel to the next. Things move by a share of the
  // picture per frame, as the same scene filmed smaller would.
  constexpr double kShortestPeriod = 64;
  // A picture narrower than 64 shows only part of a wave: at width 32 the red gradient covers half
  // a period.
  const double periodX = std::max<double>(width, kShortestPeriod);
  const double periodY = std::max<double>(height, kShortestPeriod);
  // One unit per picture when the longer side is 320, two when it is 640.
  const double step = index * std::max(width, height) / 320.0;
  // The spot wraps to the left edge: at width 320, picture 110 has step 110, and 330 becomes 10.
  // The lower bound of 1 keeps the divisor from being zero.
  const double spotX = std::fmod(step * 3.0, std::max(width, 1));
  const double spotY = height / 2.0 + height / 4.0 * std::sin(index * 0.1);
  const double spread = std::max(std::max(width, height) / 6.0, 8.0);
  std::vector<uint8_t> picture(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double distance = ((x - spotX) * (x - spotX) + (y - spotY) * (y - spotY)) / (spread * spread);
      const double spot = 70 * std::exp(-distance);
      const double red = 110 + 80 * std::sin(kTurn * (x + 2 * step) / periodX) + spot;
      const double green = 110 + 70 * std::cos(kTurn * (y + step) / periodY) + spot / 2;
      const double blue = 100 + 60 * std::sin(kTurn * (x + y + 3 * step) / (periodX + periodY)) - spot / 2;
      // One value serves all three channels, so the grain changes brightness rather than hue.
      const int noise = grain(x, y, index);
      uint8_t* pixel = &picture[(size_t(y) * width + x) * 3];
      // Clamping comes before narrowing because the sums can leave the byte range: red can
      // approach 110 + 80 + 70 = 260 before grain, and a wrapped value would show as a dark dot.
      pixel[0] = uint8_t(std::clamp(int(red) + noise, 0, 255));
      pixel[1] = uint8_t(std::clamp(int(green) + noise, 0, 255));
      pixel[2] = uint8_t(std::clamp(int(blue) + noise, 0, 255));
    }
  }
  return picture;
}

int32_t dataRateFor(int width, int height, double factor, double frameRate) {
  // Adding 15 before dividing rounds up to whole blocks: 100x50 is 7 * 4 blocks, 7168 pixels. With
  // factor 0.5 at 30 pictures per second that gives 13440 bytes per second, 0.125 turning bits
  // into bytes.
  const int32_t pixels = ((width + 15) / 16) * ((height + 15) / 16) * 256;
  return int32_t(pixels * factor * frameRate * 0.125);
}

CompressionSetup::CompressionSetup(int pictureWidth, int pictureHeight) : width(pictureWidth), height(pictureHeight) {
  pf::setRect(&bounds, 0, 0, int16_t(width), int16_t(height));
  EXPECT_EQ(pf::newOffscreen(&offscreen, 24, &bounds, nullptr, nullptr, 0), pf::err::noErr);
  pixMap = pf::offscreenPixMap(offscreen);
  EXPECT_TRUE(pf::lockPixels(pixMap));
  // Asked with the same codec and spatial quality that begin() uses, so the limit applies to the
  // frames compressed later.
  EXPECT_EQ(pf::maxCompressionSize(pixMap, &bounds, 0, 1023, pf::kCodecMpeg4Video, 0, &maxCompressionSize),
            pf::err::noErr);
  // The spare room lets a frame somewhat over the reported maximum fail the size expectation
  // instead of overrunning the buffer.
  frameData.resize(size_t(maxCompressionSize) * 4);
  description = pf::newHandle(4);
}

CompressionSetup::~CompressionSetup() {
  // The sequence goes first, since it was begun with the description handle and the offscreen's
  // pixels. A null sequence was never begun or has already been ended.
  if (sequence) pf::cdSequenceEnd(sequence);
  pf::disposeHandle(description);
  pf::disposeOffscreen(offscreen);
}

pf::OSErr CompressionSetup::begin() {
  return pf::compressSequenceBegin(&sequence, pixMap, nullptr, &bounds, &bounds, 24, pf::kCodecMpeg4Video, 0, 1023, 512,
                                   12, nullptr, 64, description);
}

pf::OSErr CompressionSetup::compress(std::span<const uint8_t> picture, int32_t& size, uint8_t& similarity) {
  uint8_t* base = pf::pixBaseAddr(pixMap);
  // Rows are copied singly because the offscreen's stride may be larger than width * 3. The
  // picture must hold width * height * 3 bytes.
  for (int y = 0; y < height; ++y)
    std::copy_n(&picture[size_t(y) * width * 3], size_t(width) * 3, base + ptrdiff_t(y) * pixMap->rowBytes);
  return pf::compressSequenceFrame(sequence, pixMap, &bounds, 64, frameData.data(), &size, &similarity, nullptr);
}

std::vector<uint8_t> CompressionSetup::descriptionBytes() const {
  return {*description, *description + pf::handleSize(description)};
}

CompressedRun compressPictures(int width, int height, int count, int32_t dataRate, int32_t frameDurationMs,
                               const RgbPictureMaker& makePicture) {
  CompressedRun run;
  CompressionSetup setup(width, height);
  run.maxCompressionSize = setup.maxCompressionSize;
  EXPECT_EQ(setup.begin(), pf::err::noErr);
  if (setup.sequence == nullptr) return run;
  run.descriptionAtBegin = setup.descriptionBytes();
  EXPECT_EQ(pf::getCSequenceDataRateParams(setup.sequence, &run.paramsAtBegin), pf::err::noErr);
  if (dataRate != 0) {
    const pf::DataRateParams params{dataRate, 0, frameDurationMs, 12, 0, 0};
    EXPECT_EQ(pf::setCSequenceDataRateParams(setup.sequence, &params), pf::err::noErr);
  }
  for (int index = 0; index < count; ++index) {
    // Starting values that show up if the call leaves them alone: -1 fails the size check below.
    int32_t size = -1;
    uint8_t similarity = 77;
    const pf::OSErr result = setup.compress(makePicture(index, width, height), size, similarity);
    EXPECT_EQ(result, pf::err::noErr) << "frame " << index;
    if (result != pf::err::noErr) break;
    EXPECT_GT(size, 0) << "frame " << index;
    EXPECT_LE(size, run.maxCompressionSize) << "frame " << index;
    // The expectations above do not stop the run, so the size is clamped to keep the span inside
    // the buffer; -1 becomes an empty frame.
    const auto bytes = std::span(setup.frameData).first(size_t(std::clamp(size, 0, run.maxCompressionSize)));
    run.frames.push_back({std::vector<uint8_t>(bytes.begin(), bytes.end()), similarity});
  }
  EXPECT_EQ(pf::cdSequenceEnd(setup.sequence), pf::err::noErr);
  // Cleared so that the destructor does not end the sequence a second time.
  setup.sequence = nullptr;
  run.description = setup.descriptionBytes();
  return run;
}

std::optional<StoredMpeg4Description> readStoredMpeg4Description(std::span<const uint8_t> bytes) {
  StoredMpeg4Description d;
  Reader r(bytes);
  d.size = r.read(4);
  d.format = r.read(4);
  r.take(6);
  d.dataReferenceIndex = uint16_t(r.read(2));
  r.take(8);  // version, revision, vendor
  d.temporalQuality = int32_t(r.read(4));
  d.spatialQuality = int32_t(r.read(4));
  d.width = int(r.read(2));
  d.height = int(r.read(2));
  d.horizontalResolution = r.read(4);
  r.take(8);  // vertical resolution, data size
  d.frameCount = uint16_t(r.read(2));
  const auto name = r.take(32);
  // The 32-byte field starts with a length byte, leaving at most 31 characters; a larger length
  // leaves the name empty.
  if (!name.empty() && name[0] < 32) d.compressorName.assign(name.begin() + 1, name.begin() + 1 + name[0]);
  d.depth = int16_t(r.read(2));
  d.colorTableId = int16_t(r.read(2));
  // One check covers all the fixed fields, 86 bytes together. The stored size must also match the
  // whole input, so trailing bytes are refused.
  if (!r.ok() || d.size != bytes.size()) return std::nullopt;
  // Extension atoms until the 'esds'.
  while (r.ok() && r.position() < bytes.size()) {
    const uint32_t atomSize = r.read(4);
    const uint32_t type = r.read(4);
    // A size below 8 takes no payload, yet the 8 header bytes are already consumed, so the loop
    // still advances.
    const auto payload = r.take(atomSize >= 8 ? atomSize - 8 : 0);
    if (type != platform::fourCC("esds")) continue;
    Reader esds(payload);
    if (esds.read(4) != 0) return std::nullopt;  // version and flags
    Reader es(esds.descriptor(0x03));
    es.read(2);                                // ES_ID
    if (es.read(1) != 0) return std::nullopt;  // no dependence, URL or OCR stream
    Reader config(es.descriptor(0x04));
    d.objectType = uint8_t(config.read(1));
    // The stream type is the upper six bits: 0x11 gives 4.
    d.streamType = uint8_t(config.read(1) >> 2);
    d.bufferSize = config.read(3);
    d.maxBitRate = config.read(4);
    d.averageBitRate = config.read(4);
    const auto info = config.descriptor(0x05);
    d.decoderSpecificInfo.assign(info.begin(), info.end());
    Reader sl(es.descriptor(0x06));
    d.slPredefined = uint8_t(sl.read(1));
    // Each nested reader is bounded by its parent's payload and keeps its own flag, so all four
    // are checked. An atom overrunning the input needs no check of r: its payload is empty and
    // esds fails.
    if (!esds.ok() || !es.ok() || !config.ok() || !sl.ok()) return std::nullopt;
    return d;
  }
  return std::nullopt;
}

std::optional<bool> isIntraVop(std::span<const uint8_t> frame) {
  // The bound keeps the byte after the four-byte start code readable. Its top two bits are the
  // coding type, zero for intra: 0x10 is intra, 0x50 is not.
  for (size_t i = 0; i + 4 < frame.size(); ++i) {
    if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0xB6)
      return (frame[i + 4] >> 6) == 0;
  }
  return std::nullopt;
}

std::vector<std::vector<uint8_t>> decodeFrames(std::span<const uint8_t> decoderSpecificInfo,
                                               const std::vector<CompressedFrame>& frames, int width, int height) {
  std::vector<std::vector<uint8_t>> pictures;
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  platform::CodecContextOwner context(avcodec_alloc_context3(decoder));
  // libavcodec frees extradata with its own allocator, so it must be allocated by it, and it needs
  // zeroed padding after the data.
  context->extradata = static_cast<uint8_t*>(av_mallocz(decoderSpecificInfo.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(context->extradata, decoderSpecificInfo.data(), decoderSpecificInfo.size());
  context->extradata_size = int(decoderSpecificInfo.size());
  // Frame threading would delay pictures, and the loop below expects each packet's picture at
  // once.
  context->thread_count = 1;
  if (avcodec_open2(context.get(), decoder, nullptr) < 0) return pictures;
  platform::PacketOwner packet(av_packet_alloc());
  platform::FrameOwner frame(av_frame_alloc());
  platform::ScaleContextOwner toRgb;
  for (const CompressedFrame& compressed : frames) {
    std::vector<uint8_t> padded(compressed.bytes);
    // The decoder may read past the packet's end, so zeroed padding follows; packet->size leaves
    // it out.
    padded.resize(compressed.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    packet->data = padded.data();
    packet->size = int(compressed.bytes.size());
    std::vector<uint8_t> picture;
    if (avcodec_send_packet(context.get(), packet.get()) == 0 &&
        avcodec_receive_frame(context.get(), frame.get()) == 0 && frame->width == width && frame->height == height) {
      // The call reuses or frees the context it is given, so the owner releases it first and then
      // takes whatever comes back.
      toRgb.reset(sws_getCachedContext(toRgb.release(), width, height, AVPixelFormat(frame->format), width, height,
                                       AV_PIX_FMT_RGB24, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                       nullptr, nullptr));
      // The 64 spare bytes absorb vector writes past the last row and are cut off after scaling.
      picture.resize(size_t(width) * height * 3 + 64);
      uint8_t* planes[1] = {picture.data()};
      const int strides[1] = {width * 3};
      sws_scale(toRgb.get(), frame->data, frame->linesize, 0, height, planes, strides);
      picture.resize(size_t(width) * height * 3);
    }
    // Added even when empty, so picture i still belongs to frame i.
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

void writeCompressedMovie(const std::string& path, const CompressedRun& run, int width, int height,
                          uint32_t frameDuration) {
  CraftedTrack crafted;
  // Track dimensions are 16.16 fixed point: 320 is stored as 20971520.
  crafted.width = width << 16;
  crafted.height = height << 16;
  crafted.mediaDuration = uint64_t(frameDuration) * run.frames.size();
  auto& table = crafted.samples;
  table.descriptions.push_back({platform::fourCC("mp4v"), 1, run.description});
  table.timeToSample = {{uint32_t(run.frames.size()), frameDuration}};
  // From chunk 1 on, every chunk holds all the samples under description 1, so the single offset
  // below is enough. Samples are then found by adding up sizes, which requires mediaData to keep
  // the frames' order.
  table.sampleToChunk = {{1, uint32_t(run.frames.size()), 1}};
  table.sampleCount = uint32_t(run.frames.size());
  table.chunkOffsets = {kCraftedMediaDataOffset};
  table.hasSyncTable = true;
  std::vector<uint8_t> mediaData;
  for (size_t i = 0; i < run.frames.size(); ++i) {
    table.sampleSizes.push_back(uint32_t(run.frames[i].bytes.size()));
    // Similarity 0 marks a key frame, and sample numbers start at 1, so frame 0 is listed as 1.
    if (run.frames[i].similarity == 0) table.syncSamples.push_back(uint32_t(i + 1));
    mediaData.insert(mediaData.end(), run.frames[i].bytes.begin(), run.frames[i].bytes.end());
  }
  CraftedMovie movie;
  movie.duration = crafted.mediaDuration;
  // This copies the track, so its tables have to be complete by now.
  movie.tracks = {crafted};
  const auto file = movieFile(movieAtom(movie), mediaData);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

}  // namespace orva::test::video
