// What a sound description's configuration atoms give its decoder: the FLAC STREAMINFO of 'dfLa',
// the Ogg OpusHead made from 'dOps', the codec an 'esds' names (MPEG-4 ALS by its audio object
// type), and the atoms that are refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "atom_builder.h"
#include "platform/formats/sound_codecs.h"

namespace orva::test {
namespace {

namespace formats = orva::platform::formats;

formats::SoundPacketGeometry variableSound(formats::FourCC format) {
  formats::SoundPacketGeometry g;
  g.format = format;
  g.channels = 2;
  g.sampleRate = 48000;
  g.onePacketPerSample = true;
  return g;
}

// The atoms as copySoundDescriptionExtension hands them out: the atom, then a terminator.
std::vector<uint8_t> terminated(AtomBuilder& atoms) {
  atoms.u32(8).u32(0);  // terminator
  return atoms.build();
}

std::vector<uint8_t> streamInfo() {
  std::vector<uint8_t> info(34);
  for (size_t i = 0; i < info.size(); ++i) info[i] = uint8_t(0x10 + i);
  return info;
}

TEST(SoundConfiguration, FlacTakesTheStreamInfoOfDfLa) {
  AtomBuilder atoms;
  atoms.begin("dfLa")
      .fullHeader(0, 0)  // version 0, no flags
      .u8(0x80)
      .u24(34)  // last block, type 0 (STREAMINFO), 34 bytes
      .bytes(streamInfo())
      .end();
  formats::SoundDecoderSetup setup;
  ASSERT_EQ(formats::soundDecoderSetup(variableSound(formats::fourCC("fLaC")), terminated(atoms), setup),
            formats::Result::ok);
  EXPECT_TRUE(setup.used);
  EXPECT_EQ(setup.codec, AV_CODEC_ID_FLAC);
  EXPECT_EQ(setup.configuration, streamInfo());
}

TEST(SoundConfiguration, OpusHeadFromDOpsIsLittleEndian) {
  AtomBuilder atoms;
  atoms.begin("dOps")
      .u8(0)        // version
      .u8(2)        // output channels
      .u16(312)     // pre-skip
      .u32(48000)   // input sample rate
      .u16(0xFF00)  // output gain (-1.0 dB in Q7.8)
      .u8(0)        // channel mapping family
      .end();
  formats::SoundDecoderSetup setup;
  ASSERT_EQ(formats::soundDecoderSetup(variableSound(formats::fourCC("Opus")), terminated(atoms), setup),
            formats::Result::ok);
  EXPECT_EQ(setup.codec, AV_CODEC_ID_OPUS);
  const std::vector<uint8_t> head = {'O',  'p',  'u', 's', 'H', 'e', 'a', 'd',
                                     1,                   // version of OpusHead
                                     2,                   // channels
                                     0x38, 0x01,          // pre-skip 312
                                     0x80, 0xBB, 0,   0,  // 48000
                                     0x00, 0xFF,          // gain
                                     0};                  // mapping family
  EXPECT_EQ(setup.configuration, head);
  // libavcodec's Opus decoder opens with it.
  const AVCodec* opus = avcodec_find_decoder(AV_CODEC_ID_OPUS);
  ASSERT_NE(opus, nullptr);
  AVCodecContext* context = avcodec_alloc_context3(opus);
  context->extradata = static_cast<uint8_t*>(av_mallocz(head.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(head.begin(), head.end(), context->extradata);
  context->extradata_size = int(head.size());
  context->sample_rate = 48000;
  EXPECT_GE(avcodec_open2(context, opus, nullptr), 0);
  avcodec_free_context(&context);
}

// An 'esds' of audio (object type 0x40) around an AudioSpecificConfig.
std::vector<uint8_t> esdsAround(uint8_t objectType, std::vector<uint8_t> specificInfo) {
  AtomBuilder atoms;
  atoms.begin("esds")
      .fullHeader(0, 0)
      .u8(0x03)
      .u8(uint8_t(3 + 2 + 13 + 2 + specificInfo.size() + 3))  // ES_Descriptor
      .u16(1)
      .u8(0)  // ES_ID, flags
      .u8(0x04)
      .u8(uint8_t(13 + 2 + specificInfo.size()))  // DecoderConfigDescriptor
      .u8(objectType)
      .u8(0x15)  // object type, audio stream
      .u24(0)
      .u32(0)
      .u32(0)  // buffer size, rates
      .u8(0x05)
      .u8(uint8_t(specificInfo.size()))
      .bytes(specificInfo)  // DecoderSpecificInfo
      .u8(0x06)
      .u8(1)
      .u8(2)  // SLConfigDescriptor
      .end();
  return terminated(atoms);
}

TEST(SoundConfiguration, EsdsNamesItsCodec) {
  struct Case {
    const char* name;
    uint8_t objectType;
    std::vector<uint8_t> specificInfo;
    AVCodecID codec;
  };
  const Case cases[] = {
      // AAC LC (object type 2), 48 kHz, stereo.
      {"aac", 0x40, {0x11, 0x90}, AV_CODEC_ID_AAC},
      // Audio object type 31 escapes to 32 + 4 = 36, MPEG-4 ALS.
      {"als", 0x40, {0xF8, 0x80, 0x00}, AV_CODEC_ID_MP4ALS},
      // 31 escaping to 32 + 5: not ALS.
      {"escaped other", 0x40, {0xF8, 0xA0, 0x00}, AV_CODEC_ID_AAC},
      // MPEG-1 audio inside "mp4a".
      {"mp3", 0x6B, {}, AV_CODEC_ID_MP3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    formats::SoundDecoderSetup setup;
    ASSERT_EQ(formats::soundDecoderSetup(variableSound(formats::fourCC("mp4a")),
                                         esdsAround(c.objectType, c.specificInfo), setup),
              formats::Result::ok);
    EXPECT_EQ(setup.codec, c.codec);
    EXPECT_EQ(setup.configuration, c.specificInfo);
  }
}

TEST(SoundConfiguration, UnreadableConfigurationIsRefused) {
  struct Case {
    const char* name;
    formats::FourCC format;
    std::vector<uint8_t> atoms;
  };
  AtomBuilder notStreamInfo;
  notStreamInfo.begin("dfLa").fullHeader(0, 0).u8(0x84).u24(34).bytes(streamInfo()).end();  // type 4
  AtomBuilder cutStreamInfo;
  cutStreamInfo.begin("dfLa").fullHeader(0, 0).u8(0x80).u24(34).zeros(20).end();  // 20 of 34 bytes
  AtomBuilder opusVersion1;
  opusVersion1.begin("dOps").u8(1).u8(2).u16(312).u32(48000).u16(0).u8(0).end();
  AtomBuilder opusCut;
  opusCut.begin("dOps").u8(0).u8(2).u16(312).end();
  AtomBuilder none;
  const Case cases[] = {
      {"dfLa without STREAMINFO first", formats::fourCC("fLaC"), terminated(notStreamInfo)},
      {"dfLa cut short", formats::fourCC("fLaC"), terminated(cutStreamInfo)},
      {"dOps of another version", formats::fourCC("Opus"), terminated(opusVersion1)},
      {"dOps cut short", formats::fourCC("Opus"), terminated(opusCut)},
      {"mp4a without esds", formats::fourCC("mp4a"), terminated(none)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    formats::SoundDecoderSetup setup;
    EXPECT_EQ(formats::soundDecoderSetup(variableSound(c.format), c.atoms, setup), formats::Result::badFormat);
  }
}

}  // namespace
}  // namespace orva::test
