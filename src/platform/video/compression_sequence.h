// Image compression sequences: one stream of "mp4v" frames compressed from an offscreen's
// pixels, each frame on its own, with the sample description of the stream handed out at the
// beginning.
#pragma once

#include <cstdint>

#include "platform/runtime/memory.h"
#include "platform/runtime/types.h"
#include "platform/video/offscreen.h"

namespace orva::platform {

constexpr Selector kSelCompressSequenceBegin = 0x0003000A;
constexpr Selector kSelCompressSequenceFrame = 0x0003000B;
constexpr Selector kSelCdSequenceEnd = 0x0003001B;
constexpr Selector kSelSetCSequenceDataRateParams = 0x00030050;
constexpr Selector kSelGetCSequenceDataRateParams = 0x00030053;
// This platform's own: frames compressed on several encoders at once, taken back in order.
constexpr Selector kSelCompressSequenceQueueFrame = 0x000300E0;
constexpr Selector kSelCompressSequenceTakeFrame = 0x000300E1;

struct CompressionSequenceObject;
using CompressionSequence = CompressionSequenceObject*;

// The data-rate parameters of a sequence, in this order.
struct DataRateParams {
  int32_t dataRate = 0;            // bytes per second; 0: no target, frames at the spatial quality
  int32_t dataOverrun = 0;         // bytes over the target so far (not used: the rate control keeps its own)
  int32_t frameDuration = 0;       // milliseconds per frame
  int32_t keyFrameRate = 0;        // key frames at least this many frames apart; 0: only the first
  int32_t minSpatialQuality = 0;   // 0 to 1023: the rate control goes no lower
  int32_t minTemporalQuality = 0;  // not used: every frame is held to minSpatialQuality
};

// Begins a sequence compressing srcRect of src, an offscreen made by newOffscreen (red, green,
// blue), into "mp4v" frames (codecType must be fourCC("mp4v"); codec, any compressor, is not
// used), at colorDepth 24, a key frame at least every keyFrameRate frames, each frame at the
// quantizer of spatialQuality (0 to 1023) until a data rate is set. Fills imageDescription
// (resized with setHandleSize) with the sample description of the stream, as a movie file's
// 'stsd' stores it, with an 'esds' extension. The sequence keeps imageDescription and rewrites
// the rates in its 'esds' when the data-rate parameters are set, so the handle must live until
// the sequence ends. prev, prevRect, temporalQuality (only written into the description),
// colorTable and flags do not change the compression.
// err::paramErr (a null argument, a depth other than 24, a srcRect that is empty or not within
// src), err::noCodec (a codec type other than "mp4v"), err::badFormat (src is not an offscreen
// of red, green, blue pixels with storage of its own), err::codecFailed (libavcodec refuses the
// picture), err::memFull, or the memory error of resizing imageDescription.
OSErr compressSequenceBegin(CompressionSequence* sequence, PixMap src, PixMap prev, const Rect* srcRect,
                            const Rect* prevRect, int16_t colorDepth, FourCC codecType, int32_t codec,
                            int32_t spatialQuality, int32_t temporalQuality, int32_t keyFrameRate, void* colorTable,
                            uint16_t flags, Handle imageDescription);

// The sequence's current data-rate parameters: as last set, or (before that) data rate 0, the
// key frame rate of the beginning and zeros.
OSErr getCSequenceDataRateParams(CompressionSequence sequence, DataRateParams* params);
// From the next frame on, the sequence aims at params->dataRate x 8 bits per second with frames
// of params->frameDuration milliseconds. err::paramErr for a null argument, a negative field, a
// data rate over 268435455 bytes per second, or a data rate without a frame duration.
OSErr setCSequenceDataRateParams(CompressionSequence sequence, const DataRateParams* params);

// Compresses the picture in srcRect of src (the size of the beginning's srcRect) into data,
// which must hold the maximum compressed size (maxCompressionSize) of that rectangle, and stores
// its size in *dataSize and in *similarity 0 for a key frame, 128 for a frame compressed against
// the one before (similarity may be null). flags and completionProc are not used: every frame
// is done when this returns. err::paramErr (a null argument, a srcRect of another size or not
// within src, a sequence that has queued frames), err::badFormat (src not as at the beginning), err::codecFailed
// (libavcodec fails, or gives more than the maximum compressed size), err::memFull.
OSErr compressSequenceFrame(CompressionSequence sequence, PixMap src, const Rect* srcRect, uint16_t flags, void* data,
                            int32_t* dataSize, uint8_t* similarity, void* completionProc);

// Whether the sequence, with its data-rate parameters as they are, compresses closed groups of
// key frameRate frames on several encoders at once (large pictures on a processor with the
// cores): then its frames go through compressSequenceQueueFrame and compressSequenceTakeFrame,
// else through compressSequenceFrame. False for a null sequence.
bool compressSequenceQueues(CompressionSequence sequence);

// Which frame compressSequenceTakeFrame hands back.
enum class TakeFrameRule {
  ready,  // the next frame if it is compressed
  room,   // the next frame if it is compressed, or (waiting for it) when the sequence has no room
          // for another queued frame
  all,    // the next frame, waiting for it: call until none is taken to have every frame
};

// Converts the picture in srcRect of src (as compressSequenceFrame takes it) and queues it for
// compression, on encoders opened at the first queued frame with the data-rate parameters then
// set (later settings do not change them); the caller may overwrite src when this returns. It waits while every picture
// buffer of the sequence is in use. Call compressSequenceTakeFrame with TakeFrameRule::room
// after each queued frame. err::paramErr (a null argument, a srcRect of another size or not
// within src, no room for another frame, a sequence that does not queue), err::badFormat,
// err::codecFailed, err::memFull.
OSErr compressSequenceQueueFrame(CompressionSequence sequence, PixMap src, const Rect* srcRect);
// The next queued frame in order, by rule: *taken is true and data (which must hold the
// maximum compressed size), *dataSize and *similarity are as compressSequenceFrame gives them,
// or *taken is false when the rule gives none. err::paramErr (a null argument other than
// similarity), err::codecFailed (compressing that frame failed, or it gave more than the maximum
// compressed size; the frame is taken), err::memFull.
OSErr compressSequenceTakeFrame(CompressionSequence sequence, TakeFrameRule rule, void* data, int32_t* dataSize,
                                uint8_t* similarity, bool* taken);

// Ends the sequence and frees everything it holds (not its image description); frames queued
// and not taken are dropped.
OSErr cdSequenceEnd(CompressionSequence sequence);

}  // namespace orva::platform
