// The one "esds" reader, which both sound ("mp4a") and video ("mp4v") take their decoder
// configuration from: descriptor lengths of one to four bytes, the ES_Descriptor's optional fields,
// the tolerances real writers need (no ES_Descriptor, no decoder-specific info, descriptors of
// other tags), and descriptors that run past their parent or the payload.
#include <gtest/gtest.h>

#include <algorithm>

#include <initializer_list>
#include <vector>

#include "platform/container/esds.h"

namespace orva::test {
namespace {

using namespace platform::container;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kEsTag = 0x03;
constexpr uint8_t kDecoderConfigTag = 0x04;
constexpr uint8_t kDecoderSpecificInfoTag = 0x05;
constexpr uint8_t kSlConfigTag = 0x06;

Bytes join(std::initializer_list<Bytes> parts) {
  size_t size = 0;
  for (const Bytes& part : parts) size += part.size();
  Bytes out(size);
  size_t at = 0;
  for (const Bytes& part : parts) {
    std::copy(part.begin(), part.end(), out.begin() + std::ptrdiff_t(at));
    at += part.size();
  }
  return out;
}

// A descriptor: tag, the body's length in lengthBytes bytes of seven bits each (0x80 on all but
// the last), the body.
// Sized once and filled in place: GCC 12 at -O3 sees a false out-of-bounds copy when a small
// vector grows by insert.
Bytes descriptor(uint8_t tag, const Bytes& body, int lengthBytes = 1) {
  Bytes out(1 + size_t(lengthBytes) + body.size());
  out[0] = tag;
  for (int i = lengthBytes - 1; i >= 0; --i)
    out[size_t(lengthBytes - i)] = uint8_t(((body.size() >> (7 * i)) & 0x7F) | (i > 0 ? 0x80 : 0));
  std::copy(body.begin(), body.end(), out.begin() + 1 + lengthBytes);
  return out;
}

// The 13 fixed bytes of a DecoderConfigDescriptor's body.
Bytes configFields(uint8_t objectType) {
  return {objectType,
          0x15,                           // stream type 5 (audio) << 2 | reserved bit
          0x00,       0x18, 0x00,         // buffer size
          0x00,       0x01, 0xF4, 0x00,   // maximum bit rate
          0x00,       0x01, 0xF4, 0x00};  // average bit rate
}

const Bytes kVersionAndFlags{0, 0, 0, 0};
const Bytes kEsFields{0x00, 0x01,                          // ES_ID 1
                      0x00};                               // no dependence, URL or OCR stream
const Bytes kSlConfig = descriptor(kSlConfigTag, {0x02});  // predefined 2 (MP4 files)
const Bytes kAacInfo{0x12, 0x10};                          // AAC LC, 44100 Hz, stereo

// version and flags, ES_Descriptor { fields, DecoderConfigDescriptor { fixed fields, info }, SLConfig },
// every length in lengthBytes bytes.
Bytes wellFormed(int lengthBytes, const Bytes& info = kAacInfo) {
  const Bytes config =
      descriptor(kDecoderConfigTag, join({configFields(0x40), descriptor(kDecoderSpecificInfoTag, info, lengthBytes)}),
                 lengthBytes);
  return join(
      {kVersionAndFlags,
       descriptor(kEsTag, join({kEsFields, config, descriptor(kSlConfigTag, {0x02}, lengthBytes)}), lengthBytes)});
}

TEST(Esds, ReadsTheConfigurationOrRefusesTheDescriptors) {
  Bytes longInfo(130);
  for (size_t i = 0; i < longInfo.size(); ++i) longInfo[i] = uint8_t(i);

  // A DecoderSpecificInfo that claims 4 bytes where its parent holds 2: the 2 bytes after it in
  // the payload (the SLConfig) are not its own.
  const Bytes infoPastItsParent =
      join({kVersionAndFlags, descriptor(kEsTag, join({kEsFields,
                                                       {kDecoderConfigTag, 13 + 4},  // 13 fixed bytes + 4
                                                       configFields(0x40),
                                                       {kDecoderSpecificInfoTag, 4},
                                                       kAacInfo,  // 2 of 4
                                                       kSlConfig}))});
  // Dependence on stream 2, a URL of 3 bytes, OCR stream 3.
  const Bytes flaggedFields{0x00, 0x01, 0xE0, 0x00, 0x02, 3, 'a', 'b', 'c', 0x00, 0x03};
  const Bytes bareConfig =
      descriptor(kDecoderConfigTag, join({configFields(0x40), descriptor(kDecoderSpecificInfoTag, kAacInfo)}));
  const Bytes aacFields = configFields(0x40);
  const Bytes shortFields(aacFields.begin(), aacFields.end() - 1);

  struct Case {
    const char* name;
    Bytes payload;
    bool read;
    uint8_t objectType;
    Bytes info;
  };
  const Case cases[] = {
      {"one-byte lengths", wellFormed(1), true, 0x40, kAacInfo},
      {"two-byte lengths", wellFormed(2), true, 0x40, kAacInfo},
      {"three-byte lengths", wellFormed(3), true, 0x40, kAacInfo},
      {"four-byte lengths (0x80 0x80 0x80 n)", wellFormed(4), true, 0x40, kAacInfo},
      {"an info of 130 bytes, its length 0x81 0x02", wellFormed(2, longInfo), true, 0x40, longInfo},
      {"no ES_Descriptor: the DecoderConfigDescriptor first", join({kVersionAndFlags, bareConfig}), true, 0x40,
       kAacInfo},
      {"no decoder-specific info (MP3 in mp4a)",
       join({kVersionAndFlags,
             descriptor(kEsTag, join({kEsFields, descriptor(kDecoderConfigTag, configFields(0x6B)), kSlConfig}))}),
       true,
       0x6B,
       {}},
      {"dependence, URL and OCR fields",
       join({kVersionAndFlags, descriptor(kEsTag, join({flaggedFields, bareConfig, kSlConfig}))}), true, 0x40,
       kAacInfo},
      {"a descriptor of another tag before the DecoderConfigDescriptor",
       join({kVersionAndFlags, descriptor(kEsTag, join({kEsFields, descriptor(0x0A, {'e', 'n', 'g'}), bareConfig}))}),
       true, 0x40, kAacInfo},
      {"an info running past its DecoderConfigDescriptor (nested bounds)", infoPastItsParent, true, 0x40, {}},
      {"the ES_Descriptor's length past the end of the payload",
       join({kVersionAndFlags, {kEsTag, 40}, kEsFields, bareConfig}),
       false,
       0,
       {}},
      {"a DecoderConfigDescriptor of 12 bytes",
       join({kVersionAndFlags, descriptor(kDecoderConfigTag, shortFields)}),
       false,
       0,
       {}},
      {"an ES_Descriptor without a DecoderConfigDescriptor",
       join({kVersionAndFlags, descriptor(kEsTag, join({kEsFields, kSlConfig}))}),
       false,
       0,
       {}},
      {"a length cut short after a continuation byte", join({kVersionAndFlags, {kEsTag, 0x80}}), false, 0, {}},
      {"version and flags only", kVersionAndFlags, false, 0, {}},
      {"shorter than version and flags", {0, 0}, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EsdsConfiguration configuration;
    configuration.objectType = 0xEE;  // stale values the reader must replace
    configuration.decoderSpecificInfo = c.payload;
    EXPECT_EQ(readEsds(c.payload, configuration), c.read);
    EXPECT_EQ(configuration.objectType, c.objectType);
    EXPECT_EQ(Bytes(configuration.decoderSpecificInfo.begin(), configuration.decoderSpecificInfo.end()), c.info);
  }
}

}  // namespace
}  // namespace orva::test
