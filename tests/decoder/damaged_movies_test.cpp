// What a damaged movie may cost the host: a movie box too large to allocate frames for is refused,
// a refused file leaves no file descriptor behind, and neither a track of billions of samples nor
// a sample stated past the end of the file makes the decoder allocate in proportion. The movies
// are crafted in code or patched from fixtures. The descriptor left open and the memory kept per
// sample showed when the decoder fuzzer (fuzz/decoder_fuzzer.cpp) replayed its seeds; the box and
// the oversized sample with inputs made from its seeds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crafted_movie.h"
#include "decoder_session.h"
#include "heap_usage.h"
#include "orva.h"
#include "test_paths.h"

namespace orva::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The heap may grow by this much while a few pictures of a damaged movie are stepped: room for a
// decoder and its buffers, far below what the damage states.
constexpr size_t kHeapGrowthAllowed = size_t(64) << 20;

uint32_t get32(const Bytes& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

void put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

// Offset of the first atom of the given type, found by its name.
size_t findAtom(const Bytes& file, const char (&type)[5]) {
  const auto found = std::search(file.begin(), file.end(), type, type + 4);
  return found == file.end() ? std::string::npos : size_t(found - file.begin()) - 4;
}

// A movie with one enabled video track of the given size (whole pixels) and no samples: the movie
// box is the track's box after its matrix, whose first element (x scale, 16.16) is xScale.
Bytes videoTrackMovie(int32_t width, int32_t height, int32_t xScale = 0x00010000) {
  CraftedMovie movie;
  CraftedTrack track;
  track.width = width << 16;
  track.height = height << 16;
  movie.tracks.push_back(track);
  Bytes file = movieFile(movieAtom(movie));
  // Version 0 track header: the matrix begins 40 bytes into the payload.
  put32(file, findAtom(file, "tkhd") + 8 + 40, uint32_t(xScale));
  return file;
}

class DamagedMovies : public CoreDecoderTest {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) { return writeFileBytes(dir, name, bytes); }

  // Steps up to count pictures, each answering expected; answers the heap's growth meanwhile.
  size_t heapGrowthOverPictures(const std::string& path, int count, int32_t expected = ORVA_OK) {
    const std::u16string wide = utf16(path);
    ORVA_DecoderSession* session = nullptr;
    EXPECT_EQ(decoder->Open(decoder, &session, wide.c_str(), 1, 0.0), ORVA_OK);
    if (session == nullptr) return 0;
    const size_t before = heapBytesInUse();
    for (int i = 0; i < count; ++i) EXPECT_EQ(session->NextVideoFrame(session), expected) << "picture " << i;
    const size_t after = heapBytesInUse();
    session->Destroy(session);
    return after > before ? after - before : 0;
  }

  // Opens and destroys; the movie box of a session that opened goes to *video.
  int32_t open(const std::string& path, ORVA_VideoFormat* video = nullptr) {
    const std::u16string wide = utf16(path);
    ORVA_DecoderSession* session = nullptr;
    const int32_t result = decoder->Open(decoder, &session, wide.c_str(), 1, 0.0);
    if (result == ORVA_OK) {
      if (video) session->GetVideoFormat(session, video);
      session->Destroy(session);
    }
    return result;
  }

  // The lowest free descriptor number: a descriptor left open moves it up.
  int lowestFreeDescriptor() const {
    const int descriptor = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) ::close(descriptor);
    return descriptor;
  }
};

// Up to 16384 pixels a side opens and reports its size; one pixel more, either way or through the
// matrix, fails before any frame is allocated (16385 x 16385 frames would take 1.5 GiB).
TEST_F(DamagedMovies, MovieBoxSideAtMost16384) {
  struct Case {
    const char* what;
    int32_t width, height, xScale;
    int32_t expected;
    int32_t boxWidth;  // when it opens
  };
  const Case cases[] = {
      {"widest", 16384, 8, 0x00010000, ORVA_OK, 16384},
      {"tallest", 8, 16384, 0x00010000, ORVA_OK, 8},
      {"widest through the matrix: 320 x 51.2", 320, 8, 0x00333333, ORVA_OK, 16384},
      {"one pixel too wide", 16385, 8, 0x00010000, ORVA_ERR_FAILED, 0},
      {"one pixel too tall", 8, 16385, 0x00010000, ORVA_ERR_FAILED, 0},
      {"the largest box a header can state", 32767, 32767, 0x00010000, ORVA_ERR_FAILED, 0},
      {"too wide through the matrix: 320 x 100", 320, 8, 100 << 16, ORVA_ERR_FAILED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ORVA_VideoFormat video{};
    ASSERT_EQ(open(write("box.mov", videoTrackMovie(c.width, c.height, c.xScale)), &video), c.expected);
    if (c.expected != ORVA_OK) continue;
    EXPECT_EQ(video.width, c.boxWidth);
    EXPECT_EQ(video.height, c.height);
  }
}

// Every refused file is closed again: a host trying many bad files would otherwise run out of
// descriptors and then fail to open any file at all.
TEST_F(DamagedMovies, RefusedFilesLeaveNoDescriptorOpen) {
  struct Case {
    const char* what;
    Bytes file;
  };
  CraftedMovie withoutTimeScale;
  withoutTimeScale.timeScale = 0;
  const Case cases[] = {
      {"not a movie", Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"an empty file", Bytes{}},
      {"a movie header without a time scale", movieFile(movieAtom(withoutTimeScale))},
      {"a movie box too large", videoTrackMovie(20000, 20000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write("refused.mov", c.file);
    const int before = lowestFreeDescriptor();
    ASSERT_GE(before, 0);
    EXPECT_EQ(open(path), ORVA_ERR_FAILED);
    EXPECT_EQ(lowestFreeDescriptor(), before);
  }
}

// A video track of four billion constant-size samples needs no table, and its pictures are found
// without anything kept per sample.
TEST_F(DamagedMovies, BillionsOfSamplesStepWithoutMemoryPerSample) {
  CraftedMovie movie;
  CraftedTrack track;
  track.width = 16 << 16;
  track.height = 16 << 16;
  track.mediaDuration = 0xFFFFFFFF;
  platform::container::SampleTable& samples = track.samples;
  samples.descriptions.resize(1);
  samples.descriptions[0].format = platform::fourCC("png ");
  samples.constantSampleSize = 2;
  samples.sampleCount = 0xFFFFFFFF;
  samples.timeToSample = {{0xFFFFFFFF, 1}};
  samples.sampleToChunk = {{1, 0xFFFFFFFF, 1}};
  samples.chunkOffsets = {kCraftedMediaDataOffset};
  movie.tracks.push_back(track);
  const std::string path = write("billions.mov", movieFile(movieAtom(movie), Bytes(64, 0)));
  EXPECT_LT(heapGrowthOverPictures(path, 3), kHeapGrowthAllowed);
}

// Picture samples of a size that cannot be right: one whose stated size runs far past the end of
// the file is not in the file, so the pictures end there before any buffer is sized for it; an
// empty one (it once reached memcpy with no source, which the undefined-behaviour build stops
// at) gives the codec nothing to decode, each step keeping the picture before it.
TEST_F(DamagedMovies, SampleSizesThatCannotBeRight) {
  struct Case {
    const char* what;
    const char* movie;
    uint32_t size;
    int32_t stepResult;  // 1: the movie does not open
  };
  const Case cases[] = {
      // Every sample past the end of the file: nothing plays.
      {"past the end of the file", "blue_png.mov", 0xF0000000, 1},
      // A table of sizes is needed for this one: a constant size of 0 means that a table follows.
      {"empty", "video_mpeg4.mov", 0, ORVA_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file = readFileBytes(fixturePath(c.movie));
    const size_t sizes = findAtom(file, "stsz");
    ASSERT_NE(sizes, std::string::npos);
    // After the atom header: version and flags, the constant size, the count, then any table.
    const size_t constant = sizes + 12;
    if (get32(file, constant) != 0) {
      put32(file, constant, c.size);
    } else {
      const uint32_t count = get32(file, constant + 4);
      for (uint32_t i = 0; i < count; ++i) put32(file, constant + 8 + 4 * size_t(i), c.size);
    }
    const std::string path = write("sample_size.mov", file);
    if (c.stepResult == 1) {
      EXPECT_EQ(open(path), ORVA_ERR_FAILED);
      continue;
    }
    EXPECT_LT(heapGrowthOverPictures(path, 3, c.stepResult), kHeapGrowthAllowed);
  }
}

}  // namespace
}  // namespace orva::test
