// The converter's QDesign Music 2 target: it takes the preset's configuration atoms, refuses
// configurations that are not its own, and describes its packets as stored movies do.
#include <gtest/gtest.h>

#include <cstring>

#include "encoder/presets.h"
#include "platform/runtime/client_layer.h"
#include "platform/sound/sound_converter.h"
#include "sound_harness.h"

namespace orva::test {
namespace {

namespace pf = orva::platform;

struct ClientLayer {
  ClientLayer() { pf::startClientLayer(0); }
  ~ClientLayer() { pf::stopClientLayer(); }
};

struct Closer {
  pf::SoundConverter* converter = nullptr;
  ~Closer() {
    if (converter != nullptr) pf::closeSoundConverter(converter);
  }
};

TEST(Qdm2Target, TakesItsOwnConfigurationAndDescribesItsPackets) {
  ClientLayer started;
  const pf::SoundBufferRecord host = pcmRecord(pf::fourCC("sowt"), 2, 16, 44100);
  for (const encoder::AudioPreset& preset : encoder::audioPresets()) {
    if (preset.codec != pf::fourCC("QDM2")) continue;
    SCOPED_TRACE(preset.quality);
    const pf::SoundBufferRecord target = pcmRecord(preset.codec, 1, 16, preset.sampleRate);
    Closer c;
    ASSERT_EQ(pf::openSoundConverter(&host, &target, &c.converter), pf::err::noErr);
    // Without its configuration there is nothing to encode with.
    EXPECT_EQ(pf::beginSoundConversion(c.converter), pf::err::codecFailed);
    const pf::SoundInfoBytes configuration{preset.extension, size_t(preset.extensionLength)};
    ASSERT_EQ(pf::setSoundConverterInfo(c.converter, pf::kSoundInfoEncoderConfiguration, &configuration),
              pf::err::noErr);
    ASSERT_EQ(pf::beginSoundConversion(c.converter), pf::err::noErr);
    pf::SoundPacketInformation information{};
    ASSERT_EQ(pf::getSoundConverterInfo(c.converter, pf::kSoundInfoPacketInformation, &information), pf::err::noErr);
    // The packet size is the configuration's last QDCA word (offset 44 of the block).
    const uint32_t packetSize = uint32_t(preset.extension[44]) << 24 | uint32_t(preset.extension[45]) << 16 |
                                uint32_t(preset.extension[46]) << 8 | preset.extension[47];
    EXPECT_EQ(information.compressionId, 0);
    EXPECT_EQ(information.samplesPerPacket, 2048);
    EXPECT_EQ(information.bytesPerPacket, packetSize);
    EXPECT_EQ(information.bytesPerSample, 2);
    uint32_t largest = 0;
    ASSERT_EQ(pf::getSoundConverterInfo(c.converter, pf::kSoundInfoLargestPacket, &largest), pf::err::noErr);
    EXPECT_EQ(largest, packetSize);
  }
}

TEST(Qdm2Target, RefusesAConfigurationOfAnotherRateOrNone) {
  ClientLayer started;
  const pf::SoundBufferRecord host = pcmRecord(pf::fourCC("sowt"), 1, 16, 22050);
  const encoder::AudioPreset& at16k = encoder::audioPresets()[0];
  const pf::SoundBufferRecord target = pcmRecord(pf::fourCC("QDM2"), 1, 16, 22050);
  Closer c;
  ASSERT_EQ(pf::openSoundConverter(&host, &target, &c.converter), pf::err::noErr);
  const pf::SoundInfoBytes other{at16k.extension, size_t(at16k.extensionLength)};
  EXPECT_EQ(pf::setSoundConverterInfo(c.converter, pf::kSoundInfoEncoderConfiguration, &other), pf::err::badFormat);
  uint8_t notQdm2[56] = {};
  std::memcpy(notQdm2, at16k.extension, sizeof notQdm2);
  std::memcpy(notQdm2 + 8, "QDMC", 4);
  const pf::SoundInfoBytes wrong{notQdm2, sizeof notQdm2};
  EXPECT_EQ(pf::setSoundConverterInfo(c.converter, pf::kSoundInfoEncoderConfiguration, &wrong), pf::err::badFormat);
  EXPECT_EQ(pf::setSoundConverterInfo(c.converter, pf::kSoundInfoEncoderConfiguration, nullptr), pf::err::paramErr);
  // The converter's own configuration, cut short by its length (the QDCA atom does not fit in
  // what is given), is refused; whole, it is taken.
  const encoder::AudioPreset& at22k = encoder::audioPresets()[3];
  ASSERT_EQ(at22k.sampleRate, 22050);
  const pf::SoundInfoBytes cut{at22k.extension, 30};
  EXPECT_EQ(pf::setSoundConverterInfo(c.converter, pf::kSoundInfoEncoderConfiguration, &cut), pf::err::badFormat);
  const pf::SoundInfoBytes whole{at22k.extension, size_t(at22k.extensionLength)};
  EXPECT_EQ(pf::setSoundConverterInfo(c.converter, pf::kSoundInfoEncoderConfiguration, &whole), pf::err::noErr);
}

}  // namespace
}  // namespace orva::test
