// Classes of real movies, each made at test time by the ffmpeg tool (tests/fixtures/make_movies.sh):
// turned and mirrored track matrices, widths at which libswscale's fast path leaves columns
// undrawn, fragmented movies, packed B-frames; and ffmpeg's movies edited in place the way
// writers and damage leave them (a damaged picture, missing or broken composition offsets, an
// H.264 sequence header without a reorder depth). A picture at every sample's time, each the picture
// ffmpeg's own decode of the same file shows then (ffmpeg turns pictures by the track matrix too),
// and every picture of ffmpeg's shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "crafted_movie.h"
#include "decoded_pictures.h"
#include "decoder_session.h"
#include "ffprobe.h"
#include "fixture_edits.h"
#include "orva.h"
#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"
#include "plugin_loader.h"
#include "test_paths.h"

namespace {

using namespace orva::test;

class MovieClasses : public PluginDecoderTest {
 protected:
  // Every picture of the movie at path, whose box must be width x height (none when it does not
  // open or its box differs), and at most maxPictures of them.
  std::vector<Picture> picturesOf(const std::string& path, int width, int height, size_t maxPictures = SIZE_MAX,
                                  double duration = 0) {
    Session movie(decoder, path);
    EXPECT_EQ(movie.openResult, ORVA_OK);
    if (movie.openResult != ORVA_OK) return {};
    if (duration > 0) {
      EXPECT_NEAR(movie.streamInfo().duration, duration, 0.001);
    }
    ORVA_VideoFormat format{};
    movie.s->GetVideoFormat(movie.s, &format);
    EXPECT_EQ(format.width, width);
    EXPECT_EQ(format.height, height);
    if (format.width != width || format.height != height) return {};
    std::vector<Picture> pictures;
    EXPECT_EQ(readAllPictures(movie.s, pictures, true, nullptr, maxPictures), ORVA_ERR_END_OF_STREAM);
    return pictures;
  }
};

struct PictureCase {
  std::string file;
  int width, height;  // the movie box: turned by the matrix
  double leastPsnr;   // 200: equal to ffmpeg's pictures
  // Written anew into the video track of the fixture when not empty (an edit list, sample
  // durations), and the duration the movie then has.
  std::vector<orva::platform::container::Edit> edits = {};
  std::vector<orva::platform::container::TimeToSampleRun> durations = {};
  double duration = 0;
};

std::vector<PictureCase> pictureCases() {
  std::vector<PictureCase> cases = {
      // Track matrices: a quarter turn each way, half a turn, a mirror; lossless pictures.
      {"turned_90_png.mov", 64, 96, 200},
      {"turned_270_png.mov", 64, 96, 200},
      {"turned_180_png.mov", 96, 64, 200},
      {"mirrored_png.mov", 96, 64, 200},
      {"turned_90_mpeg4.mov", 240, 320, 40},
      {"h264_854x480.mov", 854, 480, 40},
      // Fragments: an empty movie atom, the first fragment in the movie atom, a fragment per
      // frame, data offsets from the fragment atom.
      {"fragmented_h264_aac.mov", 320, 240, 40},
      {"fragmented_mpeg4_s16le.mov", 320, 240, 40},
      {"fragmented_first_in_moov.mov", 320, 240, 40},
      {"fragmented_every_frame.mov", 320, 240, 40},
      // An edit of duration 0 runs to the end of the fragmented media.
      {"fragmented_zero_edit.mov", 320, 240, 40},
      // Packed B-frames, remuxed from AVI: no composition offsets.
      {"packed_bframes.mov", 320, 240, 40},
      // A camera family's own code: XDCAM HD422, MPEG-2 4:2:2 at 1080i ('xd5c').
      {"xdcam_hd422.mov", 1920, 1080, 40},
      // Times past 2^31 units: pictures after an empty edit of 30000 s at 90000 units per second
      // (2.7 * 10^9 movie units); pictures 1/29.97 s apart after a first one of 17778 s, at
      // 90000 media units per second in a movie of 1000 (media times from 1.6 * 10^9 units,
      // where a double holds a time to a few 10^-7 units).
      {"mjpeg_ts90000.mov", 160, 120, 40, {{2'700'000'000, -1, 0x00010000}, {180'000, 0, 0x00010000}}, {}, 30002},
      {"mjpeg_video_ts90000.mov",
       160,
       120,
       40,
       {{17'780'000, 0, 0x00010000}},
       {{1, 1'600'000'000}, {49, 3'003}},
       17780},
  };
  for (int width = 848; width <= 860; ++width)
    cases.push_back({"width_" + std::to_string(width) + ".mov", width, 48, 40});
  return cases;
}

TEST_F(MovieClasses, PicturesTimesAndPixelsAgreeWithFfmpeg) {
  const std::string dir = scratchDirectory("MovieClasses.PicturesTimesAndPixelsAgreeWithFfmpeg");
  int row = 0;
  for (const PictureCase& c : pictureCases()) {
    SCOPED_TRACE(c.file + (c.edits.empty() && c.durations.empty() ? "" : " rewritten, row " + std::to_string(row)));
    std::string path = fixturePath(c.file);
    if (!c.edits.empty() || !c.durations.empty()) {
      std::vector<uint8_t> bytes = readFileBytes(path);
      if (!c.edits.empty()) bytes = withEditList(bytes, orva::platform::fourCC("vide"), c.edits);
      if (!c.durations.empty()) bytes = withSampleDurations(bytes, orva::platform::fourCC("vide"), c.durations);
      ASSERT_FALSE(bytes.empty());
      path = writeFileBytes(dir, "rewritten" + std::to_string(row) + ".mov", bytes);
    }
    ++row;
    // A step that does not move on would step for ever.
    const size_t samples = ffprobeSampleTimes(path).size();
    const std::vector<Picture> pictures = picturesOf(path, c.width, c.height, samples + 10, c.duration);
    ASSERT_FALSE(pictures.empty());
    const size_t frameBytes = size_t(c.width) * 3 * size_t(c.height);
    const ReferencePictures decoded = ffmpegReferencePictures(path, frameBytes);
    ASSERT_EQ(decoded.bytes.size(), frameBytes * decoded.times.size()) << "ffmpeg's pictures have the box's size";
    // ffmpeg gives the last picture of a packed B-frame stream a time before the one before it;
    // that one shows nowhere.
    ReferencePictures reference;
    reference.frameBytes = frameBytes;
    for (size_t k = 0; k < decoded.times.size(); ++k) {
      if (!reference.times.empty() && decoded.times[k] <= reference.times.back()) continue;
      reference.times.push_back(decoded.times[k]);
      reference.bytes.insert(reference.bytes.end(), decoded.bytes.begin() + ptrdiff_t(k * frameBytes),
                             decoded.bytes.begin() + ptrdiff_t((k + 1) * frameBytes));
    }
    // A picture at every sample's time; among them every picture of ffmpeg's at its time.
    const std::vector<double> times = ffprobeSampleTimes(path);
    ASSERT_EQ(pictures.size(), times.size());
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_NEAR(pictures[i].time, times[i], 0.001) << "picture " << i;
    for (const double t : reference.times) {
      EXPECT_TRUE(
          std::any_of(pictures.begin(), pictures.end(), [t](const Picture& p) { return std::abs(p.time - t) < 0.001; }))
          << "ffmpeg's picture at " << t << " s is not shown";
    }
    const WorstPicture worst = worstPicture(pictures, reference, frameBytes);
    EXPECT_GE(worst.psnr, c.leastPsnr) << "picture " << worst.index;
  }
}

}  // namespace

namespace {

// Matrices that scale: the picture fills the box the matrix gives. ffmpeg turns pictures by the
// matrix but does not scale them, so its scale filter (then, for the turn, its transpose filter:
// our order, since libswscale's filters across and down differ) makes the expected pictures.
TEST_F(MovieClasses, ScalingMatricesFillTheirBox) {
  struct ScaledCase {
    const char* file;
    int width, height;
    const char* inputOptions;
    const char* filters;
  };
  const ScaledCase cases[] = {
      // 2 across, 1.5 down, moved by (16, 8)
      {"scaled_png.mov", 192, 96, "", "scale=192:96"},
      // a quarter turn clockwise at half the size
      {"turned_90_halved_png.mov", 32, 48, "-noautorotate", "scale=48:32,transpose=clock"},
  };
  for (const ScaledCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = fixturePath(c.file);
    const std::vector<Picture> pictures = picturesOf(path, c.width, c.height);
    ASSERT_FALSE(pictures.empty());
    const size_t frameBytes = size_t(c.width) * 3 * size_t(c.height);
    const std::string output =
        runCommand(std::string("ffmpeg -nostdin -v error ") + c.inputOptions + " -i " + shellQuote(path) +
                   " -map 0:v:0 -vf " + c.filters + " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    const std::vector<uint8_t> theirs(output.begin(), output.end());
    ASSERT_EQ(theirs.size(), frameBytes * pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_GE(picturePsnr(pictures[i].rgb.data(), theirs.data() + i * frameBytes, frameBytes), 40.0)
          << "picture " << i;
    }
  }
}

}  // namespace

namespace {

using Bytes = std::vector<uint8_t>;
namespace platform = orva::platform;

void put32(Bytes& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
}

// The composition offsets of the video track taken away ('ctts' renamed 'free', so that no size
// changes), all set to 0, or one of them (the fourth entry's) set to 2^30. The edit list that
// skipped the decoder's delay goes too: the track plays its media from time 0.
enum class Offsets { removed, allZero, oneAbsurd };
Bytes withOffsets(const Bytes& file, Offsets change) {
  platform::container::Movie movie;
  if (platform::container::readMovie(file, movie) != platform::container::Result::ok) return {};
  Bytes edited = withEditList(file, platform::fourCC("vide"), {{int64_t(movie.duration), 0, 0x00010000}});
  const auto table = sampleTableAtom(edited, platform::fourCC("vide"), platform::fourCC("ctts"));
  if (!table) return {};
  if (change == Offsets::removed) {
    put32(edited, *table + 4, platform::fourCC("free"));
    return edited;
  }
  // ctts: header, version and flags, count, then (count, offset) entries.
  const uint32_t entries = uint32_t(edited[*table + 12]) << 24 | uint32_t(edited[*table + 13]) << 16 |
                           uint32_t(edited[*table + 14]) << 8 | edited[*table + 15];
  if (entries < 4) return {};
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t offset = *table + 16 + 8 * size_t(i) + 4;
    if (change == Offsets::allZero) put32(edited, offset, 0);
    if (change == Offsets::oneAbsurd && i == 3) put32(edited, offset, uint32_t(1) << 30);
  }
  return edited;
}

// The fixture movie base edited, written into dir; its path, or empty when it has not the shape.
std::string editedMovie(const char* base, Bytes (*edit)(const Bytes&), const std::string& dir) {
  const Bytes edited = edit(readFileBytes(fixturePath(base)));
  return edited.empty() ? std::string() : writeFileBytes(dir, "edited.mov", edited);
}

// A sample's bytes as garbage, or a JPEG cut short by an end-of-image marker in its middle (the
// rows after it are not drawn).
void garbage(std::span<uint8_t> sample) { std::fill(sample.begin(), sample.end(), uint8_t(0x5A)); }
void cutShort(std::span<uint8_t> sample) {
  if (sample.size() < 4) return;
  sample[sample.size() / 2] = 0xFF;
  sample[sample.size() / 2 + 1] = 0xD9;
}

struct EditedCase {
  const char* what;
  const char* base;
  int width, height;
  Bytes (*edit)(const Bytes&);
  // Pictures against ffmpeg's at the same time, or in the order both give them (the offsets say
  // nothing of the order, and ffmpeg shows the pictures in the decoder's order).
  bool inDecoderOrder;
  double leastPsnr;  // 200: equal to ffmpeg's pictures
};

// Every step answers ORVA_OK until the end, a picture at every sample's time, and each the
// picture ffmpeg shows then (or the nth picture ffmpeg gives).
TEST_F(MovieClasses, EditedMoviesAgreeWithFfmpeg) {
  const EditedCase cases[] = {
      // Motion JPEG with a picture in the middle overwritten: ffmpeg gives no picture for it, and
      // its time shows the one before.
      {"a damaged picture in the middle", "steady_mjpeg.mov", 320, 240,
       [](const Bytes& file) { return withSamplesChanged(file, platform::fourCC("vide"), {60}, garbage); }, false, 40},
      // libavcodec finds the reordering only at the first B picture, and drops it, unless told
      // the depth the composition offsets state (ffmpeg tells it).
      {"one B-frame and no reorder depth in the sequence header", "h264_one_bframe.mov", 320, 240,
       withoutStatedReorderDepth, false, 40},
      {"B-frames without composition offsets", "steady_h264_bframes.mov", 640, 360,
       [](const Bytes& file) { return withOffsets(file, Offsets::removed); }, true, 40},
      {"B-frames with composition offsets of 0", "steady_h264_bframes.mov", 640, 360,
       [](const Bytes& file) { return withOffsets(file, Offsets::allZero); }, true, 40},
      // ffmpeg takes a table holding an offset of 2^28 or more as absent.
      {"B-frames with one absurd composition offset", "steady_h264_bframes.mov", 640, 360,
       [](const Bytes& file) { return withOffsets(file, Offsets::oneAbsurd); }, true, 40},
  };
  const std::string dir = scratchDirectory("MovieClassesEdited");
  for (const EditedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = editedMovie(c.base, c.edit, dir);
    ASSERT_FALSE(path.empty()) << c.base << " does not have the shape to edit";
    const std::vector<Picture> pictures = picturesOf(path, c.width, c.height);
    const std::vector<double> times = ffprobeSampleTimes(path);
    ASSERT_EQ(pictures.size(), times.size()) << "a step answered other than ORVA_OK before the end";
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_NEAR(pictures[i].time, times[i], 0.001) << "picture " << i;
    const size_t frameBytes = size_t(c.width) * 3 * size_t(c.height);
    ReferencePictures reference = ffmpegReferencePictures(path, frameBytes);
    ASSERT_EQ(reference.bytes.size(), frameBytes * reference.times.size());
    if (c.inDecoderOrder) {
      ASSERT_EQ(reference.times.size(), pictures.size());
      reference.times.clear();
      for (const Picture& picture : pictures) reference.times.push_back(picture.time);
    }
    const WorstPicture worst = worstPicture(pictures, reference, frameBytes);
    EXPECT_GE(worst.psnr, c.leastPsnr) << "picture " << worst.index;
  }
}

}  // namespace

namespace {

// After a seek, the pictures are those that stepping from the start shows at the same times:
// packed B-frames, whose sync samples include the placeholders of packed pairs and whose
// pictures after a sync sample may need the group before; Motion JPEG samples cut short, whose
// rows not drawn are the same whichever decoder (or worker ahead) draws them, and garbage
// samples, which show the picture before them.
TEST_F(MovieClasses, SeeksShowWhatSteppingShows) {
  struct Case {
    const char* what;
    const char* base;
    Bytes (*edit)(const Bytes&);
  };
  const Case cases[] = {
      {"packed B-frames", "packed_bframes.mov", [](const Bytes& file) { return file; }},
      {"JPEG samples cut short", "steady_mjpeg.mov",
       [](const Bytes& file) {
         return withSamplesChanged(file, platform::fourCC("vide"), {20, 27, 34, 41, 55, 83, 84, 85}, cutShort);
       }},
      {"garbage JPEG samples", "steady_mjpeg.mov",
       [](const Bytes& file) {
         return withSamplesChanged(file, platform::fourCC("vide"), {20, 27, 28, 55}, garbage);
       }},
  };
  const std::string dir = scratchDirectory("MovieClassesSeeks");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = editedMovie(c.base, c.edit, dir);
    ASSERT_FALSE(path.empty()) << c.base << " does not have the shape to edit";
    std::vector<Picture> stepped;
    {
      Session movie(decoder, path);
      ASSERT_EQ(movie.openResult, ORVA_OK);
      ASSERT_EQ(readAllPictures(movie.s, stepped, true, nullptr), ORVA_ERR_END_OF_STREAM);
    }
    for (const double seek : {0.5, 0.6, 0.79, 1.0, 1.1, 1.5, 2.19, 3.3}) {
      SCOPED_TRACE(seek);
      Session movie(decoder, path);
      ASSERT_EQ(movie.openResult, ORVA_OK);
      ASSERT_EQ(movie.s->Seek(movie.s, seek), ORVA_OK);
      std::vector<Picture> pictures;
      ASSERT_EQ(readAllPictures(movie.s, pictures, true, nullptr), ORVA_ERR_END_OF_STREAM);
      for (size_t i = 0; i < pictures.size(); ++i) {
        const auto same = std::find_if(stepped.begin(), stepped.end(),
                                       [&](const Picture& p) { return std::abs(p.time - pictures[i].time) < 0.0005; });
        ASSERT_NE(same, stepped.end()) << "picture " << i << " at " << pictures[i].time;
        EXPECT_TRUE(same->rgb == pictures[i].rgb) << "picture " << i << " at " << pictures[i].time;
      }
    }
  }
}

}  // namespace

namespace {

// The video track of a fixture movie: its description and the bytes of its samples.
struct FixtureVideo {
  platform::container::SampleDescription description;
  uint32_t mediaTimeScale = 0;
  std::vector<Bytes> samples;
};
FixtureVideo fixtureVideo(const std::string& name) {
  const Bytes file = readFileBytes(fixturePath(name));
  platform::container::Movie movie;
  FixtureVideo video;
  if (platform::container::readMovie(file, movie) != platform::container::Result::ok) return video;
  for (const auto& track : movie.tracks) {
    if (track.handlerType != platform::fourCC("vide") || track.samples.descriptions.size() != 1) continue;
    const auto index = platform::container::SampleIndex::build(track.samples);
    if (!index) return video;
    video.description = track.samples.descriptions[0];
    video.mediaTimeScale = track.mediaTimeScale;
    for (uint32_t i = 0; i < index->sampleCount(); ++i) {
      const auto location = index->location(i);
      if (location.fileOffset + location.size > file.size()) return {};
      video.samples.emplace_back(file.begin() + ptrdiff_t(location.fileOffset),
                                 file.begin() + ptrdiff_t(location.fileOffset + location.size));
    }
    return video;
  }
  return video;
}

// A track of two descriptions, as editing programs write them: PNG pictures, then Animation
// samples that change only part of the picture before them. Both come from the same synthetic
// pictures, so the Animation samples drawn over the last PNG picture give exactly the pictures
// ffmpeg decodes from the PNG movie.
TEST_F(MovieClasses, AnimationAfterAnotherCodecDrawsOverThePictureBefore) {
  const FixtureVideo png = fixtureVideo("av_png_s16be.mov");
  const FixtureVideo animation = fixtureVideo("av_qtrle_ima4.mov");
  // Animation's key frames are samples 0, 12 and 24: the first one taken, 13, only changes pixels.
  constexpr uint32_t kFirstAnimation = 13, kCount = 21;
  ASSERT_GE(png.samples.size(), kCount);
  ASSERT_GE(animation.samples.size(), kCount);
  ASSERT_EQ(png.mediaTimeScale, animation.mediaTimeScale);
  const uint32_t frameDuration = png.mediaTimeScale / 25;

  CraftedMovie movie;
  movie.duration = kCount * 600 / 25;
  CraftedTrack track;
  track.width = 320 << 16;
  track.height = 240 << 16;
  track.mediaTimeScale = png.mediaTimeScale;
  track.mediaDuration = uint64_t(kCount) * frameDuration;
  platform::container::SampleTable& table = track.samples;
  table.descriptions = {png.description, animation.description};
  table.timeToSample = {{kCount, frameDuration}};
  // A chunk per sample; the Animation samples from chunk kFirstAnimation + 1 on.
  table.sampleToChunk = {{1, 1, 1}, {kFirstAnimation + 1, 1, 2}};
  table.hasSyncTable = true;
  Bytes mediaData;
  for (uint32_t i = 0; i < kCount; ++i) {
    const Bytes& sample = i < kFirstAnimation ? png.samples[i] : animation.samples[i];
    table.chunkOffsets.push_back(kCraftedMediaDataOffset + mediaData.size());
    table.sampleSizes.push_back(uint32_t(sample.size()));
    if (i < kFirstAnimation) table.syncSamples.push_back(i + 1);
    mediaData.insert(mediaData.end(), sample.begin(), sample.end());
  }
  table.sampleCount = kCount;
  movie.tracks.push_back(track);
  const std::string path = writeFileBytes(scratchDirectory("MovieClassesTwoDescriptions"), "two.mov",
                                          movieFile(movieAtom(movie), mediaData));

  // Stepping, and a seek to the first Animation sample (which decodes from the PNG sample before).
  const size_t frameBytes = 320 * 3 * 240;
  const Bytes expected =
      ffmpegDecode(fixturePath("av_png_s16be.mov"), "-map 0:v:0 -frames:v 21 -f rawvideo -pix_fmt rgb24");
  ASSERT_EQ(expected.size(), kCount * frameBytes);
  for (const double start : {0.0, double(kFirstAnimation) / 25}) {
    SCOPED_TRACE(start);
    std::vector<Picture> pictures = picturesOf(path, 320, 240);
    if (start > 0) {
      Session movieAtStart(decoder, path);
      ASSERT_EQ(movieAtStart.openResult, ORVA_OK);
      ASSERT_EQ(movieAtStart.s->Seek(movieAtStart.s, start), ORVA_OK);
      pictures.clear();
      ASSERT_EQ(readAllPictures(movieAtStart.s, pictures, true, nullptr), ORVA_ERR_END_OF_STREAM);
    }
    ASSERT_EQ(pictures.size(), kCount - (start > 0 ? kFirstAnimation : 0));
    for (size_t i = 0; i < pictures.size(); ++i) {
      const size_t frame = i + (start > 0 ? kFirstAnimation : 0);
      EXPECT_EQ(picturePsnr(pictures[i].rgb.data(), expected.data() + frame * frameBytes, frameBytes), 200.0)
          << "picture " << frame;
    }
  }
}

}  // namespace

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t get32(const Bytes& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

// Offset of the first atom named type at or after from, found by its name.
size_t findAtom(const Bytes& file, const char (&type)[5], size_t from) {
  const auto found = std::search(file.begin() + std::ptrdiff_t(from), file.end(), type, type + 4);
  return found == file.end() ? std::string::npos : size_t(found - file.begin()) - 4;
}

// Where the sound track's atom begins: after the handler 'soun', the nearest 'trak' before it.
size_t soundTrackAt(const Bytes& file) {
  const size_t handler = findAtom(file, "soun", 0);
  if (handler == std::string::npos) return handler;
  size_t track = std::string::npos;
  for (size_t at = findAtom(file, "trak", 0); at != std::string::npos && at < handler;
       at = findAtom(file, "trak", at + 8))
    track = at;
  return track;
}

// The movie with every chunk of its sound copied to the end of the file (inside its media data
// atom, which is the last atom) and its chunk offsets pointing there: the sound is stored after
// all the pictures, as some writers store it.
Bytes soundStoredAfterPictures(Bytes file) {
  orva::platform::container::Movie movie;
  if (orva::platform::container::readMovie(file, movie) != orva::platform::container::Result::ok) return {};
  const auto sound = std::find_if(movie.tracks.begin(), movie.tracks.end(),
                                  [](const auto& t) { return t.handlerType == orva::platform::fourCC("soun"); });
  const size_t mediaData = findAtom(file, "mdat", 0);
  if (sound == movie.tracks.end() || sound->samples.constantSampleSize == 0 || mediaData == std::string::npos ||
      get32(file, mediaData) != file.size() - mediaData)
    return {};
  const auto& table = sound->samples;
  const size_t offsets = findAtom(file, "stco", soundTrackAt(file));
  if (offsets == std::string::npos || get32(file, offsets + 12) != table.chunkOffsets.size()) return {};
  size_t run = 0;
  for (uint32_t chunk = 1; chunk <= table.chunkOffsets.size(); ++chunk) {
    while (run + 1 < table.sampleToChunk.size() && table.sampleToChunk[run + 1].firstChunk <= chunk) ++run;
    const uint64_t from = table.chunkOffsets[chunk - 1];
    const uint64_t bytes = uint64_t(table.sampleToChunk[run].samplesPerChunk) * table.constantSampleSize;
    put32(file, offsets + 16 + 4 * size_t(chunk - 1), uint32_t(file.size()));
    file.insert(file.end(), file.begin() + std::ptrdiff_t(from), file.begin() + std::ptrdiff_t(from + bytes));
  }
  put32(file, mediaData, uint32_t(file.size() - mediaData));
  return file;
}

// One sound track that cannot play does not refuse the movie: it opens with its pictures, and the
// sound answers as a movie without sound does. Each row damages the sound track of a movie of
// lossless pictures and big-endian PCM whose movie atom comes first.
TEST_F(MovieClasses, OneUnusableSoundTrackLeavesThePictures) {
  struct Case {
    const char* what;
    Bytes (*damage)(Bytes);
    double keep;  // of the damaged file's bytes: a download that stopped
    const char* movie = "av_png_s16be.mov";
    int width = 320, height = 240;
    double leastPsnr = 200;
  };
  const Case cases[] = {
      {"no sample description",
       [](Bytes file) {
         put32(file, findAtom(file, "stsd", soundTrackAt(file)) + 12, 0);  // entry count
         return file;
       },
       1},
      {"a description that cannot be set up",
       [](Bytes file) {
         std::copy_n("zzzz", 4, file.begin() + std::ptrdiff_t(findAtom(file, "stsd", soundTrackAt(file)) + 20));
         return file;
       },
       1},
      // The sizes of AAC packets come from the table (PCM's from its description).
      {"a sample size of 2^32-1",
       [](Bytes file) {
         const size_t sizes = findAtom(file, "stsz", soundTrackAt(file));
         put32(file, sizes + 20, 0xFFFFFFFF);  // the first entry, after the constant size 0 and the count
         return file;
       },
       1, "av_h264_bframes_aac.mov", 640, 360, 40},
      {"sound stored after the pictures, cut at 60 %", soundStoredAfterPictures, 0.6},
  };
  const std::string dir = scratchDirectory("MovieClasses.OneUnusableSoundTrackLeavesThePictures");
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string original = fixturePath(c.movie);
    const Bytes bytes = readFileBytes(original);
    ASSERT_FALSE(bytes.empty());
    ASSERT_NE(soundTrackAt(bytes), std::string::npos);
    ASSERT_LT(findAtom(bytes, "moov", 0), findAtom(bytes, "mdat", 0)) << "the movie atom comes first";
    const size_t frameBytes = size_t(c.width) * 3 * size_t(c.height);
    const ReferencePictures reference = ffmpegReferencePictures(original, frameBytes);
    Bytes damaged = c.damage(bytes);
    ASSERT_FALSE(damaged.empty());
    damaged.resize(size_t(double(damaged.size()) * c.keep));
    const std::string path = writeFileBytes(dir, "damaged" + std::to_string(row++) + ".mov", damaged);
    Session movie(decoder, path);
    EXPECT_EQ(movie.openResult, ORVA_OK);
    if (movie.openResult != ORVA_OK) continue;
    EXPECT_EQ(movie.streamInfo().streams, ORVA_STREAM_VIDEO);
    EXPECT_EQ(movie.s->ReadAudio(movie.s), ORVA_ERR_NO_STREAM);
    EXPECT_EQ(movie.audioDataFormat().channels, 0);
    // The pictures are the ones whose bytes are in the file (their places did not move), each
    // ffmpeg's.
    std::vector<double> times;
    for (const ProbeFields& packet : probePackets(original, "v:0"))
      if (packet.integer("pos") + packet.integer("size") <= (long long)damaged.size())
        times.push_back(packet.number("pts_time"));
    std::sort(times.begin(), times.end());
    ASSERT_GE(times.size(), 20u);
    std::vector<Picture> pictures;
    EXPECT_EQ(readAllPictures(movie.s, pictures, true, nullptr, times.size() + 10), ORVA_ERR_END_OF_STREAM);
    ASSERT_EQ(pictures.size(), times.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      EXPECT_NEAR(pictures[i].time, times[i], 0.001) << "picture " << i;
      EXPECT_GE(picturePsnr(pictures[i].rgb.data(), reference.at(pictures[i].time), frameBytes), c.leastPsnr)
          << "picture " << i;
    }
    EXPECT_EQ(movie.s->Seek(movie.s, 1.0), ORVA_OK);
    EXPECT_EQ(movie.s->ReadAudio(movie.s), ORVA_ERR_NO_STREAM);
  }
}

}  // namespace
