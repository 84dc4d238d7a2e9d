// Crafted movies, one row per fault (or per tolerated quirk): each built in code from the baseline
// movie with one thing changed, each expecting a specific result from readMovie and, where the
// movie opens, from SampleIndex::build of its first track.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "atom_builder.h"
#include "baseline_movie.h"
#include "crafted_movie.h"
#include "platform/container/compressed_movie.h"
#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"

namespace orva::test {
namespace {

using namespace platform::container;

// What the runner asks of SampleIndex::build on the first track. With notChecked the runner makes
// no call to it; the other two are compared with whether build returned an index.
enum class IndexOutcome { notChecked, builds, fails };

// One row of the table. The file is held as a function, not as bytes, so that listing the rows
// stays cheap and the large files exist only while their own row runs.
struct CraftedCase {
  // Serves as the test's name and as part of a seed file's name, so it must be unique and made of
  // letters, digits and underscores, as gtest requires of parameter names.
  std::string name;
  std::function<std::vector<uint8_t>()> bytes;
  Result expected;
  IndexOutcome index = IndexOutcome::notChecked;
  // Runs last, and only for rows that expect Result::ok; a row expecting a failure returns before
  // it, so a check given there would never run.
  std::function<void(const Movie&)> check = {};
};

// gtest finds this operator when it prints a parameter, so a failing row shows its name instead of
// a dump of the object's bytes.
std::ostream& operator<<(std::ostream& out, const CraftedCase& row) { return out << row.name; }

// The baseline movie with one change to its first track.
std::vector<uint8_t> baselineWith(const std::function<void(CraftedTrack&)>& change) {
  CraftedMovie movie = baselineMovie();
  change(movie.tracks[0]);
  return fileOf(movie);
}

// The counterpart of baselineWith for changes outside the first track: movie header fields, extra
// atoms in 'moov', or several tracks. The change happens before fileOf lays out the file, so the
// atom sizes are computed around it.
std::vector<uint8_t> movieWith(const std::function<void(CraftedMovie&)>& change) {
  CraftedMovie movie = baselineMovie();
  change(movie);
  return fileOf(movie);
}

// A sample table atom of the baseline replaced by raw bytes (placed at the end of 'stbl').
std::vector<uint8_t> sampleTableAtomReplaced(const char (&type)[5], const AtomBuilder& replacement) {
  // Omitting the regular atom first matters: otherwise the table would hold both and the row would
  // test a duplicate. The type dropped need not be the type put in, as when 'co64' takes the place
  // of 'stco'.
  return baselineWith([&](CraftedTrack& track) {
    track.omitted.push_back(fourCC(type));
    track.extraSampleTableAtoms = replacement.build();
  });
}

// The baseline's movie atom re-wrapped with the given header form, laid out after 'mdat'.
std::vector<uint8_t> movieAtomAs(void (*wrap)(AtomBuilder&, std::span<const uint8_t>)) {
  const std::vector<uint8_t> plain = movieAtom(baselineMovie());
  AtomBuilder b;
  // Drops the 8-byte header that movieAtom wrote, leaving the children, so that wrap can put its
  // own header form around them.
  wrap(b, std::span(plain).subspan(8));
  return movieFile(b.build(), baselineMediaData());
}

// The baseline behind a compressed header, with two ways to spoil it: sizeError is added to the
// stated inflated size, and cutDeflateBytes are taken off the end of the zlib stream. With 0 and 0
// the header is valid. The cut must not exceed the stream's length, or the subtraction wraps.
std::vector<uint8_t> compressedBaseline(int sizeError, size_t cutDeflateBytes = 0) {
  const std::vector<uint8_t> plain = movieAtom(baselineMovie());
  std::vector<uint8_t> deflated = zlibCompress(plain);
  deflated.resize(deflated.size() - cutDeflateBytes);
  // The sum is made in signed 64 bits so that an error of -1 gives one byte less than the plain
  // size.
  return movieFile(compressedMovieAtom("zlib", uint32_t(int64_t(plain.size()) + sizeError), deflated),
                   baselineMediaData());
}

// count free atoms of 8 bytes each.
std::vector<uint8_t> freeAtoms(uint32_t count) {
  AtomBuilder b;
  for (uint32_t i = 0; i < count; ++i) b.begin("free").end();
  return b.build();
}

// A table atom of version 0 whose entry count is far larger than what follows it.
AtomBuilder countedTable(const char (&type)[5], uint32_t count, size_t entryBytes) {
  // The counts passed in are chosen to defeat a size check done in 32 bits. For 'co64', 0x20000001
  // entries of 8 bytes make 2^32 + 8, which wraps to 8, exactly the bytes present. The same
  // happens to 0x40000001 entries of 4 bytes, which wrap to 4.
  AtomBuilder b;
  b.begin(type)
      .fullHeader(0, 0)
      .u32(count)         // entry count
      .zeros(entryBytes)  // the few entry bytes that are really there
      .end();
  return b;
}

// The baseline without a sync table and with the given atom last in its 'stbl', which makes it the
// last atom of the file: a read past it leaves the file's bytes.
std::vector<uint8_t> sampleTableAtomLastInFile(const char (&replaced)[5], const AtomBuilder& last,
                                               uint32_t sampleCount = kBaselineSamples) {
  return baselineWith([&](CraftedTrack& track) {
    track.omitted.push_back(fourCC(replaced));
    // A sync table might otherwise be written too; leaving it out keeps the given atom's
    // neighbours to a minimum.
    track.samples.hasSyncTable = false;
    track.samples.sampleCount = sampleCount;
    // The time table is rebuilt for the same count, so the two agree. The chunk tables stay: 3
    // chunks of 4 have room for 12 samples, enough for the 9 or 10 used here.
    track.samples.timeToSample = {{sampleCount, kBaselineDelta}};
    track.extraSampleTableAtoms = last.build();
  });
}

// A 4-bit 'stz2' of count sizes in the packed bytes given.
AtomBuilder compactSizes4Bits(uint32_t count, std::vector<uint8_t> packed) {
  // Nothing here checks packed against count, which lets a row state more sizes than it supplies:
  // 9 sizes need 5 bytes, and one row passes 4.
  AtomBuilder b;
  b.begin("stz2")
      .fullHeader(0, 0)
      .u24(0)         // reserved
      .u8(4)          // field size
      .u32(count)     // sample count
      .bytes(packed)  // two sizes a byte, the first in the high nibble
      .end();
  return b;
}

// Compares the whole sample table at once with a freshly built baseline. It suits rows that change
// how the file is wrapped but not what the tables say. The size is asserted first because
// tracks[0] of an empty vector is undefined.
void expectBaselineTables(const Movie& movie) {
  ASSERT_EQ(movie.tracks.size(), 1u);
  EXPECT_EQ(movie.tracks[0].samples, baselineMovie().tracks[0].samples);
}

// The table is built once, on the first call, and shared by the parameterised test and the seed
// writer. Rows are independent of each other: each builds its own file from a new baseline, so
// they may be added or reordered freely.
const std::vector<CraftedCase>& craftedCases() {
  static const std::vector<CraftedCase> cases = {
      {"Baseline", [] { return fileOf(baselineMovie()); }, Result::ok, IndexOutcome::builds,
       [](const Movie& movie) {
         expectBaselineTables(movie);
         EXPECT_EQ(movie.timeScale, 600u);
         EXPECT_EQ(movie.tracks[0].handlerType, fourCC("vide"));
         EXPECT_EQ(movie.tracks[0].width, 320 << 16);
         EXPECT_TRUE(movie.tracks[0].enabled);
       }},
      {"EmptyFile", [] { return std::vector<uint8_t>{}; }, Result::malformed},
      {"NoMovieAtom", [] { return movieFile({}, baselineMediaData()); }, Result::malformed},
      {"MovieAtomWithoutMovieHeader",
       [] {
         AtomBuilder b;
         // The 'moov' atom and its child are well formed, so the refusal comes from the absent
         // 'mvhd' and not from a bad size.
         b.begin("moov").begin("free").end().end();
         return movieFile(b.build());
       },
       Result::malformed},
      {"ChildSizeSmallerThanHeader",
       [] {
         return baselineWith([](CraftedTrack& track) {
           AtomBuilder b;
           b.begin("udta").endWithSize(4);  // size 4: smaller than the 8-byte header
           track.extraTrackAtoms = b.build();
         });
       },
       Result::malformed},
      {"ChildRunsPastParent",
       [] {
         return baselineWith([](CraftedTrack& track) {
           AtomBuilder b;
           b.begin("udta").zeros(4).endWithSize(64);  // claims 64 bytes, 12 are left in 'trak'
           track.extraTrackAtoms = b.build();
         });
       },
       Result::malformed},
      {"BytesTooFewForAHeaderLeftInContainer",
       [] { return baselineWith([](CraftedTrack& track) {
              // Four bytes are half of the 8-byte size and type. Inside a container such a
              // remainder is an error, whereas JunkAfterMovieAtom shows that leftovers at the end
              // of the file are tolerated.
              track.extraTrackAtoms = {0, 0, 0, 0};
            }); },
       Result::malformed},
      {"SizeZeroInsideMovieAtom",
       [] {
         return movieWith([](CraftedMovie& movie) {
           AtomBuilder b;
           b.begin("udta").endWithSize(0);  // size 0 is for the last top-level atom only
           movie.extraAtoms = b.build();
         });
       },
       Result::malformed},
      {"LargeSizeMovieAtom",
       [] {
         // The same children behind a 16-byte header with a 64-bit size must read to the same
         // tables as the ordinary form.
         return movieAtomAs(
             [](AtomBuilder& b, std::span<const uint8_t> payload) { b.beginLarge("moov").bytes(payload).end(); });
       },
       Result::ok, IndexOutcome::builds, expectBaselineTables},
      {"LargeSizeChildAtom",
       [] {
         return baselineWith([](CraftedTrack& track) {
           AtomBuilder b;
           b.beginLarge("udta").u32(7).end();  // a 64-bit sized child with 4 bytes of payload
           track.extraTrackAtoms = b.build();
         });
       },
       Result::ok, IndexOutcome::builds, expectBaselineTables},
      {"LargeSizeSmallerThanItsHeader",
       [] {
         return movieAtomAs([](AtomBuilder& b, std::span<const uint8_t> payload) {
           // The size of 12 would be enough for an ordinary 8-byte header but not for this 16-byte
           // one, so the lower bound has to depend on the header form.
           b.beginLarge("moov").bytes(payload).endWithSize(12);
         });
       },
       Result::malformed},
      {"SizeZeroMovieAtomLastAtTopLevel",
       [] {
         // Size 0 means that the atom runs to the end of the file. This works because movieFile
         // puts the movie after 'mdat', with nothing behind it.
         return movieAtomAs(
             [](AtomBuilder& b, std::span<const uint8_t> payload) { b.beginToEnd("moov").bytes(payload).end(); });
       },
       Result::ok, IndexOutcome::builds, expectBaselineTables},
      {"JunkAfterMovieAtom",
       [] {
         std::vector<uint8_t> file = fileOf(baselineMovie());
         file.insert(file.end(), {0x00, 0x00, 0x00, 0x03, 0xEE});  // a size of 3, cut short
         return file;
       },
       Result::ok, IndexOutcome::builds, expectBaselineTables},
      {"TruncatedAtomAfterMovieAtom",
       [] {
         AtomBuilder b;
         b.begin("mdat").zeros(16).endWithSize(1 << 20);  // claims 1 MiB, 24 bytes are there
         std::vector<uint8_t> file = fileOf(baselineMovie());
         file.insert(file.end(), b.build().begin(), b.build().end());
         return file;
       },
       Result::ok, IndexOutcome::builds, expectBaselineTables},
      {"JunkBeforeMovieAtom",
       [] {
         // These four bytes shift the whole file, so the first header is read as size 3 with the
         // size field of 'ftyp' as its type. The same bad size is tolerated after the movie atom,
         // but here the walk cannot get past it to reach the movie.
         std::vector<uint8_t> file = {0x00, 0x00, 0x00, 0x03};  // a size of 3
         const std::vector<uint8_t> movie = fileOf(baselineMovie());
         file.insert(file.end(), movie.begin(), movie.end());
         return file;
       },
       Result::malformed},
      {"TruncatedMovieAtom",
       [] {
         std::vector<uint8_t> file = fileOf(baselineMovie());
         // The movie atom is last in the file, so the cut falls inside it and its stated size now
         // runs 10 bytes past the end.
         file.resize(file.size() - 10);
         return file;
       },
       Result::malformed},
      {"MovieAtomFirstAndSkippedAtoms",
       [] {
         // The movie comes before its media here and has other atoms on both sides, which the
         // reader must step over. The baseline's chunk offsets keep the values computed for the
         // layout of fileOf, and the check looks at the sample sizes alone.
         AtomBuilder b;
         b.begin("wide").end();
         b.bytes(movieAtom(baselineMovie()));
         b.begin("free").zeros(3).end();
         b.begin("skip").end();
         b.begin("udta").zeros(9).end();
         b.begin("junk").zeros(1).end();
         b.begin("mdat").bytes(baselineMediaData()).end();
         return b.build();
       },
       Result::ok, IndexOutcome::notChecked,
       [](const Movie& movie) {
         ASSERT_EQ(movie.tracks.size(), 1u);
         EXPECT_EQ(movie.tracks[0].samples.sampleSizes, baselineMovie().tracks[0].samples.sampleSizes);
       }},
      {"SecondMovieAtomIgnored",
       [] {
         CraftedMovie other = baselineMovie();
         // The different time scale marks the second movie: reading 600 back shows that the first
         // one was used.
         other.timeScale = 1000;
         std::vector<uint8_t> file = fileOf(baselineMovie());
         const std::vector<uint8_t> second = movieAtom(other);
         file.insert(file.end(), second.begin(), second.end());
         return file;
       },
       Result::ok, IndexOutcome::notChecked, [](const Movie& movie) { EXPECT_EQ(movie.timeScale, 600u); }},
      {"FiveHundredThousandFreeAtomsInMovieAtom",
       [] { return movieWith([](CraftedMovie& movie) { movie.extraAtoms = freeAtoms(500000); }); }, Result::malformed},
      {"FiveHundredThousandFreeAtomsBeforeMovieAtom",
       [] {
         // Each of these atoms is valid, 8 bytes and empty, 4,000,000 bytes together. It is their
         // number that is refused, which bounds the work a small file can ask for.
         std::vector<uint8_t> file = freeAtoms(500000);
         const std::vector<uint8_t> movie = fileOf(baselineMovie());
         file.insert(file.end(), movie.begin(), movie.end());
         return file;
       },
       Result::malformed},
      {"FiveHundredThousandFreeAtomsAfterMovieAtom",
       [] {
         std::vector<uint8_t> file = fileOf(baselineMovie());
         // The same atoms behind the movie do no harm to the result: the movie atom has been found
         // by then, so what follows cannot make the file malformed.
         const std::vector<uint8_t> atoms = freeAtoms(500000);
         file.insert(file.end(), atoms.begin(), atoms.end());
         return file;
       },
       Result::ok, IndexOutcome::builds, expectBaselineTables},
      {"MovieHeaderUnknownVersion", [] { return movieWith([](CraftedMovie& movie) { movie.headerVersion = 2; }); },
       Result::malformed},
      {"VersionOneHeaders",
       [] {
         return movieWith([](CraftedMovie& movie) {
           movie.headerVersion = 1;
           // More than 32 bits: a reader that kept only the low half would return 0x23456789, and
           // the check would see it.
           movie.duration = 0x123456789ull;
           CraftedTrack& track = movie.tracks[0];
           track.trackHeaderVersion = 1;
           track.mediaHeaderVersion = 1;
           track.mediaDuration = 0x987654321ull;
           // Not the baseline's 1, so the check shows that the ID was read from behind the longer
           // 64-bit times of a version 1 track header, and not from the version 0 position.
           track.trackId = 7;
         });
       },
       Result::ok, IndexOutcome::builds,
       [](const Movie& movie) {
         EXPECT_EQ(movie.duration, 0x123456789ull);
         ASSERT_EQ(movie.tracks.size(), 1u);
         EXPECT_EQ(movie.tracks[0].mediaDuration, 0x987654321ull);
         EXPECT_EQ(movie.tracks[0].trackId, 7u);
         EXPECT_EQ(movie.tracks[0].width, 320 << 16);
       }},
      {"DisabledTrack",
       [] {
         return baselineWith([](CraftedTrack& track) { track.trackFlags = 0xE; });
       },  // in poster, preview, movie; not enabled
       Result::ok, IndexOutcome::builds, [](const Movie& movie) { EXPECT_FALSE(movie.tracks[0].enabled); }},
      {"ZeroTimeScales",
       [] {
         return movieWith([](CraftedMovie& movie) {
           // A zero time scale is kept as it is, in the movie and in the media, and does not stop
           // the file from opening. Code that divides by either value has to test for zero itself.
           movie.timeScale = 0;
           movie.tracks[0].mediaTimeScale = 0;
         });
       },
       Result::ok, IndexOutcome::builds,
       [](const Movie& movie) {
         EXPECT_EQ(movie.timeScale, 0u);
         EXPECT_EQ(movie.tracks[0].mediaTimeScale, 0u);
       }},
      {"EditListCountLargerThanPayload",
       [] {
         return baselineWith([](CraftedTrack& track) {
           // The baseline's own edit list goes, so the one below is the track's only list. A
           // version 0 entry takes 12 bytes: three need 36, and 12 are there.
           track.omitted.push_back(fourCC("edts"));
           AtomBuilder b;
           b.begin("edts")
               .begin("elst")
               .fullHeader(0, 0)
               .u32(3)  // entry count: 3, but only one entry follows
               .u32(200)
               .s32(0)
               .s32(0x00010000)  // duration, media time, rate
               .end()
               .end();
           track.extraTrackAtoms = b.build();
         });
       },
       Result::malformed},
      {"EditListVersionOneLeadingEmptyEdits",
       [] {
         return baselineWith([](CraftedTrack& track) {
           track.editListVersion = 1;
           // A duration of 2^32 needs the 64-bit fields of version 1; cut to 32 bits it would read
           // as 0. A media time of -1 marks an empty edit, and the two leading ones must come back
           // as separate entries, neither merged nor dropped. The last rate, 0x00008000, is 0.5.
           track.edits = {{300, -1, 0x00010000}, {0x100000000ll, -1, 0x00010000}, {200, 40, 0x00008000}};
         });
       },
       Result::ok, IndexOutcome::builds,
       [](const Movie& movie) {
         const std::vector<Edit> expected = {
             {300, -1, 0x00010000}, {0x100000000ll, -1, 0x00010000}, {200, 40, 0x00008000}};
         EXPECT_EQ(movie.tracks[0].edits, expected);
       }},
      {"EditListVersionZeroEmptyEditAllOnes",
       [] {
         return baselineWith([](CraftedTrack& track) {
           track.edits = {{300, int64_t(0xFFFFFFFF), 0x00010000}, {200, 0, 0x00010000}};  // written as 32 bits
         });
       },
       Result::ok, IndexOutcome::builds,
       [](const Movie& movie) {
         ASSERT_EQ(movie.tracks[0].edits.size(), 2u);
         // The four bytes FF FF FF FF have to be sign-extended to -1. Read as unsigned they would
         // give 4294967295, an ordinary media time, and the empty edit would be lost.
         EXPECT_EQ(movie.tracks[0].edits[0].mediaTime, -1);
         EXPECT_EQ(movie.tracks[0].edits[1].segmentDuration, 200);
       }},
      {"CompositionOffsetsNegativeInVersionZero",
       [] {
         return baselineWith([](CraftedTrack& track) {
           // The runs cover 1 + 1 + 8 = 10 samples, matching the sample count. Version 0 offsets
           // are read as signed, so a stored 0xFFFFFF9C becomes -100 and not 4294967196.
           track.samples.compositionOffsets = {{1, 40}, {1, -100}, {8, 0}};  // -100 is 0xFFFFFF9C
         });
       },
       Result::ok, IndexOutcome::builds,
       [](const Movie& movie) {
         ASSERT_EQ(movie.tracks[0].samples.compositionOffsets.size(), 3u);
         EXPECT_EQ(movie.tracks[0].samples.compositionOffsets[1].offset, -100);
         const auto index = SampleIndex::build(movie.tracks[0].samples);
         ASSERT_TRUE(index);
         EXPECT_EQ(index->timing(1).compositionOffset, -100);
         EXPECT_EQ(index->timing(1).duration, kBaselineDelta);  // the offset does not make durations negative
         EXPECT_EQ(index->timing(0).compositionOffset, 40);
       }},
      {"SampleSizeCountTimesFourOverflows32Bits",
       [] {
         // In 32 bits 4 x 0x40000001 wraps to 4, which is less than the 8 bytes present, so the
         // product has to be compared in 64 bits, or the bytes left divided by 4, for the count to
         // be refused.
         AtomBuilder b;
         b.begin("stsz")
             .fullHeader(0, 0)
             .u32(0)           // sample size 0: a table follows
             .u32(0x40000001)  // sample count: 4 x count is 2^32 + 4
             .zeros(8)         // two entries
             .end();
         return sampleTableAtomReplaced("stsz", b);
       },
       Result::malformed},
      {"ChunkOffsetCountTimesFourOverflows32Bits",
       [] { return sampleTableAtomReplaced("stco", countedTable("stco", 0x40000001, 8)); }, Result::malformed},
      {"WideChunkOffsetCountTimesEightOverflows32Bits",
       [] { return sampleTableAtomReplaced("stco", countedTable("co64", 0x20000001, 8)); }, Result::malformed},
      {"HugeTimeToSampleCount", [] { return sampleTableAtomReplaced("stts", countedTable("stts", 0xFFFFFFFF, 8)); },
       Result::malformed},
      {"HugeCompositionOffsetCount",
       [] { return sampleTableAtomReplaced("ctts", countedTable("ctts", 0xFFFFFFFF, 8)); }, Result::malformed},
      {"HugeSampleToChunkCount", [] { return sampleTableAtomReplaced("stsc", countedTable("stsc", 0xFFFFFFFF, 12)); },
       Result::malformed},
      {"HugeSyncSampleCount", [] { return sampleTableAtomReplaced("stss", countedTable("stss", 0xFFFFFFFF, 4)); },
       Result::malformed},
      {"HugeSampleDescriptionCount",
       [] { return sampleTableAtomReplaced("stsd", countedTable("stsd", 0xFFFFFFFF, 16)); }, Result::malformed},
      {"HugeCompactSampleSizeCount",
       [] {
         AtomBuilder b;
         b.begin("stz2")
             .fullHeader(0, 0)
             .u24(0)           // reserved
             .u8(16)           // field size
             .u32(0xFFFFFFFF)  // sample count
             .zeros(20)        // ten entries
             .end();
         // The compact table goes in where 'stsz' was. At 2 bytes a size the stated count needs
         // 8,589,934,590 bytes, against the 20 supplied.
         return sampleTableAtomReplaced("stsz", b);
       },
       Result::malformed},
      {"HugeConstantSizeSampleCountNeedsNoTable",
       [] {
         return baselineWith([](CraftedTrack& track) {
           SampleTable& samples = track.samples;
           // With one size for all samples there is no size table to measure the count against, so
           // even the largest count is valid. Code that made an entry for each sample would need
           // gigabytes for this tiny file.
           samples.constantSampleSize = 2;
           samples.sampleSizes.clear();
           samples.sampleCount = 0xFFFFFFFF;
           samples.timeToSample = {{0xFFFFFFFF, 1}};
           samples.sampleToChunk = {{1, 0xFFFFFFFF, 1}};
           samples.chunkOffsets = {kCraftedMediaDataOffset};
           samples.hasSyncTable = false;
         });
       },
       Result::ok, IndexOutcome::builds,
       [](const Movie& movie) {
         const auto index = SampleIndex::build(movie.tracks[0].samples);
         ASSERT_TRUE(index);
         EXPECT_EQ(index->sampleCount(), 0xFFFFFFFFu);
         EXPECT_EQ(index->totalDuration(), 0xFFFFFFFFll);
         // The last sample, index 0xFFFFFFFE, starts more than 8 GB into the file, so the offset
         // has to be computed in 64 bits.
         EXPECT_EQ(index->location(0xFFFFFFFE).fileOffset, kCraftedMediaDataOffset + 2ull * 0xFFFFFFFE);
         // The limit of 1000 is in bytes: at 2 bytes a sample the run stops after 500 samples,
         // although the chunk goes on far beyond.
         const SampleRun run = index->contiguousRun(10, 0, 1000);
         EXPECT_EQ(run.sampleCount, 500u);
         EXPECT_EQ(run.byteCount, 1000u);
       }},
      {"CompactSampleSizes4Bits",
       [] {
         return baselineWith([](CraftedTrack& track) {
           track.compactSizeBits = 4;
           // The baseline's sizes of 100 and up do not fit in 4 bits, so they are replaced; 15 is
           // the largest a nibble can hold. Ten sizes fill exactly 5 bytes.
           track.samples.sampleSizes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15};
         });
       },
       Result::ok, IndexOutcome::builds,
       [](const Movie& movie) {
         EXPECT_EQ(movie.tracks[0].samples.sampleSizes, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 15}));
       }},
      // An odd count: the last byte holds one size, in its high nibble. The table is the end of
      // the file, so a byte read too many or too few shows.
      {"CompactSampleSizes4BitsOddCountAtTheEndOfTheFile",
       [] {
         // Nine sizes take 4.5 bytes, rounded up to 5. The last byte, 0xF0, gives 15 from its high
         // nibble, and the low nibble is padding that must not appear as a tenth size.
         return sampleTableAtomLastInFile("stsz", compactSizes4Bits(9, {0x12, 0x34, 0x56, 0x78, 0xF0}), 9);
       },
       Result::ok, IndexOutcome::builds,
       [](const Movie& movie) {
         EXPECT_EQ(movie.tracks[0].samples.sampleSizes, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 15}));
       }},
      {"CompactSampleSizes4BitsOddCountOneByteShortAtTheEndOfTheFile",
       [] {
         // A reader that rounded 9 / 2 down would find the 4 bytes sufficient and then read the
         // ninth size from beyond the file.
         return sampleTableAtomLastInFile("stsz", compactSizes4Bits(9, {0x12, 0x34, 0x56, 0x78}), 9);
       },
       Result::malformed},
      {"SampleCountCutByOneByteAtTheEndOfTheFile",
       [] {
         AtomBuilder b;
         b.begin("stsz")
             .fullHeader(0, 0)
             .u32(108)  // sample size: all samples alike, no table follows
             .u24(0)    // the sample count, one byte short of its 4
             .end();
         // The cut 'stsz' ends the file, so taking the fourth byte of the count would read outside
         // the buffer and not merely into a neighbouring atom.
         return sampleTableAtomLastInFile("stsz", b);
       },
       Result::malformed},
      {"CompactSampleSizes8And16Bits",
       [] {
         CraftedMovie movie = baselineMovie();
         movie.tracks[0].compactSizeBits = 8;
         // Copied after the field size is set and before the sizes change, so the tracks differ in
         // field width and in the last sample's size. The baseline's 100 to 109 fit in 8 bits.
         CraftedTrack second = movie.tracks[0];
         second.compactSizeBits = 16;
         // The largest 16-bit value, which shows that both bytes of the field are used; the check
         // on its neighbour, 108, shows that the fields are not shifted.
         second.samples.sampleSizes[9] = 65535;
         movie.tracks.push_back(second);
         return fileOf(movie);
       },
       Result::ok, IndexOutcome::builds,
       [](const Movie& movie) {
         ASSERT_EQ(movie.tracks.size(), 2u);
         EXPECT_EQ(movie.tracks[0].samples.sampleSizes, baselineMovie().tracks[0].samples.sampleSizes);
         EXPECT_EQ(movie.tracks[1].samples.sampleSizes[9], 65535u);
         EXPECT_EQ(movie.tracks[1].samples.sampleSizes[8], 108u);
       }},
      {"CompactSampleSizesUnknownFieldSize",
       [] { return baselineWith([](CraftedTrack& track) { track.compactSizeBits = 12; }); }, Result::malformed},
      {"WideChunkOffsets", [] { return baselineWith([](CraftedTrack& track) { track.wideChunkOffsets = true; }); },
       Result::ok, IndexOutcome::builds, expectBaselineTables},
      {"DescriptionShorterThanItsHeader",
       [] {
         return baselineWith([](CraftedTrack& track) {
           // The stated 12 bytes are really there, so the entry does not overrun its table; it is
           // refused because its fixed header, up to the data reference index, takes 16.
           track.samples.descriptions[0].bytes = {0, 0, 0, 12, 'm', 'p', '4', 'v', 0, 0, 0, 0};  // size 12 < 16
         });
       },
       Result::malformed},
      // A second entry follows, so the short one's missing header bytes are there to read, and
      // the two take 36 bytes: room for two entries of 16.
      {"DescriptionShorterThanItsHeaderBeforeASecondOne",
       [] {
         return baselineWith([](CraftedTrack& track) {
           track.samples.descriptions[0].bytes = {0, 0, 0, 12, 'm', 'p', '4', 'v', 0, 0, 0, 0};  // size 12 < 16
           std::vector<uint8_t> second = {0, 0, 0, 24, 'a', 'v', 'c', '1', 0, 0, 0, 0, 0, 0, 0, 1};
           second.insert(second.end(), {0, 0, 0, 8, 'c', 'o', 'l', 'r'});  // an extension
           track.samples.descriptions.push_back(SampleDescription{fourCC("avc1"), 1, second});
         });
       },
       Result::malformed},
      {"DescriptionLongerThanItsTable",
       [] {
         return baselineWith([](CraftedTrack& track) {
           track.samples.descriptions[0].bytes = {0, 0, 0, 99, 'm', 'p', '4', 'v',
                                                  0, 0, 0, 0,  0,   0,   0,   1};  // size 99, 16 there
         });
       },
       Result::malformed},
      {"DescriptionsKeptByteExact",
       [] {
         return baselineWith([](CraftedTrack& track) {
           // The stated 24 bytes are the 16-byte header plus an 8-byte extension. The reader must
           // keep the extension in the entry's bytes as it stands, and use the size to find where
           // the entry ends.
           std::vector<uint8_t> entry = {0, 0, 0, 24, 'a', 'v', 'c', '1', 0, 0, 0, 0, 0, 0, 0, 1};
           entry.insert(entry.end(), {0, 0, 0, 8, 'c', 'o', 'l', 'r'});  // an extension
           track.samples.descriptions.push_back(SampleDescription{fourCC("avc1"), 1, entry});
         });
       },
       Result::ok, IndexOutcome::builds,
       [](const Movie& movie) {
         const auto& descriptions = movie.tracks[0].samples.descriptions;
         ASSERT_EQ(descriptions.size(), 2u);
         EXPECT_EQ(descriptions[0].bytes.size(), 16u);
         EXPECT_EQ(descriptions[0].dataReferenceIndex, 1u);
         EXPECT_EQ(descriptions[1].format, fourCC("avc1"));
         EXPECT_EQ(descriptions[1].bytes, (std::vector<uint8_t>{0, 0, 0, 24, 'a', 'v', 'c', '1', 0,   0,   0,   0,
                                                                0, 0, 0, 1,  0,   0,   0,   8,   'c', 'o', 'l', 'r'}));
       }},
      {"HandlerNameLengthPastItsAtom",
       [] {
         return baselineWith([](CraftedTrack& track) {
           // The baseline's 'vide' handler is left out, so a result of 'soun' can come only from
           // the atom below. The name's length is wrong but the subtype before it is whole, and
           // the movie still opens.
           track.omitted.push_back(fourCC("hdlr"));
           AtomBuilder b;
           b.begin("mdia")
               .begin("hdlr")
               .fullHeader(0, 0)
               .fourCC("mhlr")  // component type
               .fourCC("soun")  // component subtype
               .zeros(12)       // manufacturer, flags, flags mask
               .u8(200)         // name length 200, but only 3 bytes follow
               .fourCC("Ap\0\0")
               .end()
               .end();
           track.extraTrackAtoms = b.build();  // a second 'mdia', read after the first
         });
       },
       Result::ok, IndexOutcome::notChecked,
       [](const Movie& movie) { EXPECT_EQ(movie.tracks[0].handlerType, fourCC("soun")); }},
      {"EmptySyncTableMeansNoSyncSamples",
       [] { return baselineWith([](CraftedTrack& track) { track.samples.syncSamples.clear(); }); }, Result::ok,
       IndexOutcome::builds,
       [](const Movie& movie) {
         // This flag is what tells an empty table from a missing one: syncSamples is empty in both
         // cases, but an empty table means that no sample is a sync sample and a missing one that
         // each of them is.
         EXPECT_TRUE(movie.tracks[0].samples.hasSyncTable);
         const auto index = SampleIndex::build(movie.tracks[0].samples);
         ASSERT_TRUE(index);
         EXPECT_FALSE(index->isSync(0));
         EXPECT_EQ(index->previousSync(7), 0u);  // the first sample is still where decoding starts
       }},
      {"AbsentSyncTableMeansAllSync",
       [] { return baselineWith([](CraftedTrack& track) { track.samples.hasSyncTable = false; }); }, Result::ok,
       IndexOutcome::builds,
       [](const Movie& movie) {
         const auto index = SampleIndex::build(movie.tracks[0].samples);
         ASSERT_TRUE(index);
         EXPECT_TRUE(index->isSync(7));
         // The search includes the sample it starts from: sample 7 is itself a sync sample, so it
         // is its own answer.
         EXPECT_EQ(index->previousSync(7), 7u);
       }},
      {"UnsortedSyncTable",
       [] { return baselineWith([](CraftedTrack& track) {
              track.samples.syncSamples = {9, 0, 1, 5, 5};
            }); },
       Result::ok, IndexOutcome::builds,
       [](const Movie& movie) {
         // The reader sorts the list, drops the repeated 5, and drops 0 because sample numbers in
         // the file start at 1. Later lookups can therefore rely on a strictly increasing list.
         EXPECT_EQ(movie.tracks[0].samples.syncSamples, (std::vector<uint32_t>{1, 5, 9}));
       }},
      {"SampleToChunkFirstChunkBeyondChunkOffsets",
       [] { return baselineWith([](CraftedTrack& track) {
              // There are 3 chunk offsets, so a run starting at chunk 4 points at nothing. The
              // first run alone has 3 x 4 = 12 places for the 10 samples, so the index is refused
              // for the bad run and not for lack of room. Reading succeeds: agreement between
              // tables is checked by SampleIndex::build.
              track.samples.sampleToChunk = {{1, 4, 1}, {4, 2, 1}};
            }); },
       Result::ok, IndexOutcome::fails},
      {"SampleToChunkFirstChunkZero",
       [] { return baselineWith([](CraftedTrack& track) {
              // Chunks are numbered from 1, so a first chunk of 0 names none.
              track.samples.sampleToChunk = {{0, 4, 1}};
            }); }, Result::ok,
       IndexOutcome::fails},
      {"SampleToChunkFirstChunksDecreasing",
       [] {
         return baselineWith([](CraftedTrack& track) {
           // A run lasts until the first chunk of the next one, so the first chunks have to
           // increase; going from 3 back to 2 would give the middle run a negative length.
           track.samples.sampleToChunk = {{1, 4, 1}, {3, 2, 1}, {2, 4, 1}};
         });
       },
       Result::ok, IndexOutcome::fails},
      {"DescriptionIndexZero",
       [] { return baselineWith([](CraftedTrack& track) {
              // Description indexes start at 1 too, so 0 refers to no description.
              track.samples.sampleToChunk = {{1, 4, 0}};
            }); }, Result::ok,
       IndexOutcome::fails},
      {"DescriptionIndexTooLarge",
       [] { return baselineWith([](CraftedTrack& track) {
              // The first run is valid, and only chunk 3, with samples 8 and 9, asks for a second
              // description that the track does not have. Checking the first run alone would miss
              // it.
              track.samples.sampleToChunk = {{1, 4, 1}, {3, 2, 2}};
            }); },
       Result::ok, IndexOutcome::fails},
      {"MoreSamplesThanChunksHold",
       [] { return baselineWith([](CraftedTrack& track) {
              // Three chunks of 3 hold 9 samples, one fewer than the 10 that the size table lists.
              track.samples.sampleToChunk = {{1, 3, 1}};
            }); }, Result::ok,
       IndexOutcome::fails},
      {"MoreChunkOffsetsThanNeeded",
       [] { return baselineWith([](CraftedTrack& track) { track.samples.chunkOffsets.push_back(3000000000ull); }); },
       Result::ok, IndexOutcome::builds},
      {"NoChunkOffsetTable",
       [] { return baselineWith([](CraftedTrack& track) { track.omitted.push_back(fourCC("stco")); }); }, Result::ok,
       IndexOutcome::fails,
       [](const Movie& movie) {
         ASSERT_EQ(movie.tracks.size(), 1u);
         EXPECT_TRUE(movie.tracks[0].samples.chunkOffsets.empty());
         // The samples are still counted although nothing says where they are. The movie opens,
         // and it is the index that fails.
         EXPECT_EQ(movie.tracks[0].samples.sampleCount, kBaselineSamples);
       }},
      {"NoSampleTable",
       [] { return baselineWith([](CraftedTrack& track) { track.omitted.push_back(fourCC("stbl")); }); }, Result::ok,
       IndexOutcome::builds,
       [](const Movie& movie) {
         ASSERT_EQ(movie.tracks.size(), 1u);
         // A track without 'stbl' has zero samples, and an index over zero samples is valid. This
         // differs from the row above, where samples exist but cannot be located.
         EXPECT_EQ(SampleIndex::build(movie.tracks[0].samples)->sampleCount(), 0u);
       }},
      {"NoTimeToSampleTable",
       [] { return baselineWith([](CraftedTrack& track) { track.samples.timeToSample.clear(); }); }, Result::ok,
       IndexOutcome::fails},
      {"TimeToSampleShorterThanSampleCount",
       [] { return baselineWith([](CraftedTrack& track) {
              track.samples.timeToSample = {{2, 10}, {3, 30}};
            }); },
       Result::ok, IndexOutcome::builds,
       [](const Movie& movie) {
         const auto index = SampleIndex::build(movie.tracks[0].samples);
         ASSERT_TRUE(index);
         // The table lists 2 + 3 = 5 of the 10 samples, and the last duration, 30, carries on for
         // the rest. Sample 9 therefore starts at 20 + 7 x 30 = 230, and the track ends at 260.
         EXPECT_EQ(index->timing(9).decodeTime, 2 * 10 + 7 * 30);
         EXPECT_EQ(index->totalDuration(), 2 * 10 + 8 * 30);
         // Times in the tail the table does not list find their samples too.
         EXPECT_EQ(index->sampleAtDecodeTime(2 * 10 + 3 * 30 + 5), 5u);
         // The end is exclusive: 259 is the last tick of sample 9, and 260 belongs to no sample.
         EXPECT_EQ(index->sampleAtDecodeTime(2 * 10 + 8 * 30 - 1), 9u);
         EXPECT_EQ(index->sampleAtDecodeTime(2 * 10 + 8 * 30), std::nullopt);
       }},
      {"CompressedMovieHeader", [] { return compressedBaseline(0); }, Result::ok, IndexOutcome::builds,
       expectBaselineTables},
      {"CompressedMovieHeaderUnknownMethod",
       [] {
         const std::vector<uint8_t> plain = movieAtom(baselineMovie());
         // The data is a valid zlib stream and the stated size is right, so the method name alone
         // causes the refusal.
         return movieFile(compressedMovieAtom("lzss", uint32_t(plain.size()), zlibCompress(plain)));
       },
       Result::malformed},
      {"CompressedMovieHeaderStatedSizeTooSmall", [] { return compressedBaseline(-1); }, Result::malformed},
      {"CompressedMovieHeaderStatedSizeTooLarge", [] { return compressedBaseline(+1); }, Result::malformed},
      {"CompressedMovieHeaderTruncatedData", [] { return compressedBaseline(0, 10); }, Result::malformed},
      {"CompressedMovieHeaderCorruptData",
       [] {
         const std::vector<uint8_t> plain = movieAtom(baselineMovie());
         std::vector<uint8_t> deflated = zlibCompress(plain);
         // Starts at 2 to leave the two-byte zlib header whole, so the stream is accepted at first
         // and the damage is met while inflating.
         for (size_t i = 2; i < deflated.size(); i += 3) deflated[i] ^= 0x5A;
         return movieFile(compressedMovieAtom("zlib", uint32_t(plain.size()), deflated));
       },
       Result::malformed},
      {"CompressedMovieHeaderBombOverTheCap",
       [] {
         // 65 MiB of zeros deflate to about 64 KiB: a real stream that states its real size.
         const std::vector<uint8_t> zeros(kMaxInflatedMovieBytes + (1u << 20), 0);
         return movieFile(compressedMovieAtom("zlib", uint32_t(zeros.size()), zlibCompress(zeros)));
       },
       Result::malformed},
      {"CompressedMovieHeaderStatedSizeDeflateCannotReach",
       [] { return movieFile(compressedMovieAtom("zlib", 32u << 20, zlibCompress(std::vector<uint8_t>(64, 0)))); },
       Result::malformed},
      {"CompressedMovieHeaderMissingData",
       [] {
         AtomBuilder b;
         // The method atom is present and names a known method, but no 'cmvd' with the compressed
         // data follows it.
         b.begin("moov").begin("cmov").begin("dcom").fourCC("zlib").end().end().end();
         return movieFile(b.build());
       },
       Result::malformed},
      {"CompressedMovieHeaderInsideCompressedHeader",
       [] {
         // Both layers are valid and state their true sizes, so it is the nesting that is refused.
         // Inflating thus stops at one level, and a file cannot drive it deeper.
         const std::vector<uint8_t> plain = movieAtom(baselineMovie());
         const std::vector<uint8_t> innerMovie =
             compressedMovieAtom("zlib", uint32_t(plain.size()), zlibCompress(plain));
         return movieFile(compressedMovieAtom("zlib", uint32_t(innerMovie.size()), zlibCompress(innerMovie)));
       },
       Result::malformed},
  };
  return cases;
}

class CraftedMovieTest : public testing::TestWithParam<CraftedCase> {};

// Runs one row in stages: read the file, compare the result, then try the index on the first
// track, and last the row's own check. The order matters, since the later stages look into a movie
// that has to have opened.
TEST_P(CraftedMovieTest, ReadsWithExpectedResult) {
  const CraftedCase& row = GetParam();
  const std::vector<uint8_t> file = row.bytes();
  // An exact-size copy, so a read past the end is caught by the address sanitizer.
  const std::vector<uint8_t> exact(file.begin(), file.end());
  Movie movie;
  ASSERT_EQ(readMovie(std::span<const uint8_t>(exact), movie), row.expected);
  if (row.expected != Result::ok) {
    // A failed read must leave no tracks behind, so a caller never sees a movie that was filled in
    // halfway before the fault was met.
    EXPECT_TRUE(movie.tracks.empty());
    return;
  }
  if (row.index != IndexOutcome::notChecked) {
    // Asserted before tracks[0] is used: a movie can open with no tracks at all, and the next line
    // would then read outside the vector.
    ASSERT_FALSE(movie.tracks.empty());
    EXPECT_EQ(SampleIndex::build(movie.tracks[0].samples).has_value(), row.index == IndexOutcome::builds);
  }
  // Most simple rows give no check, and calling an empty std::function would throw.
  if (row.check) row.check(movie);
}

INSTANTIATE_TEST_SUITE_P(Cases, CraftedMovieTest, testing::ValuesIn(craftedCases()),
                         [](const testing::TestParamInfo<CraftedCase>& info) { return info.param.name; });

// The compressed header reads to exactly the movie its plain form gives.
TEST(CompressedMovieTest, InflatedMovieEqualsPlainMovie) {
  CraftedMovie crafted = baselineMovie();
  // A second track that differs in ID, handler and edits, so tracks swapped or merged on the
  // compressed path would make the comparison fail.
  crafted.tracks.push_back(crafted.tracks[0]);
  crafted.tracks[1].trackId = 2;
  crafted.tracks[1].handlerType = fourCC("soun");
  crafted.tracks[1].edits = {{100, -1, 0x00010000}, {200, 20, 0x00010000}};
  const std::vector<uint8_t> plainAtom = movieAtom(crafted);
  Movie plain;
  ASSERT_EQ(readMovie(movieFile(plainAtom, baselineMediaData()), plain), Result::ok);
  Movie inflated;
  ASSERT_EQ(readMovie(movieFile(compressedMovieAtom("zlib", uint32_t(plainAtom.size()), zlibCompress(plainAtom)),
                                baselineMediaData()),
                      inflated),
            Result::ok);
  EXPECT_EQ(inflated, plain);
  ASSERT_EQ(inflated.tracks.size(), 2u);
  EXPECT_EQ(inflated.tracks[1].edits[0].mediaTime, -1);
}

// A compressed header far larger than the first inflate buffer: it inflates through several
// buffer growths to exactly its stated size, and one byte more or less stated is refused.
TEST(CompressedMovieTest, LargeHeaderInflatesExactly) {
  CraftedMovie crafted = baselineMovie();
  SampleTable& samples = crafted.tracks[0].samples;
  samples.sampleCount = 100000;
  samples.sampleSizes.clear();
  // Sizes cycle through 0 to 976, so a real table is written, at 4 bytes an entry. That gives the
  // 400,000 bytes which the assertion below relies on.
  for (uint32_t i = 0; i < samples.sampleCount; ++i) samples.sampleSizes.push_back(i % 977);
  samples.timeToSample = {{samples.sampleCount, 1}};
  // One chunk holds the 100,000 samples, so a single offset is enough and the size table makes up
  // nearly the whole header.
  samples.sampleToChunk = {{1, samples.sampleCount, 1}};
  samples.chunkOffsets = {kCraftedMediaDataOffset};
  const std::vector<uint8_t> plainAtom = movieAtom(crafted);
  ASSERT_GT(plainAtom.size(), 400000u);
  const std::vector<uint8_t> deflated = zlibCompress(plainAtom);
  Movie plain;
  // No media data goes into these files: the reader takes in the tables without fetching the bytes
  // that their offsets point to.
  ASSERT_EQ(readMovie(movieFile(plainAtom), plain), Result::ok);
  Movie inflated;
  ASSERT_EQ(readMovie(movieFile(compressedMovieAtom("zlib", uint32_t(plainAtom.size()), deflated)), inflated),
            Result::ok);
  EXPECT_EQ(inflated, plain);
  // The compressed data stays the same and only the stated size moves, so inflating must be
  // checked both for output left over and for output that falls short.
  for (int64_t error : {-1, +1}) {
    Movie lying;
    EXPECT_EQ(
        readMovie(movieFile(compressedMovieAtom("zlib", uint32_t(int64_t(plainAtom.size()) + error), deflated)), lying),
        Result::malformed)
        << "stated size off by " << error;
  }
}

// Writes each crafted case to the folder named by ORVA_WRITE_CRAFTED_CASES, as fuzzing seeds.
TEST(CraftedMovieSeeds, WrittenWhenAsked) {
  const char* folder = std::getenv("ORVA_WRITE_CRAFTED_CASES");
  // An ordinary test run has no such variable and must not write files, so the test reports itself
  // as skipped.
  if (folder == nullptr) GTEST_SKIP() << "ORVA_WRITE_CRAFTED_CASES is not set";
  std::filesystem::create_directories(folder);
  for (const CraftedCase& row : craftedCases()) {
    const std::vector<uint8_t> file = row.bytes();
    // This leaves out the rows with half a million free atoms, at 4,000,000 bytes each. The file
    // has to be built before its size is known, so those rows still cost their time here.
    if (file.size() > 64 * 1024) continue;  // seeds stay small
    // Binary mode keeps the bytes exact; in text mode some platforms would expand each 0x0A into
    // two bytes.
    std::ofstream out(std::filesystem::path(folder) / ("crafted_" + row.name + ".mov"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    // Also catches a file that could not be opened, because writing to a failed stream does
    // nothing and leaves its error state set.
    ASSERT_TRUE(out.good());
  }
}

}  // namespace
}  // namespace orva::test
