// The encoders of the sound converter's encoding direction: one per row of its encoding table
// (sound_encoding.cpp), each saying its packet geometry and priming and turning resampled samples
// from the converter's fifo into packets. The converter's loop names no codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/samplefmt.h>
}

#include "platform/runtime/types.h"
#include "platform/sound/sound_converter.h"

namespace orva::platform {

// Where encoded packets go: appended at end of the bytes, which grow when a packet does not fit.
struct EncodedBytes {
  std::vector<uint8_t>& bytes;
  size_t& end;
  // Room for size more bytes at the end, which commit(size) then counts as written.
  uint8_t* room(size_t size) {
    if (end + size > bytes.size()) bytes.resize(end + size);
    return bytes.data() + end;
  }
  void commit(size_t size) { end += size; }
};

class PacketEncoder {
 public:
  virtual ~PacketEncoder() = default;

  // Whether the encoder is there to be opened (libavcodec may have been built without it).
  virtual bool available() const = 0;
  // PCM frames in one packet.
  virtual int framesPerPacket() const = 0;
  // Bytes of one packet of all channels; 0 while a configuration that fixes it has not come.
  virtual uint32_t packetBytes(int channels) const = 0;
  // Frames by which a decoder of the packets gives each input frame late.
  virtual int32_t decoderDelayFrames() const = 0;
  // Silence the encoder puts before the first input frame.
  virtual int32_t leadingSilenceFrames() const { return 0; }
  // Frames a decoder of the packets gives before the first input frame.
  int32_t primingFrames() const { return leadingSilenceFrames() + decoderDelayFrames(); }
  // The codec's configuration bytes ("evaw" atoms), for the sound of that many channels at that
  // rate. err::paramErr without bytes where they are needed, err::badFormat for a configuration
  // that is not of such sound or that the encoder cannot make.
  virtual OSErr configure(const SoundInfoBytes* bytes, int channels, int rate) = 0;
  // Opens the encoder at the beginning of a conversion and says in which sample format (of
  // channels interleaved or planar, as the format says) it takes its frames.
  virtual OSErr open(int rate, int channels, AVSampleFormat& sampleFormat) = 0;
  // Encodes one packet from frames frames of the fifo (at most framesPerPacket(); fewer are
  // padded with silence).
  virtual bool encode(AVAudioFifo* fifo, int frames, EncodedBytes& out) = 0;
  // What the encoder still holds, after the last packet.
  virtual bool flush(EncodedBytes& out) = 0;
};

// IMA 4:1 and QDesign Music 2, both by encoders of our own (src/codecs/ima4, src/codecs/qdm2).
std::unique_ptr<PacketEncoder> makeIma4Encoder();
std::unique_ptr<PacketEncoder> makeQdm2Encoder();

}  // namespace orva::platform
