// Movies made to hurt the decoder, the way an attacker or a damaged disk would: sound tables that
// contradict their packets, hundreds of tracks, a path that is not a regular file. Each case
// states what the file may cost (a sound that ends, memory and threads in proportion to what is
// drawn, an open that returns at all) rather than how fast it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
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
namespace container = platform::container;

constexpr uint32_t kSoundRate = 44100;
constexpr uint32_t kImaPacketBytes = 34;  // one 'ima4' packet of one channel: 64 frames
constexpr uint32_t kImaPacketFrames = 64;

// A version 0 'ima4' sound description of one channel at 44100 Hz, as QuickTime wrote them: no
// packet geometry (the reader knows it), and tables that count one sample per frame of size 1.
Bytes imaDescription() {
  AtomBuilder b;
  b.u32(36)                    // entry size
      .fourCC("ima4")          // data format
      .zeros(6)                // reserved
      .u16(1)                  // data reference index
      .u16(0)                  // version
      .u16(0)                  // revision
      .u32(0)                  // vendor
      .u16(1)                  // channels
      .u16(16)                 // sample size
      .s32(0)                  // compression ID, packet size
      .u32(kSoundRate << 16);  // sample rate, 16.16
  return b.build();
}

// A sound-only movie of chunkCount chunks of framesPerChunk 'ima4' frames each. Each chunk holds
// the whole packets its frames need, of silence.
Bytes imaMovie(uint32_t framesPerChunk, uint32_t chunkCount) {
  const uint32_t packetsPerChunk = (framesPerChunk + kImaPacketFrames - 1) / kImaPacketFrames;
  const uint32_t chunkBytes = packetsPerChunk * kImaPacketBytes;
  CraftedTrack track;
  track.handlerType = platform::fourCC("soun");
  track.mediaTimeScale = kSoundRate;
  track.mediaDuration = uint64_t(framesPerChunk) * chunkCount;
  container::SampleTable& samples = track.samples;
  samples.descriptions.push_back({platform::fourCC("ima4"), 1, imaDescription()});
  samples.sampleCount = framesPerChunk * chunkCount;
  samples.constantSampleSize = 1;
  samples.timeToSample = {{samples.sampleCount, 1}};
  samples.sampleToChunk = {{1, framesPerChunk, 1}};
  for (uint32_t i = 0; i < chunkCount; ++i)
    samples.chunkOffsets.push_back(kCraftedMediaDataOffset + uint64_t(i) * chunkBytes);
  CraftedMovie movie;
  movie.timeScale = kSoundRate;
  movie.duration = track.mediaDuration;
  movie.tracks.push_back(track);
  return movieFile(movieAtom(movie), Bytes(size_t(chunkBytes) * chunkCount, 0));
}

uint32_t get32(const Bytes& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

void put32(Bytes& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

// Offset of the first child of type among the atoms in [begin, end) (32-bit sizes only, as the
// fixtures have them).
size_t findChild(const Bytes& file, size_t begin, size_t end, const char (&type)[5]) {
  for (size_t at = begin; at + 8 <= end;) {
    const uint32_t size = get32(file, at);
    if (std::equal(type, type + 4, file.begin() + long(at) + 4)) return at;
    if (size < 8) break;
    at += size;
  }
  return std::string::npos;
}

// The movie with its first track entry repeated until it has trackCount of them; each copy is
// changed by edit (given the copy's bytes), and all of them play the same samples.
template <typename Edit>
Bytes withTrackCopies(Bytes file, size_t trackCount, Edit edit) {
  const size_t moov = findChild(file, 0, file.size(), "moov");
  if (moov == std::string::npos) return {};
  const size_t moovEnd = moov + get32(file, moov);
  const size_t trak = findChild(file, moov + 8, moovEnd, "trak");
  if (trak == std::string::npos) return {};
  Bytes copy(file.begin() + long(trak), file.begin() + long(trak + get32(file, trak)));
  edit(copy);
  Bytes copies;
  for (size_t i = 1; i < trackCount; ++i) copies.insert(copies.end(), copy.begin(), copy.end());
  file.insert(file.begin() + long(moovEnd), copies.begin(), copies.end());
  put32(file, moov, uint32_t(moovEnd - moov + copies.size()));
  return file;
}

size_t threadsOfProcess() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Peak resident memory, in bytes, that fn adds to what the process holds when it begins (Linux
// resets the peak through clear_refs); nothing where that is not allowed.
template <typename Fn>
std::optional<int64_t> peakMemoryGrowth(Fn fn) {
  const auto statusKb = [](const std::string& name) -> int64_t {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind(name, 0) == 0) return std::stoll(line.substr(name.size()));
    return -1;
  };
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    if (!clear) return std::nullopt;
  }
  const int64_t before = statusKb("VmRSS:");
  fn();
  const int64_t peak = statusKb("VmHWM:");
  if (before < 0 || peak < 0) return std::nullopt;
  return (peak - before) * 1024;
}

class HostileMovies : public CoreDecoderTest {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) { return writeFileBytes(dir, name, bytes); }
};

// A chunk whose frame count is not a whole number of 64-frame packets (one flipped bit in the
// sample-to-chunk table is enough) once made every read start again in the chunk before: the
// sound never ended. The sound now ends, and no later than its media does.
TEST_F(HostileMovies, SoundOfPacketsCutByChunksEnds) {
  struct Case {
    const char* what;
    uint32_t framesPerChunk;
  };
  const Case cases[] = {
      {"whole packets: the control", 128},
      {"a bit flipped in 64", 65},
      {"two packets and a part", 100},
      {"one frame per chunk", 1},
  };
  constexpr uint32_t kChunks = 200;
  offerAsSeed("hostile_ima4_chunks_of_65_frames.mov", imaMovie(65, 40));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t mediaFrames = uint64_t(c.framesPerChunk) * kChunks;
    Session movie(decoder, write("ima4_chunks.mov", imaMovie(c.framesPerChunk, kChunks)));
    ASSERT_EQ(movie.openResult, ORVA_OK);
    std::vector<int16_t> samples;
    std::vector<SoundChunk> chunks;
    // Ten times the media's length is far more than any right answer and ends the read before.
    EXPECT_EQ(readAllSound(movie.s, samples, &chunks, size_t(mediaFrames) * 10), ORVA_ERR_END_OF_STREAM);
    EXPECT_LE(samples.size(), mediaFrames) << "no more sound than the media holds";
    EXPECT_GE(samples.size(), mediaFrames * 64 / 128) << "the chunks' frames are delivered";
    const double mediaSeconds = double(mediaFrames) / kSoundRate;
    for (const SoundChunk& chunk : chunks) EXPECT_LT(chunk.time, mediaSeconds);
  }
}

// Every visual track once had a decoder of its own with libavcodec's own thread count, whether
// or not it had a picture to draw: 40 copies of the track of a 320 x 240 movie took 600 threads.
// Now decoders are made only for tracks that draw a picture, within the budget of
// docs/video_pictures.md ("What a movie may cost"): at most 8, pictures of at most 4 movie boxes
// together, threads from one budget of at most 16.
TEST_F(HostileMovies, ManyTracksCostWhatTheirPicturesCost) {
  const Bytes movie = readFileBytes(fixturePath("video_mpeg4.mov"));
  ASSERT_FALSE(movie.empty());
  struct Case {
    const char* what;
    bool zeroSize;
  };
  const Case cases[] = {
      {"copies of the track, drawn over each other", false},
      {"copies of no size, with nothing to draw", true},
  };
  constexpr size_t kTracks = 40;
  constexpr size_t kMostThreadsAdded = 16 + 8;
  offerAsSeed("hostile_64_tracks.mov",
              withTrackCopies(readFileBytes(std::string(ORVA_SOURCE_DIR) + "/fuzz/seeds/ffmpeg_mpeg4_ulaw.mov"), 64,
                              [](Bytes&) {}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = withTrackCopies(movie, kTracks, [&](Bytes& trak) {
      if (!c.zeroSize) return;
      // A version 0 track header: width and height (16.16) are its last 8 bytes.
      const size_t header = findChild(trak, 8, trak.size(), "tkhd");
      ASSERT_NE(header, std::string::npos);
      const size_t end = header + get32(trak, header);
      put32(trak, end - 8, 0);
      put32(trak, end - 4, 0);
    });
    ASSERT_FALSE(file.empty());
    const size_t threadsBefore = threadsOfProcess();
    const size_t heapBefore = heapBytesInUse();
    {
      Session session(decoder, write("many_tracks.mov", file));
      ASSERT_EQ(session.openResult, ORVA_OK);
      for (int i = 0; i < 5; ++i) ASSERT_EQ(session.s->NextVideoFrame(session.s), ORVA_OK) << "picture " << i;
      EXPECT_LE(threadsOfProcess(), threadsBefore + kMostThreadsAdded);
      const size_t heapAfter = heapBytesInUse();
      // Eight decoders of 320 x 240 pictures and their frames take a few megabytes.
      EXPECT_LT(heapAfter > heapBefore ? heapAfter - heapBefore : 0, size_t(48) << 20);
    }
  }
}

// The session's frame buffer takes the movie box, up to 16384 pixels a side. Zero-filled
// when the session opened, a 47 KB file (found by the decoder faults fuzzer) whose opening then
// failed cost 800 MB (with the two frame buffers of the time). The buffer now costs what is drawn
// into it. Here the opening fails after the buffer is made, at the movie's time scale of 0.
TEST_F(HostileMovies, OpeningThatFailsCostsNothingOfItsMovieBox) {
  CraftedMovie movie;
  CraftedTrack picture;
  picture.width = 16384 << 16;  // 16384 x 4096: a frame buffer of 192 MiB
  picture.height = 4096 << 16;
  movie.tracks.push_back(picture);
  movie.timeScale = 0;  // no movie time means anything: the opening fails
  const Bytes file = movieFile(movieAtom(movie));
  offerAsSeed("hostile_large_box_failing_sound.mov", file);
  const std::string path = write("large_box_failing.mov", file);
  int32_t result = ORVA_OK;
  const auto grown = peakMemoryGrowth([&] {
    Session session(decoder, path);
    result = session.openResult;
  });
  EXPECT_EQ(result, ORVA_ERR_FAILED);
  if (!grown) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer maps an eighth of every allocation as its shadow: 24 MiB for the buffer (the
  // allowance is the one of two buffers).
  constexpr int64_t kAllowed = int64_t(32 + 48) << 20;
#else
  constexpr int64_t kAllowed = int64_t(32) << 20;
#endif
  EXPECT_LT(*grown, kAllowed);
}

// What is not a regular file has no size to bound reads by, and a FIFO opened for reading waits
// for a writer: such a path named like a movie is refused without blocking. Should the open
// block, the test opens the FIFO's other end itself so that the open returns and it fails.
TEST_F(HostileMovies, PathsThatAreNotRegularFilesAreRefused) {
  const std::string fifo = dir + "/fifo.mov";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir + "/folder.mov";
  ::mkdir(folder.c_str(), 0700);
  const std::string device = dir + "/null.mov";
  ::unlink(device.c_str());
  ASSERT_EQ(::symlink("/dev/null", device.c_str()), 0);
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"a FIFO", fifo},
      {"a folder", folder},
      {"a character device", device},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto opening = std::async(std::launch::async, [&] {
      const std::u16string wide = utf16(c.path);
      ORVA_DecoderSession* session = nullptr;
      const int32_t result = decoder->Open(decoder, &session, wide.c_str(), 1, 0.0);
      if (result == ORVA_OK) session->Destroy(session);
      return result;
    });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the open blocked";
      const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      opening.wait();
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(opening.get(), ORVA_ERR_FAILED);
  }
}

}  // namespace
}  // namespace orva::test
