/*
 * Turns rectangles of 24-bit RGB offscreens into one stream of MPEG-4 frames, with a single object
 * carrying the settings, stream configuration and encoders from beginning to end. Beginning opens
 * an encoder early to learn the stream configuration and writes the sample description into the
 * caller's handle. Frames then take one of two paths: compressed by the single encoder within the
 * call, or queued to a group encoder and taken back later. The first queued frame closes the
 * single encoder, so a sequence cannot return to the direct path. Changing the data rate updates
 * the settings and the description at once, while the single encoder is reopened at its next
 * frame.
 */
#include "platform/video/compression_sequence.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "platform/formats/video_description_writer.h"
#include "platform/runtime/operation.h"
#include "platform/video/image_compression.h"
#include "platform/video/mpeg4_encoder.h"
#include "platform/video/mpeg4_group_encoder.h"

namespace orva::platform {

// The state of one stream, allocated by compressSequenceBegin and deleted by cdSequenceEnd. Either
// encoder or groups does the compressing: once groups is set, encoder has been closed.
struct CompressionSequenceObject {
  video::Mpeg4Encoder encoder;
  // The settings the encoder is to run with from the next frame; open differs while pending.
  video::Mpeg4EncoderSettings settings;
  // Set when the data-rate parameters change, cleared once an encoder has been opened with them.
  bool settingsPending = false;
  // The parameters as the caller gave them, kept for reading back; settings holds the same values
  // in the encoder's units, such as bits for bytes.
  DataRateParams dataRate;
  // The largest compressed frame deliverFrame will copy out. It follows from the width and height
  // alone, which stay fixed for the whole sequence.
  int64_t frameSizeBound = 0;
  // The VOL headers in the description: every reopened encoder must give the same.
  std::vector<uint8_t> streamConfiguration;
  // The caller's handle, not owned: it is rewritten when the rates change and is not disposed of
  // with the sequence.
  Handle imageDescription = nullptr;
  // Made at the first queued frame, with the settings then in force.
  std::unique_ptr<video::Mpeg4GroupEncoder> groups;
};

namespace {

constexpr uint8_t kSimilarityKeyFrame = 0;
constexpr uint8_t kSimilarityPredicted = 128;
// dataRate x 8, the bits of the rate control's one-second buffer, must fit libavcodec's int.
constexpr int32_t kMaxDataRate = INT32_MAX / 8;

int32_t rectWidth(const Rect& rect) { return int32_t(rect.right) - rect.left; }
int32_t rectHeight(const Rect& rect) { return int32_t(rect.bottom) - rect.top; }

// Shared edges count as within. It compares edges only and accepts an inverted inner rectangle, so
// callers check the size as well.
bool rectWithin(const Rect& inner, const Rect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Only an offscreen made by newOffscreen can be compressed: its storage has the tail bytes that
// libswscale reads past the last row.
bool compressibleSource(const PixMapObject& source) {
  return source.pixelFormat == kPixelFormat24RGB && source.readableTailBytes >= kOffscreenTailBytes;
}

// The layout depends on the key frame interval, so setting the data-rate parameters can change the
// answer until the groups are opened.
video::Mpeg4GroupLayout groupLayout(const video::Mpeg4EncoderSettings& settings) {
  return video::mpeg4GroupLayout(settings.width, settings.height, settings.threadCount, settings.keyFrameInterval);
}

// A source the sequence can compress, with srcRect of the sequence's size within it.
OSErr checkFrameSource(const CompressionSequenceObject& sequence, const PixMapObject& source, const Rect& srcRect) {
  if (!compressibleSource(source)) return err::badFormat;
  // The size must match exactly because the encoder was opened for it; the position may differ
  // from frame to frame.
  if (rectWidth(srcRect) != sequence.settings.width || rectHeight(srcRect) != sequence.settings.height ||
      !rectWithin(srcRect, source.bounds))
    return err::paramErr;
  return err::noErr;
}

// Copies a compressed frame out to the caller, refusing one over the bound of its buffer.
OSErr deliverFrame(const CompressionSequenceObject& sequence, const video::EncodedPicture& picture, void* data,
                   int32_t* dataSize, uint8_t* similarity) {
  // Tested before anything is written, so a refused frame leaves data, *dataSize and *similarity
  // untouched.
  if (int64_t(picture.bytes.size()) > sequence.frameSizeBound) return err::codecFailed;
  std::memcpy(data, picture.bytes.data(), picture.bytes.size());
  *dataSize = int32_t(picture.bytes.size());
  if (similarity) *similarity = picture.keyFrame ? kSimilarityKeyFrame : kSimilarityPredicted;
  return err::noErr;
}

// The offset is relative to the bounds, whose top left corner need not be 0, 0. With bounds from
// 0, 0, rowBytes 1920 and a rect at top 2, left 10, it is 2 x 1920 + 10 x 3 = 3870 bytes. The rect
// must already have been checked to lie within the bounds.
const uint8_t* firstPixel(const PixMapObject& source, const Rect& rect) {
  return source.pixels + int64_t(rect.top - source.bounds.top) * source.rowBytes +
         int64_t(rect.left - source.bounds.left) * 3;
}

// A data rate of 100000 bytes per second is a bitRate of 800000, which gives a buffer of 100000
// bytes (one second), a maximum of 1600000 and an average of 800000. The largest data rate
// accepted gives 2147483640 bits per second, and twice that, 4294967280, still fits uint32_t.
formats::Mpeg4StreamRates streamRates(const video::Mpeg4EncoderSettings& settings) {
  formats::Mpeg4StreamRates rates;
  // Without a target the rates keep their defaults.
  if (settings.bitRate <= 0) return rates;
  rates.bufferSizeBytes = uint32_t(settings.bitRate / 8);
  rates.maxBitRate = uint32_t(settings.bitRate * 2);
  rates.averageBitRate = uint32_t(settings.bitRate);
  return rates;
}

// The VOS header's profile_and_level_indication, the byte after its start code, for the level
// the settings now need: in the configuration kept and in its copy in the description. A reopened
// encoder claims the same level from the same settings.
void claimLevelOfSettings(CompressionSequenceObject& sequence) {
  constexpr uint8_t kVisualObjectSequenceStart[] = {0, 0, 1, 0xB0};
  std::vector<uint8_t>& configuration = sequence.streamConfiguration;
  // The level is byte 4, after the four bytes of the start code, so a shorter configuration or one
  // that starts otherwise is left alone.
  if (configuration.size() < 5 ||
      !std::equal(std::begin(kVisualObjectSequenceStart), std::end(kVisualObjectSequenceStart), configuration.begin()))
    return;
  const auto indication = uint8_t(video::mpeg4SimpleProfileLevel(sequence.settings));  // Simple Profile: 0 above
  if (configuration[4] == indication) return;
  const Handle description = sequence.imageDescription;
  const std::span<uint8_t> bytes(*description, size_t(handleSize(description)));
  // The search must come before configuration[4] changes: the description still holds the old
  // level, and the new bytes would not be found in it.
  const auto found = std::search(bytes.begin(), bytes.end(), configuration.begin(), configuration.end());
  configuration[4] = indication;
  if (found != bytes.end()) found[4] = indication;
}

}  // namespace

OSErr compressSequenceBegin(CompressionSequence* sequence, PixMap src, PixMap /*prev*/, const Rect* srcRect,
                            const Rect* /*prevRect*/, int16_t colorDepth, FourCC codecType, int32_t /*codec*/,
                            int32_t spatialQuality, int32_t temporalQuality, int32_t keyFrameRate, void* /*colorTable*/,
                            uint16_t /*flags*/, Handle imageDescription) {
  constexpr Selector sel = kSelCompressSequenceBegin;
  // Cleared before any check, so the caller holds null after every failure.
  if (sequence) *sequence = nullptr;
  // A refusal is returned as it is; errors found after it go through failOperation.
  if (const OSErr e = operationRefusal(sel)) return e;
  if (sequence == nullptr || src == nullptr || srcRect == nullptr || imageDescription == nullptr)
    return failOperation(sel, err::paramErr);
  if (codecType != kCodecMpeg4Video) return failOperation(sel, err::noCodec);
  if (colorDepth != 24) return failOperation(sel, err::paramErr);
  if (!compressibleSource(*src)) return failOperation(sel, err::badFormat);
  const int32_t width = rectWidth(*srcRect);
  const int32_t height = rectHeight(*srcRect);
  if (width <= 0 || height <= 0 || !rectWithin(*srcRect, src->bounds)) return failOperation(sel, err::paramErr);

  // Held by a unique_ptr until the end, so each early return below closes the encoder and frees
  // the object.
  auto made = std::unique_ptr<CompressionSequenceObject>(new (std::nothrow) CompressionSequenceObject);
  if (!made) return failOperation(sel, err::memFull);
  made->frameSizeBound = video::mpeg4FrameSizeBound(width, height);
  // Lets getCSequenceDataRateParams report the key frame rate of the beginning before any
  // parameters are set.
  made->dataRate.keyFrameRate = keyFrameRate;
  auto& settings = made->settings;
  settings.width = width;
  settings.height = height;
  settings.keyFrameInterval = keyFrameRate;
  settings.spatialQuality = spatialQuality;
  settings.threadCount = video::mpeg4ThreadCount(height);
  // Opened now for the VOL headers, which do not depend on the data rate or the frame duration
  // set later (the time base is fixed); the first frame reopens with those.
  if (const OSErr e = made->encoder.open(settings)) return failOperation(sel, e);
  // The vectors built here can throw bad_alloc, which must become an error code rather than leave
  // this function.
  try {
    const auto configuration = made->encoder.streamConfiguration();
    made->streamConfiguration.assign(configuration.begin(), configuration.end());
    formats::Mpeg4DescriptionFields fields;
    fields.width = int16_t(width);
    fields.height = int16_t(height);
    fields.temporalQuality = temporalQuality;
    fields.spatialQuality = spatialQuality;
    fields.decoderSpecificInfo = made->streamConfiguration;
    const std::vector<uint8_t> description = formats::mpeg4VideoDescription(fields);
    // The handle is touched only now, when the encoder has opened and the description is complete,
    // so earlier failures leave it unchanged. Its pointer is read again after the resize, as the
    // block may have moved.
    if (const OSErr e = setHandleSize(imageDescription, int32_t(description.size()))) return failOperation(sel, e);
    std::memcpy(*imageDescription, description.data(), description.size());
  } catch (const std::bad_alloc&) {
    return failOperation(sel, err::memFull);
  }
  made->imageDescription = imageDescription;
  *sequence = made.release();
  return err::noErr;
}

OSErr getCSequenceDataRateParams(CompressionSequence sequence, DataRateParams* params) {
  constexpr Selector sel = kSelGetCSequenceDataRateParams;
  if (const OSErr e = operationRefusal(sel)) return e;
  if (sequence == nullptr || params == nullptr) return failOperation(sel, err::paramErr);
  *params = sequence->dataRate;
  return err::noErr;
}

OSErr setCSequenceDataRateParams(CompressionSequence sequence, const DataRateParams* params) {
  constexpr Selector sel = kSelSetCSequenceDataRateParams;
  if (const OSErr e = operationRefusal(sel)) return e;
  if (sequence == nullptr || params == nullptr) return failOperation(sel, err::paramErr);
  const DataRateParams& p = *params;
  // Everything is checked before anything is stored, so refused parameters leave the previous ones
  // in force. A data rate of 0 with a frame duration of 0 passes; 100000 with a duration of 0 does
  // not.
  if (p.dataRate < 0 || p.dataOverrun < 0 || p.frameDuration < 0 || p.keyFrameRate < 0 || p.minSpatialQuality < 0 ||
      p.minTemporalQuality < 0 || p.dataRate > kMaxDataRate || (p.dataRate > 0 && p.frameDuration == 0))
    return failOperation(sel, err::paramErr);
  sequence->dataRate = p;
  auto& settings = sequence->settings;
  // Widened before multiplying: bytes per second become bits, 100000 giving 800000.
  settings.bitRate = int64_t(p.dataRate) * 8;
  settings.frameDurationMs = p.frameDuration;
  settings.keyFrameInterval = p.keyFrameRate;
  settings.minSpatialQuality = p.minSpatialQuality;
  // The encoder is not reopened here, so setting parameters several times between two frames costs
  // one reopening.
  sequence->settingsPending = true;
  const Handle description = sequence->imageDescription;
  // Works in place on the bytes of the handle, whose size stays the same.
  formats::rewriteMpeg4StreamRates({*description, size_t(handleSize(description))}, streamRates(settings));
  // Must follow the new settings, as the level is worked out from them. It also updates the kept
  // configuration, which applyPendingSettings compares with what the reopened encoder gives.
  claimLevelOfSettings(*sequence);
  return err::noErr;
}

namespace {

// Opens the encoder again with settings set since the last frame; every encoder of the stream
// must give the configuration in the description.
OSErr applyPendingSettings(CompressionSequenceObject& sequence) {
  if (!sequence.settingsPending) return err::noErr;
  // A failed open leaves settingsPending set, so the next frame tries again.
  if (const OSErr e = sequence.encoder.open(sequence.settings)) return e;
  sequence.settingsPending = false;
  const auto configuration = sequence.encoder.streamConfiguration();
  // Given both ends of both ranges, std::equal also finds a difference in length. A decoder sets
  // itself up from the description, so frames from an encoder with other headers would not match
  // it.
  if (!std::equal(configuration.begin(), configuration.end(), sequence.streamConfiguration.begin(),
                  sequence.streamConfiguration.end()))
    return err::codecFailed;
  return err::noErr;
}

}  // namespace

OSErr compressSequenceFrame(CompressionSequence sequence, PixMap src, const Rect* srcRect, uint16_t /*flags*/,
                            void* data, int32_t* dataSize, uint8_t* similarity, void* /*completionProc*/) {
  constexpr Selector sel = kSelCompressSequenceFrame;
  if (const OSErr e = operationRefusal(sel)) return e;
  if (sequence == nullptr || src == nullptr || srcRect == nullptr || data == nullptr || dataSize == nullptr)
    return failOperation(sel, err::paramErr);
  // Queueing has closed the single encoder, and frames from a second path would fall out of order
  // with those still queued.
  if (sequence->groups) return failOperation(sel, err::paramErr);
  if (const OSErr e = checkFrameSource(*sequence, *src, *srcRect)) return failOperation(sel, e);
  // Must precede encode, so that this frame is already compressed with the latest parameters.
  if (const OSErr e = applyPendingSettings(*sequence)) return failOperation(sel, e);
  video::EncodedPicture picture;
  if (const OSErr e = sequence->encoder.encode(firstPixel(*src, *srcRect), src->rowBytes, picture))
    return failOperation(sel, e);
  if (const OSErr e = deliverFrame(*sequence, picture, data, dataSize, similarity)) return failOperation(sel, e);
  return err::noErr;
}

bool compressSequenceQueues(CompressionSequence sequence) {
  if (sequence == nullptr) return false;
  // Once the groups exist the answer stays true, even if later parameters would give a layout of
  // fewer than two encoders.
  return sequence->groups != nullptr || groupLayout(sequence->settings).encoders >= 2;
}

OSErr compressSequenceQueueFrame(CompressionSequence sequence, PixMap src, const Rect* srcRect) {
  constexpr Selector sel = kSelCompressSequenceQueueFrame;
  if (const OSErr e = operationRefusal(sel)) return e;
  if (sequence == nullptr || src == nullptr || srcRect == nullptr) return failOperation(sel, err::paramErr);
  if (const OSErr e = checkFrameSource(*sequence, *src, *srcRect)) return failOperation(sel, e);
  if (!sequence->groups) {
    const video::Mpeg4GroupLayout layout = groupLayout(sequence->settings);
    if (layout.encoders < 2) return failOperation(sel, err::paramErr);
    auto groups = std::unique_ptr<video::Mpeg4GroupEncoder>(new (std::nothrow) video::Mpeg4GroupEncoder);
    if (!groups) return failOperation(sel, err::memFull);
    // The configuration passed already carries the level of the current settings, because
    // claimLevelOfSettings ran when they were set.
    if (const OSErr e = groups->open(sequence->settings, layout, sequence->streamConfiguration))
      return failOperation(sel, e);
    // Stored only after a successful open: if it fails, the single encoder is still there and the
    // next call can try again.
    sequence->groups = std::move(groups);
    // The encoder opened at the beginning for the stream configuration has done its part.
    sequence->encoder.close();
    // The groups were opened with the current settings, so nothing is left to apply.
    sequence->settingsPending = false;
  }
  if (const OSErr e = sequence->groups->give(firstPixel(*src, *srcRect), src->rowBytes)) return failOperation(sel, e);
  return err::noErr;
}

OSErr compressSequenceTakeFrame(CompressionSequence sequence, TakeFrameRule rule, void* data, int32_t* dataSize,
                                uint8_t* similarity, bool* taken) {
  constexpr Selector sel = kSelCompressSequenceTakeFrame;
  // Cleared first, so a refusal also reads as no frame taken.
  if (taken) *taken = false;
  if (const OSErr e = operationRefusal(sel)) return e;
  if (sequence == nullptr || data == nullptr || dataSize == nullptr || taken == nullptr)
    return failOperation(sel, err::paramErr);
  // A sequence that has queued nothing has nothing to give, which is not an error: a caller may
  // drain it without knowing which path its frames took.
  if (!sequence->groups) return err::noErr;
  using Take = video::Mpeg4GroupEncoder::Take;
  const Take take = rule == TakeFrameRule::ready ? Take::ready : rule == TakeFrameRule::room ? Take::room : Take::all;
  video::EncodedPicture picture;
  OSErr failed = err::noErr;
  // False means the rule gives no frame now. Once it is true the frame has left the queue, so
  // *taken is set before the errors below: a caller seeing an error with *taken true has used up
  // that frame and can go on to the next.
  if (!sequence->groups->take(take, picture, failed)) return err::noErr;
  *taken = true;
  if (failed != err::noErr) return failOperation(sel, failed);
  if (const OSErr e = deliverFrame(*sequence, picture, data, dataSize, similarity)) return failOperation(sel, e);
  return err::noErr;
}

OSErr cdSequenceEnd(CompressionSequence sequence) {
  constexpr Selector sel = kSelCdSequenceEnd;
  if (const OSErr e = operationRefusal(sel)) return e;
  if (sequence == nullptr) return failOperation(sel, err::paramErr);
  // Takes back the ownership compressSequenceBegin released; leaving the scope destroys the
  // encoders and any frames not taken. The pointer must not be used afterwards, while the image
  // description stays with the caller.
  std::unique_ptr<CompressionSequenceObject> owned(sequence);
  return err::noErr;
}

}  // namespace orva::platform
