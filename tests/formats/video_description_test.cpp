// Reading video sample descriptions: the fixed fields at their offsets, where the extensions begin
// after a colour table, and the decoder configuration each codec takes from its extensions.
#include <gtest/gtest.h>

#include "platform/formats/video_codecs.h"
#include "platform/formats/video_description.h"
#include "video_test_support.h"

namespace orva::test::video {
namespace {

using platform::fourCC;
using namespace platform::formats;
using Result = platform::formats::Result;

// Joins byte runs in the order given. Braced byte lists, atomBytes results and named vectors can
// be mixed in one call because each becomes a vector first; an empty part adds nothing.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(VideoDescription, FixedFieldsAtTheirOffsets) {
  // Width and height have two different bytes each, so reading them in the wrong byte order
  // (0x2301 for 0x0123) or from a neighbouring field fails the comparison. Colour table id -1
  // means no table follows, which leaves the entry at its 86 fixed bytes with no extensions.
  DescriptionFields fields = descriptionFields(fourCC("raw "), 0x0123, 0x0456, 40, -1);
  const auto entry = videoDescription(fields);
  ASSERT_EQ(entry.size(), 86u);
  VideoDescription description;
  ASSERT_EQ(readVideoDescription(entry, description), Result::ok);
  EXPECT_EQ(description.format, fourCC("raw "));
  EXPECT_EQ(description.width, 0x0123);
  EXPECT_EQ(description.height, 0x0456);
  EXPECT_EQ(description.depth, 40);
  EXPECT_EQ(description.colorTableId, -1);
  EXPECT_TRUE(description.extensions.empty());
}

// One row per way a description carries (or does not carry) its decoder's configuration.
TEST(VideoDescription, DecoderConfigurationFromTheExtensions) {
  const std::vector<uint8_t> info{0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00, 0x01, 0xB5, 0x09};
  // These bytes serve both the avcC and the hvcC row: the expected result is the extension's
  // payload unchanged, whatever codec it belongs to.
  const std::vector<uint8_t> record{0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x02, 0x67, 0x64, 0x01, 0x00, 0x01, 0x68};
  // An ES_Descriptor whose flags announce a depended-on stream, a URL of 3 bytes and an OCR stream.
  std::vector<uint8_t> flaggedEsds{0, 0, 0, 0, 0x03, 0};
  {
    // Flags 0xE0 set the top three bits, so 2 bytes of stream id, 1 + 3 of URL and 2 of OCR id
    // stand between the flags and the 0x04 tag. A reader has to step over these 8 bytes to find
    // the decoder configuration.
    std::vector<uint8_t> body{0x00, 0x01, 0xE0, 0x00, 0x02, 3, 'a', 'b', 'c', 0x00, 0x03};
    const auto config = concat({{0x04, uint8_t(13 + 2 + info.size()), 0x20, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                {0x05, uint8_t(info.size())},
                                info});
    body.insert(body.end(), config.begin(), config.end());
    // The length is known only now: 11 bytes of body plus 2 + 13 + 2 + 10 of configuration make
    // 38. One length byte holds seven bits, so this form works up to 127.
    flaggedEsds[5] = uint8_t(body.size());
    flaggedEsds.insert(flaggedEsds.end(), body.begin(), body.end());
  }
  // The DecoderConfigDescriptor alone, without its ES_Descriptor.
  const auto bareConfig = concat({{0, 0, 0, 0, 0x04, uint8_t(13 + 2 + info.size()), 0x20, 0x11, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0x05, uint8_t(info.size())},
                                  info});
  std::vector<uint8_t> cutEsds = esdsPayload(info, false);
  // The tail goes but the lengths inside the descriptors stay, so they promise more than is there.
  // The row expects no configuration at all, not a shortened one, and still expects the MPEG-4
  // codec.
  cutEsds.resize(cutEsds.size() - 8);
  const std::vector<uint8_t> smi{'S', 'E', 'Q', 'H', 0, 0, 0, 2, 0x55, 0xAA};
  // Four zero bytes are too few for an atom's 8-byte header. The walk has to end here without
  // losing the hvcC it has already passed.
  const std::vector<uint8_t> terminator{0, 0, 0, 0};
  // Two colour table entries, then the extensions.
  const std::vector<uint8_t> twoColours{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1, 2, 2, 3, 3, 0, 1, 4, 4, 5, 5, 6, 6};

  struct Case {
    const char* name;
    FourCC format;
    int depth;
    // With id 0 the table lies in the entry itself. twoColours is 8 bytes of header, whose last
    // field is the highest index (1), plus 2 entries of 8 bytes, so the extensions begin at 86 +
    // 24 = 110.
    int colorTableId;
    std::vector<uint8_t> colorTable;
    std::vector<uint8_t> extensions;
    std::vector<uint8_t> expected;  // empty: no configuration
    // The codec can differ from what the format code suggests: 'mp4v' gives MPEG-1 video when the
    // esds carries object type 0x6A.
    AVCodecID codec;
  };
  // In the last row the 'free' atom claims 0x1000 = 4096 bytes, far more than the entry has, so
  // the avcC behind it must not be found. In the colr and pasp row the sizes are right, and the
  // walk has to step over both.
  const Case cases[] = {
      {"esds, one-byte lengths",
       fourCC("mp4v"),
       24,
       -1,
       {},
       atomBytes("esds", esdsPayload(info, false)),
       info,
       AV_CODEC_ID_MPEG4},
      {"esds, four-byte lengths",
       fourCC("mp4v"),
       24,
       -1,
       {},
       atomBytes("esds", esdsPayload(info, true)),
       info,
       AV_CODEC_ID_MPEG4},
      {"esds without decoder-specific info",
       fourCC("mp4v"),
       24,
       -1,
       {},
       atomBytes("esds", esdsPayload({}, false)),
       {},
       AV_CODEC_ID_MPEG4},
      {"esds naming MPEG-1 video",
       fourCC("mp4v"),
       24,
       -1,
       {},
       atomBytes("esds", esdsPayload(info, false, 0x6A)),
       info,
       AV_CODEC_ID_MPEG1VIDEO},
      {"esds with dependence, URL and OCR flags",
       fourCC("mp4v"),
       24,
       -1,
       {},
       atomBytes("esds", flaggedEsds),
       info,
       AV_CODEC_ID_MPEG4},
      {"esds of a DecoderConfigDescriptor alone",
       fourCC("mp4v"),
       24,
       -1,
       {},
       atomBytes("esds", bareConfig),
       info,
       AV_CODEC_ID_MPEG4},
      {"esds cut inside its descriptors",
       fourCC("mp4v"),
       24,
       -1,
       {},
       atomBytes("esds", cutEsds),
       {},
       AV_CODEC_ID_MPEG4},
      {"no esds, a glbl", fourCC("mp4v"), 24, -1, {}, atomBytes("glbl", info), info, AV_CODEC_ID_MPEG4},
      {"avcC after colr and pasp",
       fourCC("avc1"),
       24,
       -1,
       {},
       concat({atomBytes("colr", std::vector<uint8_t>{'n', 'c', 'l', 'c', 0, 1, 0, 1, 0, 1}),
               atomBytes("pasp", std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1}), atomBytes("avcC", record)}),
       record,
       AV_CODEC_ID_H264},
      {"hvcC then a zero terminator",
       fourCC("hvc1"),
       24,
       -1,
       {},
       concat({atomBytes("hvcC", record), terminator}),
       record,
       AV_CODEC_ID_HEVC},
      {"extensions after a colour table", fourCC("raw "), 8, 0, twoColours, atomBytes("glbl", info), info,
       AV_CODEC_ID_RAWVIDEO},
      {"an atom running past the entry ends the walk",
       fourCC("avc1"),
       24,
       -1,
       {},
       concat({{0, 0, 0x10, 0, 'f', 'r', 'e', 'e'}, atomBytes("avcC", record)}),
       {},
       AV_CODEC_ID_H264},
  };
  for (const Case& c : cases) {
    DescriptionFields fields = descriptionFields(c.format, 64, 48, c.depth, c.colorTableId, c.colorTable);
    fields.extensions = c.extensions;
    const auto entry = videoDescription(fields);
    VideoDescription description;
    ASSERT_EQ(readVideoDescription(entry, description), Result::ok) << c.name;
    const VideoCodec* codec = findVideoCodec(c.format);
    ASSERT_NE(codec, nullptr) << c.name;
    // Starts as NONE, which no row expects, so a call that leaves it unset fails the check below.
    AVCodecID codecId = AV_CODEC_ID_NONE;
    const auto configuration = decoderConfiguration(entry, description, *codec, codecId);
    // The form of std::equal with both ends also compares lengths, so an empty expectation matches
    // only an empty configuration and a cut-off copy does not pass.
    EXPECT_TRUE(std::equal(configuration.begin(), configuration.end(), c.expected.begin(), c.expected.end())) << c.name;
    EXPECT_EQ(codecId, c.codec) << c.name;
  }

  // Sorenson Video 3 reads its configuration from the whole description, from the format code on
  // (it looks for the 'SEQH' inside the 'SMI ' extension itself).
  DescriptionFields svq3 = descriptionFields(fourCC("SVQ3"), 64, 48);
  svq3.extensions = atomBytes("SMI ", smi);
  const auto entry = videoDescription(svq3);
  VideoDescription description;
  ASSERT_EQ(readVideoDescription(entry, description), Result::ok);
  AVCodecID codecId = AV_CODEC_ID_NONE;
  const auto configuration = decoderConfiguration(entry, description, *findVideoCodec(fourCC("SVQ3")), codecId);
  EXPECT_EQ(codecId, AV_CODEC_ID_SVQ3);
  // The 4 bytes left out are the entry's size field in front of the format code. With the 'SMI '
  // atom of 8 + 10 bytes the entry has 86 + 18 = 104 bytes, and the configuration 100.
  ASSERT_EQ(configuration.size(), entry.size() - 4);
  // Comparing addresses, not contents, shows that the configuration points into the entry and is
  // no copy, so the entry must outlive its use.
  EXPECT_EQ(configuration.data(), entry.data() + 4);
}

}  // namespace
}  // namespace orva::test::video
