// Opening movies that no tool writes as they are: made here from a fixture or from bytes, and
// failure paths reached through the platform's fault injection. These tests link the core: the
// fault table lives in the same image as the code under test.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder_session.h"
#include "orva.h"
#include "platform/movie/movie_files.h"
#include "platform/movie/movies.h"
#include "platform/runtime/client_layer.h"
#include "platform/runtime/faults.h"
#include "platform/runtime/file_specs.h"
#include "test_paths.h"

namespace {

using namespace orva::test;
namespace pf = orva::platform;

using Bytes = std::vector<uint8_t>;

void put32(Bytes& bytes, size_t at, uint32_t value) {
  bytes[at] = uint8_t(value >> 24);
  bytes[at + 1] = uint8_t(value >> 16);
  bytes[at + 2] = uint8_t(value >> 8);
  bytes[at + 3] = uint8_t(value);
}

uint32_t get32(const Bytes& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

Bytes atom(const char* type, const Bytes& payload) {
  // Sized once and filled in place: GCC 12 at -O3 sees a false out-of-bounds copy when an
  // 8-byte vector grows by insert.
  Bytes out(8 + payload.size());
  put32(out, 0, uint32_t(out.size()));
  std::copy(type, type + 4, out.begin() + 4);
  std::copy(payload.begin(), payload.end(), out.begin() + 8);
  return out;
}

// A version 0 movie header: time scale and duration, the rest as writers leave it.
Bytes movieHeader(uint32_t timeScale, uint32_t duration) {
  Bytes payload(100, 0);
  put32(payload, 12, timeScale);
  put32(payload, 16, duration);
  put32(payload, 20, 0x00010000);  // rate 1.0
  payload[24] = 1;                 // volume 1.0
  put32(payload, 36, 0x00010000);  // matrix: identity
  put32(payload, 52, 0x00010000);
  put32(payload, 68, 0x40000000);
  put32(payload, 96, 1);  // next track id
  return atom("mvhd", payload);
}

// Offset of the first top-level atom of the given type, walking sizes.
size_t findTopLevel(const Bytes& file, const char* type) {
  for (size_t at = 0; at + 8 <= file.size();) {
    const uint32_t size = get32(file, at);
    if (std::equal(type, type + 4, file.begin() + long(at) + 4)) return at;
    if (size < 8) break;
    at += size;
  }
  return std::string::npos;
}

class CraftedOpen : public CoreDecoderTest {
 protected:
  int32_t open(const std::string& path, ORVA_StreamInfo* info = nullptr, ORVA_VideoFormat* video = nullptr) {
    const std::u16string wide = utf16(path);
    ORVA_DecoderSession* session = nullptr;
    const int32_t result = decoder->Open(decoder, &session, wide.c_str(), 1, 0.0);
    if (result == ORVA_OK) {
      if (info) session->GetStreamInfo(session, info);
      if (video) session->GetVideoFormat(session, video);
      session->Destroy(session);
    }
    return result;
  }

  pf::faults::ScopedFaults faults;
};

TEST_F(CraftedOpen, MovieWithoutTracksOpens) {
  const std::string path = writeFileBytes(dir, "no_tracks.mov", atom("moov", movieHeader(600, 1800)));
  ORVA_StreamInfo info{};
  ORVA_VideoFormat video{};
  ASSERT_EQ(open(path, &info, &video), ORVA_OK);
  EXPECT_EQ(info.streams, ORVA_STREAM_VIDEO);
  EXPECT_DOUBLE_EQ(info.duration, 3.0);
  EXPECT_EQ(video.width, 0);
  EXPECT_EQ(video.height, 0);
}

TEST_F(CraftedOpen, MovieHeaderWithoutTimeScaleFails) {
  const std::string path = writeFileBytes(dir, "zero_scale.mov", atom("moov", movieHeader(0, 1800)));
  EXPECT_EQ(open(path), ORVA_ERR_FAILED);
}

// The fixture's movie atom, deflated into a compressed movie header of the same file.
TEST_F(CraftedOpen, CompressedMovieHeader) {
  Bytes file = readFileBytes(fixturePath("av_mjpeg_u8.mov"));
  const size_t moovAt = findTopLevel(file, "moov");
  ASSERT_NE(moovAt, std::string::npos);
  const uint32_t moovSize = get32(file, moovAt);
  const Bytes moov(file.begin() + long(moovAt), file.begin() + long(moovAt + moovSize));
  uLongf packedSize = compressBound(moov.size());
  Bytes packed(packedSize);
  ASSERT_EQ(compress2(packed.data(), &packedSize, moov.data(), moov.size(), 9), Z_OK);
  packed.resize(packedSize);
  Bytes cmvd(4);
  put32(cmvd, 0, moovSize);
  cmvd.insert(cmvd.end(), packed.begin(), packed.end());
  const Bytes dcom = atom("dcom", Bytes{'z', 'l', 'i', 'b'});
  Bytes cmov = dcom;
  const Bytes cmvdAtom = atom("cmvd", cmvd);
  cmov.insert(cmov.end(), cmvdAtom.begin(), cmvdAtom.end());
  const Bytes compressed = atom("moov", atom("cmov", cmov));
  // Replace the movie atom where it stood by a free atom of the same size, and append the
  // compressed one at the end: the sample offsets still point into the same file.
  std::copy(std::begin("free"), std::begin("free") + 4, file.begin() + long(moovAt) + 4);
  file.insert(file.end(), compressed.begin(), compressed.end());
  ORVA_StreamInfo plainInfo{}, packedInfo{};
  ORVA_VideoFormat plainVideo{}, packedVideo{};
  ASSERT_EQ(open(fixturePath("av_mjpeg_u8.mov"), &plainInfo, &plainVideo), ORVA_OK);
  ASSERT_EQ(open(writeFileBytes(dir, "cmov.mov", file), &packedInfo, &packedVideo), ORVA_OK);
  EXPECT_EQ(packedInfo.streams, plainInfo.streams);
  EXPECT_EQ(packedInfo.duration, plainInfo.duration);
  EXPECT_EQ(packedVideo.width, plainVideo.width);
  EXPECT_EQ(packedVideo.height, plainVideo.height);
}

// A track placed at (10, 20) by its matrix: the box moves, its size stays.
TEST_F(CraftedOpen, MovieBoxCornerNotAtOrigin) {
  Bytes file = readFileBytes(fixturePath("video_mpeg4.mov"));
  const std::string needle = "tkhd";
  const auto found = std::search(file.begin(), file.end(), needle.begin(), needle.end());
  ASSERT_NE(found, file.end());
  const size_t payload = size_t(found - file.begin()) + 4;
  ASSERT_EQ(file[payload], 0) << "a version 0 track header";
  put32(file, payload + 64, 10u << 16);  // matrix tx
  put32(file, payload + 68, 20u << 16);  // matrix ty
  const std::string path = writeFileBytes(dir, "moved.mov", file);
  ORVA_VideoFormat video{};
  ASSERT_EQ(open(path, nullptr, &video), ORVA_OK);
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.height, 240);
  // The platform's own view: the box really moved.
  pf::FileSpec spec;
  pf::makeFileSpec(path.c_str(), &spec, 0);
  int16_t fileRef = 0;
  ASSERT_EQ(pf::openMovieFile(&spec, &fileRef, pf::kPermissionRead), pf::err::noErr);
  pf::Movie movie = nullptr;
  int16_t resourceId = 0;
  ASSERT_EQ(pf::newMovieFromFile(&movie, fileRef, &resourceId, nullptr, 1, nullptr), pf::err::noErr);
  pf::Rect box;
  pf::movieBox(movie, &box);
  EXPECT_EQ(box.left, 10);
  EXPECT_EQ(box.top, 20);
  EXPECT_EQ(box.right, 330);
  EXPECT_EQ(box.bottom, 260);
  pf::disposeMovie(movie);
  pf::closeMovieFile(fileRef);
}

TEST_F(CraftedOpen, ReadOnlyFallback) {
  pf::faults::armFault(pf::kSelOpenMovieFile, 1, pf::err::permissionErr);
  EXPECT_EQ(open(fixturePath("video_mpeg4.mov")), ORVA_OK) << "the read-only attempt opens it";
  pf::faults::disarmAll();
  pf::faults::armFault(pf::kSelOpenMovieFile, 1, pf::err::permissionErr, true);
  EXPECT_EQ(open(fixturePath("video_mpeg4.mov")), ORVA_ERR_FAILED) << "neither attempt opens it";
}

TEST_F(CraftedOpen, OperationFailuresWhileOpening) {
  struct Case {
    const char* what;
    pf::Selector selector;
    int nth;
    int32_t expected;
  };
  const Case cases[] = {
      {"making the movie", 0x000200F0, 1, ORVA_ERR_FAILED},
      {"making the offscreen", 0x0003008B, 1, ORVA_ERR_FAILED},
      {"the movie duration", 0x0002002B, 1, ORVA_ERR_FAILED},
      {"the movie time scale", 0x00020029, 1, ORVA_ERR_FAILED},
      {"a media type: the track is skipped", 0x0002006F, 1, ORVA_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pf::faults::disarmAll();
    pf::faults::armFault(c.selector, c.nth, -2000);
    EXPECT_EQ(open(fixturePath("av_mpeg4_s16le.mov")), c.expected);
  }
}

}  // namespace
