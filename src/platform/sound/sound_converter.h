// Sound converter: decodes any supported sound format to 16-bit little-endian PCM ("sowt") at a chosen
// rate and channel count, and compresses 16-bit host PCM to IMA 4:1 ("ima4") or QDesign Music 2
// ("QDM2"). Blocks of input are
// pulled through a fill callback; converted output that does not fit a fill's buffer is kept for
// the next fill.
//
// Decoding direction: source = any format of the sound format table (formats/sound_formats.h),
// target = "sowt" with 16 bits, any rate and channel count. What a source needs beyond its
// record comes from the "wave" information (the bytes copySoundDescriptionExtension hands out),
// read by formats::soundDecoderSetup: the "esds" decoder-specific information for "mp4a" (whose
// object type may name MP3 or MPEG-4 ALS instead of AAC), the "alac" cookie, the STREAMINFO of a
// "dfLa", the OpusHead of a "dOps", a "glbl" payload, the whole payload from "frma" on for
// "QDM2"/"QDMC" (and the packet geometry of its "QDCA"), the byte order of an "enda". A source whose record
// cannot carry what is needed (a rate beyond 16.16, "lpcm" with its flags, packet geometry that
// only a version 1 description gives) is told its geometry under kSoundInfoSourceGeometry.
// Fixed-geometry blocks are split by their packet geometry (a packet cut by a block boundary is
// completed from the next block; a partial packet at the very end of the input is dropped);
// variable-size blocks by the packet sizes their extended record carries, else by the QCELP rate byte for "Qclp", else
// as one packet.
//
// Encoding direction: source "sowt" 16-bit at a rate and channel count encodingTakesSource
// names (a rate above 65535 Hz told under kSoundInfoSourceRate), target "ima4" (one or two
// channels; packets of 64 frames in 34 bytes per channel) or "QDM2" (mono; packets of 2048 frames
// whose size its configuration, set under kSoundInfoEncoderConfiguration before begin, gives) at
// the target's rate, by the target's packet encoder (packet_encoder.h); output frames are counted
// in packets.
//
// Every operation begins with the platform's guard and records its result as the movie
// toolbox's last error. Once begun, a conversion allocates nothing in steady state: its buffers
// are sized at begin (and by the buffer-size question) and reused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/runtime/types.h"
#include "platform/sound/sound_records.h"

namespace orva::platform {

constexpr Selector kSelOpenSoundConverter = 0x00250027;
constexpr Selector kSelCloseSoundConverter = 0x00250028;
constexpr Selector kSelSoundConverterBufferSizes = 0x00250029;
constexpr Selector kSelBeginSoundConversion = 0x0025002A;
constexpr Selector kSelEndSoundConversion = 0x0025002C;
constexpr Selector kSelGetSoundConverterInfo = 0x0025002D;
constexpr Selector kSelSetSoundConverterInfo = 0x0025002E;
constexpr Selector kSelFillSoundConverterBuffer = 0x0025003F;

// The bytes of an extension handed to the converter ("wave", "evaw"), with their length: the walk
// over them never passes size, whatever their atom headers state.
struct SoundInfoBytes {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};

// Information codes (set: value is the value itself or an address; get: answer is an address).
constexpr FourCC kSoundInfoVariableBitRate = fourCC("cvbr");       // set, value 1: accepted
constexpr FourCC kSoundInfoWave = fourCC("wave");                  // set, address of a SoundInfoBytes
constexpr FourCC kSoundInfoEncoderConfiguration = fourCC("evaw");  // set, address of a
                                                                   // SoundInfoBytes: the codec's
                                                                   // configuration bytes
constexpr FourCC kSoundInfoOutputRate = fourCC("cprt");            // set, address of an UnsignedFixed
constexpr FourCC kSoundInfoOutputChannels = fourCC("cpct");        // set, address of an int16
constexpr FourCC kSoundInfoDeliveredRate = fourCC("cort");         // get, UnsignedFixed
constexpr FourCC kSoundInfoPacketInformation = fourCC("cmfa");     // get, SoundPacketInformation
constexpr FourCC kSoundInfoLargestPacket = fourCC("cmxp");         // get, uint32 bytes
// Our own: set, address of a formats::SoundPacketGeometry (formats/sound_descriptions.h) that replaces what the
// source record said (format, channels, exact rate, packet geometry, PCM byte order and flags).
// Before begin only.
constexpr FourCC kSoundInfoSourceGeometry = fourCC("sgeo");
// Set, address of an int64: decoding drops that many source frames from the start of the decoded
// sound (a codec's priming, or the run-up read before a seek position). Our own code.
constexpr FourCC kSoundInfoSkipSourceFrames = fourCC("cskp");
// Get, address of an int32: encoding, the frames at the start of the decoded output that come
// before the first input frame (the decoder's delay for the encoded format). Our own code.
constexpr FourCC kSoundInfoPrimingFrames = fourCC("cpri");
// Set, address of an int32: encoding, the source's rate in Hz, for rates that the record's 16.16
// field cannot hold. Before begin only. Our own code.
constexpr FourCC kSoundInfoSourceRate = fourCC("csrt");

// Host PCM the encoding direction takes: rates from 1 Hz to 10 MHz (beyond that the resampler's
// filter alone grows past tens of megabytes), and channel counts that have a default layout to
// mix them down from (with this libavutil 1 to 8, 16 and 24).
constexpr int32_t kHighestEncodingSourceRate = 10000000;
bool encodingTakesSource(int32_t sampleRate, int32_t channels);

// Output flag of a fill: the converter holds output, or may make more, for a further fill.
constexpr int32_t kSoundOutputMore = 2;

class SoundConverter;

// 0 and a new converter in *converter; err::paramErr for null arguments; err::badFormat for an
// impossible source or target (no channels, a zero rate, a sample size other than 16 where 16 is
// required, more than two channels for "ima4"); err::noCodec for a source format nothing decodes
// or a target nothing encodes ("QDM2").
OSErr openSoundConverter(const SoundBufferRecord* source, const SoundBufferRecord* target, SoundConverter** converter);
// Releases the converter and everything it holds. A null converter is err::paramErr.
OSErr closeSoundConverter(SoundConverter* converter);

// For a block of inputBytes: the frames and bytes of input it takes (inputFrames may be null)
// and the bytes of output one such block converts to at most. Decoding a variable-size format,
// the answer is capped at 4 MiB (a few bytes of AAC can stand for 1024 frames): output that does
// not fit a fill is kept for the next. err::badFormat while the source's packet geometry is
// unknown ("QDM2" before its "wave").
OSErr soundConverterBufferSizes(SoundConverter* converter, int32_t inputBytes, int32_t* inputFrames,
                                int32_t* inputBytesTaken, int32_t* outputBytes);
// Opens the codecs; configuration must be set before. err::noCodec or err::codecFailed when the
// codec refuses its set-up.
OSErr beginSoundConversion(SoundConverter* converter);
// Ends the conversion: asks for no more input, and writes what the converter still holds
// (decoding: output kept from earlier fills, the rest of the block taken last, the codec's and
// resampler's delay; encoding: the last
// partial packet, padded with silence) into buffer, at most as many bytes as the largest
// buffer-size answer (and at least one packet when encoding). Frames (encoding: packets) and
// bytes written go to *frames and *bytes (either may be null). Later fills give 0 bytes.
OSErr endSoundConversion(SoundConverter* converter, void* buffer, int32_t* frames, int32_t* bytes);
// err::unknownInfo for a code the converter has no answer to.
OSErr getSoundConverterInfo(SoundConverter* converter, FourCC code, void* answer);
// 0 when the value was taken; err::unknownInfo when the converter does not use the code (a
// "wave" of a source that needs nothing from it); err::badFormat for a "wave" that lacks what the
// source needs (an "mp4a" without "esds"); err::paramErr after begin for codes that change the set-up.
OSErr setSoundConverterInfo(SoundConverter* converter, FourCC code, const void* value);
// Converts into output, at most capacity bytes (whole frames; encoding: whole packets), pulling
// blocks through fillProc as needed. *bytes, *frames (encoding: packets) and *flags receive the
// result (null pointers are allowed); flags holds kSoundOutputMore while output follows. When
// fillProc has no more input the codec and resampler are drained (encoding: all whole packets),
// and the fill that returns the last bytes clears the flag. After that, and after the end, fills
// return 0 bytes with the flag clear. err::codecFailed when the codec fails; err::paramErr when
// capacity cannot hold one frame (packet) or the conversion has not begun.
OSErr fillSoundConverterBuffer(SoundConverter* converter, SoundConverterFillProc fillProc, void* user, void* output,
                               uint32_t capacity, int32_t* bytes, int32_t* frames, int32_t* flags);

}  // namespace orva::platform
