// The codec tables against libavformat's movie demuxer: every sample-entry code it maps to a codec
// that libavcodec decodes is in our table, with that codec (PCM codes with a PCM layout, whose
// codec the description's fields pick); and a code whose codec no decoder takes is not called
// decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/formats/sound_formats.h"
#include "platform/formats/video_codecs.h"

namespace orva::test {
namespace {

namespace formats = orva::platform::formats;

struct MovTag {
  std::string code;            // the four characters, first one first
  formats::FourCC fourCC = 0;  // ours: first character in the most significant byte
  AVCodecID codec = AV_CODEC_ID_NONE;
};

// The entries of one of libavformat's tag tables. The table type is opaque; its entries are
// { enum AVCodecID id; unsigned int tag; } up to a terminating AV_CODEC_ID_NONE, and the walk is
// checked against av_codec_get_id, so a different layout fails the test instead of passing it.
std::vector<MovTag> movTags(const AVCodecTag* table) {
  struct Entry {
    AVCodecID id;
    unsigned int tag;
  };
  const AVCodecTag* const tables[] = {table, nullptr};
  std::vector<MovTag> tags;
  for (const auto* entry = reinterpret_cast<const Entry*>(table); entry->id != AV_CODEC_ID_NONE; ++entry) {
    MovTag tag;
    for (int shift = 0; shift < 32; shift += 8) tag.code += char((entry->tag >> shift) & 0xFF);
    tag.fourCC = (entry->tag & 0xFF) << 24 | (entry->tag & 0xFF00) << 8 | (entry->tag >> 8 & 0xFF00) | entry->tag >> 24;
    tag.codec = entry->id;
    EXPECT_NE(av_codec_get_id(tables, entry->tag), AV_CODEC_ID_NONE) << "not an entry: '" << tag.code << "'";
    tags.push_back(tag);
    if (tags.size() > 10000) break;
  }
  return tags;
}

bool decoderExists(AVCodecID codec) { return avcodec_find_decoder(codec) != nullptr; }

bool isPcm(AVCodecID codec) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
  return descriptor != nullptr && std::string(descriptor->name).rfind("pcm_", 0) == 0;
}

TEST(CodecTables, EveryVideoCodeLibavformatDecodesIsOurs) {
  const std::vector<MovTag> tags = movTags(avformat_get_mov_video_tags());
  ASSERT_GT(tags.size(), 100u);
  size_t decodable = 0;
  for (const MovTag& tag : tags) {
    if (!decoderExists(tag.codec)) continue;
    ++decodable;
    const formats::VideoCodec* ours = formats::findVideoCodec(tag.fourCC);
    ASSERT_NE(ours, nullptr) << "'" << tag.code << "' (" << avcodec_get_name(tag.codec) << ") is not in the table";
    EXPECT_EQ(ours->codecId, tag.codec) << "'" << tag.code << "'";
    EXPECT_TRUE(formats::decoderExists(ours->codecId)) << "'" << tag.code << "'";
  }
  EXPECT_GT(decodable, 100u);
}

TEST(CodecTables, EverySoundCodeLibavformatDecodesIsOurs) {
  const std::vector<MovTag> tags = movTags(avformat_get_mov_audio_tags());
  ASSERT_GT(tags.size(), 30u);
  for (const MovTag& tag : tags) {
    if (!decoderExists(tag.codec)) continue;
    const formats::SoundFormat* ours = formats::findSoundFormat(tag.fourCC);
    ASSERT_NE(ours, nullptr) << "'" << tag.code << "' (" << avcodec_get_name(tag.codec) << ") is not in the table";
    if (isPcm(tag.codec) && ours->kind == formats::PacketKind::pcm && ours->codec == AV_CODEC_ID_NONE) continue;
    EXPECT_EQ(ours->codec, tag.codec) << "'" << tag.code << "'";
  }
}

TEST(CodecTables, CodesWithoutADecoderAreNotDecoded) {
  // libavformat maps MPEG-H 3D Audio, which libavcodec has no decoder for: listed, not decoded.
  const formats::SoundFormat* mpegh = formats::findSoundFormat(formats::fourCC("mhm1"));
  ASSERT_NE(mpegh, nullptr);
  EXPECT_EQ(mpegh->codec, AV_CODEC_ID_MPEGH_3D_AUDIO);
  EXPECT_FALSE(formats::decoderExists(mpegh->codec));
  EXPECT_FALSE(formats::decoderExists(AV_CODEC_ID_NONE));
  EXPECT_EQ(formats::findVideoCodec(formats::fourCC("zzzz")), nullptr);
}

}  // namespace
}  // namespace orva::test
