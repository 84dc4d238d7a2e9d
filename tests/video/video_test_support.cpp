/*
 * Supplies both sides of a decoding comparison: encoded tracks to feed the picture decoder, and
 * the pictures it should give. One path paints synthetic pictures, runs them through a libavcodec
 * encoder, builds QuickTime sample descriptions byte by byte and stores both in a MemoryTrack. The
 * other opens a track of a real movie, or writes one sample into a movie of its own, and takes
 * ffmpeg's decode of the file as reference. Both paths meet in tightly packed blue, green, red
 * pictures, which drawnPicture fetches from the decoder and psnr compares. Codec configuration and
 * packets must be converted together, since the configuration tells the decoder how the packets
 * are framed.
 */
#include "video_test_support.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fstream>

#include "atom_builder.h"
#include "crafted_movie.h"
#include "ffprobe.h"
#include "platform/runtime/client_layer.h"

namespace orva::test::video {
namespace {

// The platform's start silences FFmpeg's log, as it does in the plug-in.
[[maybe_unused]] const bool platformStarted = platform::startClientLayer(0) == platform::err::noErr;

// Throws rather than asserting because gtest's fatal assertions work only in functions returning
// void, while the helpers here return values. The exception ends the test that asked for the data.
void check(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(what);
}

// Start positions and lengths of the NAL units of an Annex B stream.
std::vector<std::span<const uint8_t>> nalUnits(std::span<const uint8_t> annexB) {
  // Each entry is the offset just past a 00 00 01 start code. The spans returned point into
  // annexB, so its bytes must outlive them.
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= annexB.size(); ++i) {
    if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) {
      starts.push_back(i + 3);
      // Together with the loop's own increment this steps over the whole three-byte start code.
      i += 2;
    }
  }
  std::vector<std::span<const uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // A unit runs up to the next start code, and the last one to the end of the stream. For 00 00
    // 00 01 67 42 00 00 00 01 68 the starts are 4 and 10; the first end is 10 - 3 = 7, and
    // dropping the zero at offset 6 leaves 67 42. Trimming loses no data, as a NAL unit never ends
    // in a zero byte.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : annexB.size();
    while (end > starts[k] && annexB[end - 1] == 0) --end;  // the zero byte of a 4-byte start code
    units.push_back(annexB.subspan(starts[k], end - starts[k]));
  }
  return units;
}

// Writes an MPEG-4 descriptor length, seven bits to a byte, with the high bit meaning that another
// byte follows. The long form spends four bytes even on small values: 200 becomes 80 80 81 48. It
// has room for lengths below 2 to the 28th; the short form stops at 127.
void appendLength(std::vector<uint8_t>& out, size_t length, bool longForm) {
  if (longForm) {
    out.push_back(uint8_t(0x80 | ((length >> 21) & 0x7F)));
    out.push_back(uint8_t(0x80 | ((length >> 14) & 0x7F)));
    out.push_back(uint8_t(0x80 | ((length >> 7) & 0x7F)));
    out.push_back(uint8_t(length & 0x7F));
  } else {
    check(length < 128, "descriptor too long for a one-byte length");
    out.push_back(uint8_t(length));
  }
}

// The body must be complete before the call, because its length is written ahead of it. Nested
// descriptors are therefore built from the innermost outwards.
std::vector<uint8_t> descriptor(uint8_t tag, std::span<const uint8_t> body, bool longForm) {
  std::vector<uint8_t> out{tag};
  appendLength(out, body.size(), longForm);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

// Paints a picture that depends only on its arguments, so a test can paint the source again
// instead of keeping it. Index shifts all three waves and the spot, which makes neighbouring
// pictures differ and lets a decoder that returns the wrong one be noticed.
std::vector<uint8_t> testPictureRgb(int index, int width, int height) {
  constexpr double kTurn = 6.283185307179586;
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  // A soft bright spot that moves with index: a change everywhere near it, but no hard edge that
  // chroma subsampling alone would blur below the bound.
  const double spotX = double((index * 5) % std::max(width, 1));
  const double spotY = height / 2.0;
  const double spread = std::max(width, height) / 6.0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double distance = ((x - spotX) * (x - spotX) + (y - spotY) * (y - spotY)) / (spread * spread);
      const double spot = 60 * std::exp(-distance);
      uint8_t* pixel = &rgb[(size_t(y) * width + x) * 3];
      // Wave and spot together stay between 30 and 250 here, so the clamp does not flatten the
      // peaks. The minimum period of 8 pixels keeps the wave gentle in very narrow pictures and
      // the divisor above zero.
      pixel[0] =
          uint8_t(std::clamp(110 + 80 * std::sin(kTurn * (x + 3 * index) / std::max(width, 8)) + spot, 0.0, 255.0));
      pixel[1] =
          uint8_t(std::clamp(110 + 80 * std::cos(kTurn * (y + 2 * index) / std::max(height, 8)) + spot, 0.0, 255.0));
      pixel[2] = uint8_t(std::clamp(
          110 + 70 * std::sin(kTurn * (x + y + 4 * index) / std::max(width + height, 8)) + spot, 0.0, 255.0));
    }
  }
  return rgb;
}

std::vector<uint8_t> solidPictureRgb(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = red;
    rgb[i + 1] = green;
    rgb[i + 2] = blue;
  }
  return rgb;
}

// Swaps the outer bytes of each pixel to get the order that drawnPicture and ffmpegPictures
// return, so the results can be compared byte for byte.
std::vector<uint8_t> testPictureBgr(int index, int width, int height) {
  std::vector<uint8_t> picture = testPictureRgb(index, width, height);
  for (size_t i = 0; i < picture.size(); i += 3) std::swap(picture[i], picture[i + 2]);
  return picture;
}

// Encodes count pictures, numbered from firstPicture, and returns the packets in the order the
// encoder emits them, which is decode order. Any refusal throws.
EncodedStream encodePictures(const std::string& encoderName, AVPixelFormat pixelFormat, int width, int height,
                             int count, const std::map<std::string, std::string>& options, bool globalHeader,
                             int firstPicture, const PictureMaker& makePicture) {
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName.c_str());
  check(encoder != nullptr, "no such encoder");
  std::unique_ptr<AVCodecContext, platform::CodecContextFree> context(avcodec_alloc_context3(encoder));
  context->width = width;
  context->height = height;
  context->pix_fmt = pixelFormat;
  context->time_base = AVRational{1, 25};
  context->framerate = AVRational{25, 1};
  // Asks the encoder to put its parameter sets in extradata instead of in the packets. Callers
  // that build an 'esds' or 'avcC' atom need them there.
  if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* dictionary = nullptr;
  for (const auto& [key, value] : options) av_dict_set(&dictionary, key.c_str(), value.c_str(), 0);
  // The call swaps the dictionary for one holding the options it did not use. That one is freed
  // before the result is checked, so a refusal does not leak it.
  const int opened = avcodec_open2(context.get(), encoder, &dictionary);
  av_dict_free(&dictionary);
  check(opened >= 0, "encoder refused its settings");

  platform::FrameOwner frame(av_frame_alloc());
  // Format and size have to be set first, since av_frame_get_buffer works out the planes from
  // them.
  frame->format = pixelFormat;
  frame->width = width;
  frame->height = height;
  check(av_frame_get_buffer(frame.get(), 0) >= 0, "no frame buffer");
  // Source and target sizes are equal, so only the pixel format changes.
  platform::ScaleContextOwner scaler(sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, pixelFormat,
                                                    SWS_BICUBIC, nullptr, nullptr, nullptr));
  check(scaler != nullptr, "no converter to the encoder's format");
  platform::PacketOwner packet(av_packet_alloc());
  EncodedStream stream;
  // Takes packets until the encoder has none ready, which may be none at all after a given picture
  // or several at once. The bytes are copied because the unref gives up the packet's own data.
  auto drain = [&] {
    while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
      EncodedPacket out;
      out.bytes.assign(packet->data, packet->data + packet->size);
      out.pts = packet->pts;
      out.dts = packet->dts;
      out.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      stream.packets.push_back(std::move(out));
      av_packet_unref(packet.get());
    }
  };
  for (int i = 0; i < count; ++i) {
    // The encoder may still hold a reference to the previous picture's buffer, for instance while
    // it reorders B-frames. This call then moves the frame to a buffer of its own; without it the
    // next picture would be painted over one not yet encoded.
    check(av_frame_make_writable(frame.get()) >= 0, "frame not writable");
    const std::vector<uint8_t> rgb = makePicture(firstPicture + i, width, height);
    const uint8_t* planes[1] = {rgb.data()};
    const int strides[1] = {width * 3};
    sws_scale(scaler.get(), planes, strides, 0, height, frame->data, frame->linesize);
    // Time stamps count from 0 whatever firstPicture is, in units of one picture.
    // MemoryTrack::addStream relies on this.
    frame->pts = i;
    check(avcodec_send_frame(context.get(), frame.get()) >= 0, "encoder refused a picture");
    drain();
  }
  // A null frame tells the encoder that the input has ended, so it releases the pictures it was
  // holding back. Without it the last packets of a delaying encoder would be missing.
  avcodec_send_frame(context.get(), nullptr);
  drain();
  if (context->extradata_size > 0) {
    stream.extradata.assign(context->extradata, context->extradata + context->extradata_size);
  }
  return stream;
}

// For codecs that need no extension atoms: the encoder keeps its configuration in the packets, and
// its extradata is not used.
MemoryTrack encodedTrack(const std::string& encoder, AVPixelFormat pixelFormat, FourCC format, int width, int height,
                         int count, const PictureMaker& makePicture, const std::map<std::string, std::string>& options,
                         int depth) {
  const EncodedStream stream =
      encodePictures(encoder, pixelFormat, width, height, count, options, false, 0, makePicture);
  MemoryTrack track;
  track.addStream(stream, track.addDescription(videoDescription(descriptionFields(format, width, height, depth))));
  return track;
}

// The 'avcC' record announces four-byte lengths, so each packet is rewritten from start codes to
// such lengths. Both steps come before addStream, which copies the packet bytes.
MemoryTrack h264Track(int width, int height, int count, const std::map<std::string, std::string>& options) {
  EncodedStream stream = encodePictures("libx264", AV_PIX_FMT_YUV420P, width, height, count, options, true);
  DescriptionFields fields = descriptionFields(platform::fourCC("avc1"), width, height);
  fields.extensions = atomBytes("avcC", avcConfigurationRecord(stream.extradata));
  for (EncodedPacket& packet : stream.packets) packet.bytes = lengthPrefixedNalUnits(packet.bytes);
  MemoryTrack track;
  track.addStream(stream, track.addDescription(videoDescription(fields)));
  return track;
}

// Uses the first sequence and first picture parameter set found and ignores further ones. The low
// five bits of a unit's first byte are its type: 0x67 gives 7, 0x68 gives 8.
std::vector<uint8_t> avcConfigurationRecord(std::span<const uint8_t> annexBHeaders) {
  std::span<const uint8_t> sps, pps;
  for (const auto unit : nalUnits(annexBHeaders)) {
    if (unit.empty()) continue;
    if ((unit[0] & 0x1F) == 7 && sps.empty()) sps = unit;
    if ((unit[0] & 0x1F) == 8 && pps.empty()) pps = unit;
  }
  // The record repeats bytes 1 to 3 of the sequence parameter set, hence the minimum of four
  // bytes.
  check(sps.size() >= 4 && !pps.empty(), "no parameter sets");
  std::vector<uint8_t> record{1,    sps[1], sps[2], sps[3],  // version, profile, compatibility, level
                              0xFF,                          // 4-byte NAL lengths
                              0xE1};                         // one sequence parameter set
  record.push_back(uint8_t(sps.size() >> 8));
  record.push_back(uint8_t(sps.size()));
  record.insert(record.end(), sps.begin(), sps.end());
  record.push_back(1);  // one picture parameter set
  record.push_back(uint8_t(pps.size() >> 8));
  record.push_back(uint8_t(pps.size()));
  record.insert(record.end(), pps.begin(), pps.end());
  return record;
}

// Replaces each start code with the unit's size as a big-endian 32-bit number: 00 00 00 01 65 88
// becomes 00 00 00 02 65 88. Start codes of three and four bytes give the same result.
std::vector<uint8_t> lengthPrefixedNalUnits(std::span<const uint8_t> annexB) {
  std::vector<uint8_t> out;
  for (const auto unit : nalUnits(annexB)) {
    const uint32_t size = uint32_t(unit.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(size >> shift));
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// Nests the descriptors from the inside out: 0x05 goes into 0x04, which goes with 0x06 into 0x03.
// With one-byte lengths the outermost body is the tightest limit: it is 23 bytes longer than
// decoderSpecificInfo, so at most 104 bytes of that fit before check throws.
std::vector<uint8_t> esdsPayload(std::span<const uint8_t> decoderSpecificInfo, bool longLengths, uint8_t objectType) {
  std::vector<uint8_t> config{objectType,
                              0x11,                           // stream type 4 (visual) << 2 | reserved bit
                              0x00,       0x80, 0x00,         // buffer size
                              0x00,       0x10, 0x00, 0x00,   // maximum bit rate
                              0x00,       0x08, 0x00, 0x00};  // average bit rate
  const auto info = descriptor(0x05, decoderSpecificInfo, longLengths);
  // With no decoder specific info the 0x05 descriptor is left out altogether, not written with a
  // zero length.
  if (!decoderSpecificInfo.empty()) config.insert(config.end(), info.begin(), info.end());
  std::vector<uint8_t> elementary{0x00, 0x01,  // ES_ID
                                  0x00};       // no dependence, URL or OCR stream
  const auto configDescriptor = descriptor(0x04, config, longLengths);
  elementary.insert(elementary.end(), configDescriptor.begin(), configDescriptor.end());
  const uint8_t predefined[] = {0x02};  // SLConfig: predefined 2 (MP4 files)
  const auto slConfig = descriptor(0x06, predefined, longLengths);
  elementary.insert(elementary.end(), slConfig.begin(), slConfig.end());
  std::vector<uint8_t> payload{0, 0, 0, 0};  // version 0, no flags
  const auto es = descriptor(0x03, elementary, longLengths);
  payload.insert(payload.end(), es.begin(), es.end());
  return payload;
}

// The array reference accepts only a literal of four characters and its terminator, so a type of
// the wrong length does not compile.
std::vector<uint8_t> atomBytes(const char (&type)[5], std::span<const uint8_t> payload) {
  AtomBuilder builder;
  builder.atom(type, payload);
  return builder.build();
}

// Leaves the extensions to the caller, who adds atoms such as 'esds' to the result before passing
// it to videoDescription.
DescriptionFields descriptionFields(FourCC format, int width, int height, int depth, int colorTableId,
                                    std::vector<uint8_t> colorTable) {
  DescriptionFields fields;
  fields.format = format;
  fields.width = width;
  fields.height = height;
  fields.depth = depth;
  fields.colorTableId = colorTableId;
  fields.colorTable = std::move(colorTable);
  return fields;
}

// The fields up to the colour table ID fill 86 bytes, and the order of the calls is the layout.
// The colour table has to come before the extension atoms, directly after its ID.
std::vector<uint8_t> videoDescription(const DescriptionFields& fields) {
  AtomBuilder builder;
  builder
      .u32(0)                        // size, set below
      .u32(fields.format)            // data format
      .zeros(6)                      // reserved
      .u16(1)                        // data reference index
      .u16(0)                        // version
      .u16(0)                        // revision level
      .fourCC("appl")                // vendor
      .u32(0)                        // temporal quality
      .u32(512)                      // spatial quality
      .u16(uint16_t(fields.width))   // width
      .u16(uint16_t(fields.height))  // height
      .u32(0x00480000)               // horizontal resolution, 72 dpi
      .u32(0x00480000)               // vertical resolution
      .u32(0)                        // data size
      .u16(1);                       // frame count
  const char name[] = "orva test";
  // The length byte, the 9 characters and 22 zeros make up the fixed 32 bytes. Any other total
  // would shift the depth and everything after it.
  builder.u8(uint8_t(sizeof name - 1));  // compressor name: Pascal string in 32 bytes
  builder.bytes(std::span(reinterpret_cast<const uint8_t*>(name), sizeof name - 1)).zeros(31 - (sizeof name - 1));
  builder
      .u16(uint16_t(fields.depth))         // depth
      .u16(uint16_t(fields.colorTableId))  // colour table ID
      .bytes(fields.colorTable)            // colour table, when the test gives one
      .bytes(fields.extensions);           // extension atoms
  std::vector<uint8_t> entry = builder.build();
  // The size is known only once the optional parts are in, so it replaces the leading zero here,
  // big-endian. An entry without them gets 00 00 00 56, which is 86.
  const uint32_t size = uint32_t(entry.size());
  for (int i = 0; i < 4; ++i) entry[i] = uint8_t(size >> (24 - 8 * i));
  return entry;
}

// Returns the index counted from 1, as sample tables count descriptions; the new size is exactly
// that number.
uint32_t MemoryTrack::addDescription(std::vector<uint8_t> entry) {
  descriptions_.push_back(std::move(entry));
  return uint32_t(descriptions_.size());
}

// Times come from a packet's position and pts, not from its dts. Packets with pts 0, 3, 1, 2 and a
// duration of 100 get decode times 0, 100, 200, 300 and offsets 0, 200, -100, -100, so they are
// shown at 0, 300, 100, 200. A further stream continues after the samples already there, which
// leaves no gap as long as every call uses the same frameDuration.
void MemoryTrack::addStream(const EncodedStream& stream, uint32_t descriptionIndex, int64_t frameDuration) {
  const int64_t firstPicture = samples_.empty() ? 0 : int64_t(samples_.size());
  for (size_t k = 0; k < stream.packets.size(); ++k) {
    const EncodedPacket& packet = stream.packets[k];
    Sample sample;
    sample.info.decodeTime = (firstPicture + int64_t(k)) * frameDuration;
    sample.info.compositionOffset = int32_t((packet.pts - int64_t(k)) * frameDuration);
    sample.info.descriptionIndex = descriptionIndex;
    sample.info.sync = packet.key;
    sample.bytes = packet.bytes;
    samples_.push_back(std::move(sample));
  }
}

// Element r is the decode index of the sample shown r-th: pts 0, 3, 1, 2 give 0, 2, 3, 1. Samples
// with equal times keep their decode order.
std::vector<uint32_t> MemoryTrack::presentationOrder() const {
  std::vector<uint32_t> order(samples_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return samples_[a].info.presentationTime() < samples_[b].info.presentationTime();
  });
  return order;
}

uint32_t MemoryTrack::previousSync(uint32_t index) const {
  // The search includes index itself. Testing before decrementing lets the unsigned counter reach
  // 0 without wrapping; if no sync sample is found, the answer is sample 0.
  for (uint32_t i = index + 1; i-- > 0;) {
    if (samples_[i].info.sync) return i;
  }
  return 0;
}

bool MemoryTrack::hasCompositionOffsets() const {
  return std::any_of(samples_.begin(), samples_.end(), [](const Sample& s) { return s.info.compositionOffset != 0; });
}

// Takes the 1-based index that addDescription returned; 0 or one past the last gives an empty
// span. The span refers to the track's own storage.
std::span<const uint8_t> MemoryTrack::description(uint32_t descriptionIndex) const {
  if (descriptionIndex == 0 || descriptionIndex > descriptions_.size()) return {};
  return descriptions_[descriptionIndex - 1];
}

// A sample marked unreadable acts out a failed read and leaves the buffer as it was. The index is
// not checked and must be below the sample count.
bool MemoryTrack::readSample(uint32_t index, std::vector<uint8_t>& buffer) const {
  if (!samples_[index].readable) return false;
  buffer.assign(samples_[index].bytes.begin(), samples_[index].bytes.end());
  return true;
}

// Returns null if the file does not open, its movie cannot be read, trackIndex is not below the
// number of tracks, or no sample index can be built. Each step needs the result of the one before.
std::unique_ptr<FileTrack> FileTrack::open(const std::string& path, size_t trackIndex) {
  std::unique_ptr<FileTrack> track(new FileTrack);
  track->file_ = std::make_shared<platform::container::MovieFile>();
  if (track->file_->open(path, false) != platform::container::Result::ok) return nullptr;
  if (platform::container::readMovie(*track->file_, track->movie_) != platform::container::Result::ok) return nullptr;
  if (trackIndex >= track->movie_.tracks.size()) return nullptr;
  track->trackIndex_ = trackIndex;
  track->index_ = platform::container::SampleIndex::build(track->track().samples);
  if (!track->index_) return nullptr;
  track->samples_.emplace(track->file_, track->track(), *track->index_);
  return track;
}

std::vector<uint32_t> FileTrack::presentationOrder() const {
  const auto& source = samples();
  std::vector<uint32_t> order(source.sampleCount());
  std::iota(order.begin(), order.end(), 0u);
  std::vector<int64_t> times(order.size());
  // The times are fetched once up front, so the sort compares plain numbers instead of asking the
  // sample source at every comparison.
  for (uint32_t i = 0; i < order.size(); ++i) times[i] = source.sample(i).presentationTime();
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return times[a] < times[b]; });
  return order;
}

// Writes a movie with one track, one chunk and one sample, which makes ffmpeg decode that sample
// with exactly this description.
void writeOneSampleMovie(const std::string& path, std::vector<uint8_t> description,
                         std::span<const uint8_t> sampleBytes, int width, int height) {
  CraftedTrack crafted;
  // Track sizes are 16.16 fixed point: 400 becomes 0x01900000.
  crafted.width = width << 16;
  crafted.height = height << 16;
  crafted.mediaDuration = 100;
  auto& table = crafted.samples;
  // The format code is bytes 4 to 7 of the entry, after its size. It must be read before the next
  // statement moves the description away.
  const FourCC format = description.size() >= 8 ? FourCC(description[4]) << 24 | FourCC(description[5]) << 16 |
                                                      FourCC(description[6]) << 8 | description[7]
                                                : 0;
  table.descriptions.push_back({format, 1, std::move(description)});
  table.timeToSample = {{1, 100}};
  // The first chunk holds one sample and uses description 1, the only one here, whatever its index
  // was in the source movie.
  table.sampleToChunk = {{1, 1, 1}};
  table.constantSampleSize = uint32_t(sampleBytes.size());
  table.sampleCount = 1;
  table.chunkOffsets = {kCraftedMediaDataOffset};
  CraftedMovie movie;
  movie.duration = 100;
  movie.tracks = {crafted};
  const auto file = movieFile(movieAtom(movie), sampleBytes);
  // The unnamed stream is closed at the end of this statement, so the file is complete when ffmpeg
  // is started on it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

// Ignoring the edit list and passing frames through unchanged keeps ffmpeg from trimming,
// repeating or dropping pictures, so its count can be compared with the sample count. The command
// does not scale: width and height only say where to cut the output and must be the track's real
// size.
std::vector<std::vector<uint8_t>> ffmpegPictures(const std::string& path, int streamIndex, int width, int height) {
  const std::string output =
      runCommand("ffmpeg -nostdin -v error -ignore_editlist 1 -i " + shellQuote(path) +
                 " -map 0:" + std::to_string(streamIndex) + " -fps_mode passthrough -f rawvideo -pix_fmt bgr24 -");
  const size_t pictureBytes = size_t(width) * height * 3;
  std::vector<std::vector<uint8_t>> pictures;
  // A picture of 400 by 300 takes 360000 bytes; an incomplete one at the end is dropped. The test
  // for a zero size prevents an endless loop, as the offset would not advance.
  for (size_t offset = 0; pictureBytes > 0 && offset + pictureBytes <= output.size(); offset += pictureBytes) {
    pictures.emplace_back(output.begin() + ptrdiff_t(offset), output.begin() + ptrdiff_t(offset + pictureBytes));
  }
  return pictures;
}

// Peak signal-to-noise ratio in decibels over all bytes. A difference of 1 in every byte gives
// about 48; a bound of 35 allows a root mean square error of about 4.5.
double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // Pictures of different sizes, or empty ones, score 0 and so fail any positive bound.
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double difference = double(a[i]) - double(b[i]);
    sum += difference * difference;
  }
  // Equal pictures would divide by zero; infinity passes every lower bound.
  if (sum == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// The buffer starts out as fill, so bytes that draw leaves untouched keep that value and show up
// in a comparison.
std::vector<uint8_t> drawnPicture(platform::video::TrackPictureDecoder& decoder, int width, int height, uint8_t fill) {
  std::vector<uint8_t> picture(size_t(width) * height * 3, fill);
  // The order is top, left, bottom, right, so height comes before width. The rows have no padding,
  // like those of the expected pictures.
  const Rect whole = rect(0, 0, height, width);
  decoder.draw(picture.data(), width * 3, whole, whole, whole);
  return picture;
}

}  // namespace orva::test::video
