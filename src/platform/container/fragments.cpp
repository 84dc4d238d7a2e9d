#include "platform/container/fragments.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/container/atom_walker.h"
#include "platform/container/byte_reader.h"

namespace orva::platform::container {
namespace {

// Track fragment header flags (section 8.8.7).
constexpr uint32_t kBaseDataOffsetPresent = 0x000001;
constexpr uint32_t kDescriptionIndexPresent = 0x000002;
constexpr uint32_t kDefaultDurationPresent = 0x000008;
constexpr uint32_t kDefaultSizePresent = 0x000010;
constexpr uint32_t kDefaultFlagsPresent = 0x000020;
// Announces no field of its own; it only changes which base readTrackFragment picks, and only when
// no explicit base offset is given.
constexpr uint32_t kDefaultBaseIsMoof = 0x020000;
// Track run flags (section 8.8.8).
constexpr uint32_t kDataOffsetPresent = 0x000001;
constexpr uint32_t kFirstSampleFlagsPresent = 0x000004;
constexpr uint32_t kSampleDurationPresent = 0x000100;
constexpr uint32_t kSampleSizePresent = 0x000200;
constexpr uint32_t kSampleFlagsPresent = 0x000400;
constexpr uint32_t kSampleOffsetPresent = 0x000800;
// Sample flags: sample_is_non_sync_sample.
constexpr uint32_t kNonSyncSample = 0x00010000;

// One sample after the defaults have been applied, so nothing later needs to know which fields the
// run itself carried.
struct RunSample {
  uint32_t duration = 0;
  uint32_t size = 0;
  int32_t compositionOffset = 0;
  bool sync = true;
};

// One track run, read and checked, before it joins its track. A run without per-sample fields
// is held as its first sample and the sample the others repeat, never expanded.
struct TrackRun {
  size_t trackIndex = 0;
  uint32_t descriptionIndex = 0;
  uint64_t dataOffset = 0;
  uint32_t count = 0;
  bool hasCompositionOffsets = false;
  std::optional<uint64_t> baseDecodeTime;  // the track fragment's 'tfdt', on its first run
  RunSample first;
  RunSample repeated;
  std::vector<RunSample> samples;  // every sample, when the run lists them
  bool sameSizes() const {
    if (samples.empty()) return count == 1 || first.size == repeated.size;
    return std::all_of(samples.begin(), samples.end(), [&](const RunSample& s) { return s.size == samples[0].size; });
  }
  uint32_t firstSize() const { return samples.empty() ? first.size : samples[0].size; }
  uint64_t syncCount() const {
    if (samples.empty()) return (count > 0 && first.sync ? 1 : 0) + (count > 1 && repeated.sync ? count - 1 : 0);
    return uint64_t(std::count_if(samples.begin(), samples.end(), [](const RunSample& s) { return s.sync; }));
  }
  bool anyNonSync() const {
    if (samples.empty()) return !first.sync || (count > 1 && !repeated.sync);
    return std::any_of(samples.begin(), samples.end(), [](const RunSample& s) { return !s.sync; });
  }
};

// What the runs read so far add to each track, to keep its tables within 32 bits.
struct PendingCounts {
  // Needed because the track's own tables do not grow until the whole fragment has been read:
  // without these sums, several runs could each pass the 32-bit check and exceed it together.
  uint64_t samples = 0;
  uint64_t chunks = 0;
};

struct FragmentHeader {
  uint32_t trackId = 0;
  uint32_t flags = 0;
  uint64_t baseDataOffset = 0;
  TrackFragmentDefaults defaults;
};

// Settles the defaults in three layers, each overriding the one before: the initial values of
// TrackFragmentDefaults, the movie's entry for this track id, then the fields present here. If the
// movie gives duration 1000 and size 200 and this header carries only duration 500, runs see
// duration 500 and size 200.
Result readFragmentHeader(std::span<const uint8_t> payload, std::span<const TrackFragmentDefaults> movieDefaults,
                          FragmentHeader& header) {
  ByteReader reader(payload);
  reader.skip(1);  // version
  header.flags = reader.u24();
  header.trackId = reader.u32();
  if (!reader.ok()) return Result::malformed;
  // When several entries name the same track, the last one wins.
  for (const TrackFragmentDefaults& d : movieDefaults)
    if (d.trackId == header.trackId) header.defaults = d;
  // The optional fields carry no tags, so each one's position depends on which earlier flags are
  // set; the order of these reads must not change.
  if (header.flags & kBaseDataOffsetPresent) header.baseDataOffset = reader.u64();
  if (header.flags & kDescriptionIndexPresent) header.defaults.descriptionIndex = reader.u32();
  if (header.flags & kDefaultDurationPresent) header.defaults.duration = reader.u32();
  if (header.flags & kDefaultSizePresent) header.defaults.size = reader.u32();
  if (header.flags & kDefaultFlagsPresent) header.defaults.flags = reader.u32();
  return reader.ok() ? Result::ok : Result::malformed;
}

Result readDecodeTime(std::span<const uint8_t> payload, uint64_t& time) {
  ByteReader reader(payload);
  const uint8_t version = reader.u8();
  reader.skip(3);  // flags
  // An unknown version is read as 32 bits here and refused on the next line, so time means
  // something only when the result is ok.
  time = version == 1 ? reader.u64() : reader.u32();
  return reader.ok() && version <= 1 ? Result::ok : Result::malformed;
}

// Reads one 'trun' into run; dataStart is where its samples begin unless it gives its own offset
// from base. Its samples' bytes must lie inside the file; dataEnd receives where they end.
Result readTrackRun(std::span<const uint8_t> payload, const FragmentHeader& header, uint64_t base, uint64_t dataStart,
                    FragmentBudget& budget, TrackRun& run, uint64_t& dataEnd) {
  ByteReader reader(payload);
  reader.skip(1);  // version: 0 and 1 differ only in the sign of offsets, read as signed in both
  const uint32_t flags = reader.u24();
  const uint32_t count = reader.u32();
  int64_t start = int64_t(std::min<uint64_t>(dataStart, INT64_MAX));
  if (flags & kDataOffsetPresent) start = int64_t(std::min<uint64_t>(base, INT64_MAX / 2)) + reader.s32();
  const uint32_t firstFlags = (flags & kFirstSampleFlagsPresent) ? reader.u32() : header.defaults.flags;
  const uint64_t entrySize = 4u * ((flags & kSampleDurationPresent ? 1 : 0) + (flags & kSampleSizePresent ? 1 : 0) +
                                   (flags & kSampleFlagsPresent ? 1 : 0) + (flags & kSampleOffsetPresent ? 1 : 0));
  if (!reader.ok() || !reader.fits(count, entrySize) || count > budget.samplesLeft || start < 0 ||
      uint64_t(start) > budget.fileSize)
    return Result::malformed;
  run.dataOffset = uint64_t(start);
  run.count = count;
  run.hasCompositionOffsets = (flags & kSampleOffsetPresent) != 0;
  const auto readSample = [&](bool isFirst) {
    RunSample sample;
    sample.duration = (flags & kSampleDurationPresent) ? reader.u32() : header.defaults.duration;
    sample.size = (flags & kSampleSizePresent) ? reader.u32() : header.defaults.size;
    const uint32_t sampleFlags =
        (flags & kSampleFlagsPresent) ? reader.u32() : (isFirst ? firstFlags : header.defaults.flags);
    sample.sync = (sampleFlags & kNonSyncSample) == 0;
    if (flags & kSampleOffsetPresent) sample.compositionOffset = reader.s32();
    return sample;
  };
  const uint64_t room = budget.fileSize - run.dataOffset;
  uint64_t bytes = 0;
  if (entrySize == 0) {
    run.first = readSample(true);
    run.repeated = readSample(false);
    if (count > 0) {
      if (run.repeated.size != 0 && uint64_t(count - 1) > room / run.repeated.size) return Result::malformed;
      bytes = run.first.size + uint64_t(count - 1) * run.repeated.size;
    }
  } else {
    run.samples.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      run.samples[i] = readSample(i == 0);
      bytes += run.samples[i].size;
    }
  }
  if (!reader.ok() || bytes > room) return Result::malformed;
  budget.samplesLeft -= count;
  dataEnd = run.dataOffset + bytes;
  return Result::ok;
}

Result readTrackFragment(std::span<const uint8_t> payload, uint64_t moofOffset, bool firstInMoof,
                         uint64_t previousDataEnd, std::span<const TrackFragmentDefaults> movieDefaults,
                         const Movie& movie, std::vector<PendingCounts>& pending, FragmentBudget& budget,
                         std::vector<TrackRun>& runs, uint64_t& dataEnd) {
  const auto headerAtom = findChildAtom(payload, fourCC("tfhd"), ListEnd::bytes);
  if (!headerAtom) return Result::malformed;
  FragmentHeader header;
  if (const Result r = readFragmentHeader(headerAtom->payload, movieDefaults, header); r != Result::ok) return r;
  const auto track = std::find_if(movie.tracks.begin(), movie.tracks.end(),
                                  [&](const Track& t) { return t.trackId == header.trackId; });
  if (track == movie.tracks.end()) return Result::malformed;
  const size_t trackIndex = size_t(track - movie.tracks.begin());
  const uint32_t descriptionIndex = header.defaults.descriptionIndex;
  if (descriptionIndex == 0 || descriptionIndex > track->samples.descriptions.size()) return Result::malformed;
  std::optional<uint64_t> decodeTime;
  if (const auto timeAtom = findChildAtom(payload, fourCC("tfdt"), ListEnd::bytes)) {
    uint64_t time = 0;
    if (const Result r = readDecodeTime(timeAtom->payload, time); r != Result::ok) return r;
    decodeTime = time;
  }
  // Section 8.8.7: without a base offset, the first track fragment's data starts at its movie
  // fragment atom and each later one's where the one before ended, unless the base is the moof.
  uint64_t base = moofOffset;
  if (header.flags & kBaseDataOffsetPresent)
    base = header.baseDataOffset;
  else if (!(header.flags & kDefaultBaseIsMoof) && !firstInMoof)
    base = previousDataEnd;
  uint64_t next = base;
  const Result walk = forEachChildAtom(payload, [&](const Atom& atom) -> Result {
    if (atom.type != fourCC("trun")) return Result::ok;
    TrackRun run;
    run.trackIndex = trackIndex;
    run.descriptionIndex = descriptionIndex;
    if (const Result r = readTrackRun(atom.payload, header, base, next, budget, run, next); r != Result::ok) return r;
    if (run.count == 0) return Result::ok;
    PendingCounts& counts = pending[trackIndex];
    counts.samples += run.count;
    counts.chunks += 1;
    const SampleTable& table = track->samples;
    if (table.sampleCount + counts.samples > UINT32_MAX || table.chunkOffsets.size() + counts.chunks > UINT32_MAX)
      return Result::malformed;
    run.baseDecodeTime = decodeTime;
    decodeTime.reset();
    runs.push_back(std::move(run));
    return Result::ok;
  });
  if (walk != Result::ok) return walk;
  dataEnd = next;
  return Result::ok;
}

// The chunks the samples listed so far take, so that a fragment's chunk follows them even when
// 'stco' lists more chunks than needed (tolerated when reading the movie atom).
uint64_t chunksInUse(const SampleTable& table) {
  // For 27 samples with 10 per chunk from chunk 1 and 5 per chunk from chunk 3, the first entry
  // places 20 in two chunks, the remaining 7 need two more, and the answer is 4.
  uint64_t placed = 0;
  uint64_t chunks = 0;
  const auto& runs = table.sampleToChunk;
  for (size_t i = 0; i < runs.size() && placed < table.sampleCount; ++i) {
    // Zero samples per chunk would divide by zero below, and a first chunk of 0 would wrap when 1
    // is subtracted.
    if (runs[i].samplesPerChunk == 0 || runs[i].firstChunk == 0) continue;
    const uint64_t left = table.sampleCount - placed;
    const uint64_t needed = (left + runs[i].samplesPerChunk - 1) / runs[i].samplesPerChunk;
    // An entry reaches up to the first chunk of the next one; the last entry, or one whose
    // successor does not start later, reaches as far as needed.
    const uint64_t available = i + 1 < runs.size() && runs[i + 1].firstChunk > runs[i].firstChunk
                                   ? runs[i + 1].firstChunk - runs[i].firstChunk
                                   : needed;
    const uint64_t taken = std::min(needed, available);
    placed += taken * runs[i].samplesPerChunk;
    chunks = runs[i].firstChunk - 1 + taken;
  }
  return chunks;
}

// Makes runs cover exactly sampleCount samples: a table that stops short keeps its last value
// going (as when reading it; none at all: 0), one that runs on is cut.
template <typename Run>
void coverSamples(std::vector<Run>& runs, uint32_t sampleCount) {
  // Runs of 3, 4 and 5 samples become 3, 4 and 2 for a sampleCount of 9, and 3, 4 and 13 for a
  // sampleCount of 20.
  uint64_t covered = 0;
  size_t keep = 0;
  while (keep < runs.size() && covered + runs[keep].sampleCount <= sampleCount) covered += runs[keep++].sampleCount;
  if (keep < runs.size() && covered < sampleCount) {
    runs[keep].sampleCount = uint32_t(sampleCount - covered);
    covered = sampleCount;
    ++keep;
  }
  runs.resize(keep);
  // With a sampleCount of 0 this returns before the placeholder run is made, so an empty track
  // gains none.
  if (covered == sampleCount) return;
  if (runs.empty()) runs.push_back(Run{});
  runs.back().sampleCount += uint32_t(sampleCount - covered);
}

// Extends the last run when the duration matches, which keeps the table short. The limit is tested
// by subtraction because the sum could wrap; a run that would pass 32 bits is followed by a new
// one with the same duration.
void appendDurations(std::vector<TimeToSampleRun>& runs, uint32_t duration, uint32_t count) {
  if (!runs.empty() && runs.back().sampleDelta == duration && runs.back().sampleCount <= UINT32_MAX - count)
    runs.back().sampleCount += count;
  else
    runs.push_back({count, duration});
}

void appendOffsets(std::vector<CompositionOffsetRun>& runs, int32_t offset, uint32_t count) {
  if (!runs.empty() && runs.back().offset == offset && runs.back().sampleCount <= UINT32_MAX - count)
    runs.back().sampleCount += count;
  else
    runs.push_back({count, offset});
}

// Gives the decode time at which the last listed sample ends, which is what a 'tfdt' is compared
// with.
uint64_t decodeDuration(const std::vector<TimeToSampleRun>& runs) {
  uint64_t total = 0;
  for (const TimeToSampleRun& run : runs) total += uint64_t(run.sampleCount) * run.sampleDelta;
  return total;
}

// Lengthens the last sample by gap (a 'tfdt' later than the samples before it: a pause in the
// recording), splitting its run.
void lengthenLastSample(std::vector<TimeToSampleRun>& runs, uint64_t gap) {
  if (runs.empty() || runs.back().sampleCount == 0) return;
  const uint64_t longer = uint64_t(runs.back().sampleDelta) + gap;
  if (longer > UINT32_MAX) return;
  // Only the last sample may change: a run of 10 samples of 1000 with a gap of 500 becomes 9 of
  // 1000 and 1 of 1500.
  if (runs.back().sampleCount > 1) {
    --runs.back().sampleCount;
    runs.push_back({1, uint32_t(longer)});
  } else {
    runs.back().sampleDelta = uint32_t(longer);
  }
  const size_t n = runs.size();
  // Joins the changed sample to the run before when they now match: 9 samples of 1000 and 1 of 0,
  // lengthened by 1000, become a single run of 10. Otherwise a file with one sample per fragment
  // could gain a run for each.
  if (n >= 2 && runs[n - 2].sampleDelta == runs[n - 1].sampleDelta && runs[n - 2].sampleCount < UINT32_MAX) {
    ++runs[n - 2].sampleCount;
    runs.pop_back();
  }
}

// Appends count samples like sample to the track's tables.
void appendSamples(const RunSample& sample, uint32_t count, bool withOffsets, Track& track) {
  // A run of a single sample asks for 0 repeated ones, which would otherwise add empty runs to the
  // tables.
  if (count == 0) return;
  SampleTable& table = track.samples;
  appendDurations(table.timeToSample, sample.duration, count);
  // A constant size of 0 means that sizes are listed one by one, so appendRunToTrack must settle
  // which form applies before calling this.
  if (table.constantSampleSize == 0) table.sampleSizes.insert(table.sampleSizes.end(), count, sample.size);
  if (withOffsets) appendOffsets(table.compositionOffsets, sample.compositionOffset, count);
  // Sample numbers count from 1 and build on the old sampleCount, so this must come before the
  // count is raised: after 10 samples, the first new one is number 11.
  if (table.hasSyncTable && sample.sync)
    for (uint32_t i = 1; i <= count; ++i) table.syncSamples.push_back(table.sampleCount + i);
  table.sampleCount += count;
  track.mediaDuration += uint64_t(sample.duration) * count;
}

// The entries that joining runs to their tracks lists one per sample: sizes once a table lists
// them, sync sample numbers once a table has a sync table, and every earlier sample when a table
// starts to list them: the rules of appendRunToTrack, followed without changing any track.
uint64_t entriesListedBy(const std::vector<TrackRun>& runs, const Movie& movie) {
  struct Shape {
    uint64_t samples = 0;
    uint32_t constantSize = 0;
    bool sizesListed = false;
    bool syncListed = false;
  };
  std::vector<Shape> shapes(movie.tracks.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    const SampleTable& table = movie.tracks[i].samples;
    shapes[i] = {table.sampleCount, table.constantSampleSize, !table.sampleSizes.empty(), table.hasSyncTable};
  }
  uint64_t entries = 0;
  for (const TrackRun& run : runs) {
    Shape& shape = shapes[run.trackIndex];
    if (shape.samples == 0 && !shape.sizesListed && run.sameSizes() && run.firstSize() != 0) {
      shape.constantSize = run.firstSize();
    } else if (shape.constantSize != 0 && !(run.sameSizes() && run.firstSize() == shape.constantSize)) {
      entries += shape.samples;
      shape.constantSize = 0;
    }
    if (!shape.syncListed && run.anyNonSync()) {
      entries += shape.samples;
      shape.syncListed = true;
    }
    if (shape.constantSize == 0) {
      entries += run.count;
      shape.sizesListed = shape.sizesListed || run.count > 0;
    }
    if (shape.syncListed) entries += run.syncCount();
    shape.samples += run.count;
  }
  return entries;
}

// Adds one checked run as one new chunk. First the existing durations are brought up to this run's
// start, then the chunk is registered, then the size, sync and offset tables are switched to a
// form that can hold the new samples, and only then are the samples appended.
void appendRunToTrack(const TrackRun& run, Track& track) {
  SampleTable& table = track.samples;
  // The sum of durations and the lengthening of the last sample are right only when the runs cover
  // exactly the samples there are.
  coverSamples(table.timeToSample, table.sampleCount);
  if (run.baseDecodeTime && table.sampleCount > 0) {
    const uint64_t listed = decodeDuration(table.timeToSample);
    // A time equal to or earlier than the listed end changes nothing, and the samples just follow
    // on. With 3000 listed and a time of 4500, the last sample grows by 1500.
    if (*run.baseDecodeTime > listed) {
      lengthenLastSample(table.timeToSample, *run.baseDecodeTime - listed);
      track.mediaDuration = std::max(track.mediaDuration, *run.baseDecodeTime);
    }
  }
  // A sample still without a duration when more come lasts as long as the one before it: ffmpeg
  // 5.1's frag_every_frame writes sound samples of duration 0, leaving their length to the next
  // fragment's 'tfdt', and repeats the last 'tfdt', so the sample before it would have none.
  auto& durations = table.timeToSample;
  if (!durations.empty() && durations.back().sampleDelta == 0 && durations.back().sampleCount == 1 &&
      durations.size() >= 2 && durations[durations.size() - 2].sampleDelta != 0) {
    // Copied out first, because lengthenLastSample changes the vector it comes from.
    const uint32_t previous = durations[durations.size() - 2].sampleDelta;
    lengthenLastSample(durations, previous);
    track.mediaDuration += previous;
  }
  // Must precede the chunk number below, which is taken from the trimmed size. The minimum keeps
  // resize from inventing offsets when the table is shorter than the chunks in use.
  table.chunkOffsets.resize(size_t(std::min<uint64_t>(chunksInUse(table), table.chunkOffsets.size())));
  const uint32_t chunk = uint32_t(table.chunkOffsets.size() + 1);
  table.chunkOffsets.push_back(run.dataOffset);
  const auto& chunkRuns = table.sampleToChunk;
  // An entry holds until the next one begins, so one is added only on a change: runs of 30, 30 and
  // 25 samples in chunks 5, 6 and 7 need entries at 5 and 7 only.
  if (chunkRuns.empty() || chunkRuns.back().samplesPerChunk != run.count ||
      chunkRuns.back().descriptionIndex != run.descriptionIndex)
    table.sampleToChunk.push_back({chunk, run.count, run.descriptionIndex});

  // Only a track with no samples yet can take up a constant size, and never 0, since that value
  // marks sizes as listed.
  if (table.sampleCount == 0 && table.sampleSizes.empty() && run.sameSizes() && run.firstSize() != 0) {
    table.constantSampleSize = run.firstSize();
  } else if (table.constantSampleSize != 0 && !(run.sameSizes() && run.firstSize() == table.constantSampleSize)) {
    // Writes out the old constant for the existing samples; the new ones are added by
    // appendSamples.
    table.sampleSizes.assign(table.sampleCount, table.constantSampleSize);
    table.constantSampleSize = 0;
  }
  if (!table.hasSyncTable && run.anyNonSync()) {
    // Without a sync table every sample counts as a sync sample, so the existing ones must all be
    // listed before the first that is not: 3 samples give 1, 2, 3.
    table.hasSyncTable = true;
    table.syncSamples.resize(table.sampleCount);
    for (uint32_t i = 0; i < table.sampleCount; ++i) table.syncSamples[i] = i + 1;
  }
  const bool withOffsets = run.hasCompositionOffsets || !table.compositionOffsets.empty();
  // Once offsets are kept, the samples before this run need entries too, or the new offsets would
  // land on the wrong samples.
  if (withOffsets) coverSamples(table.compositionOffsets, table.sampleCount);
  if (run.samples.empty()) {
    appendSamples(run.first, 1, withOffsets, track);
    appendSamples(run.repeated, run.count - 1, withOffsets, track);
  } else {
    for (const RunSample& sample : run.samples) appendSamples(sample, 1, withOffsets, track);
  }
}

}  // namespace

void coverFragmentsInMovieDuration(Movie& movie) {
  for (Track& track : movie.tracks) {
    if (track.mediaTimeScale == 0 || movie.timeScale == 0) continue;
    // Section 8.6.6: in a fragmented movie a last edit of duration 0 that plays media runs to
    // the end of the media, which only the fragments tell.
    if (!track.edits.empty()) {
      Edit& last = track.edits.back();
      if (last.segmentDuration == 0 && last.mediaTime >= 0 && last.mediaRate > 0 &&
          track.mediaDuration > uint64_t(last.mediaTime)) {
        const long double length = (long double)(track.mediaDuration - uint64_t(last.mediaTime)) * movie.timeScale /
                                   track.mediaTimeScale * 65536.0L / last.mediaRate;
        last.segmentDuration = length >= 9.2e18L ? INT64_MAX : int64_t(std::ceil(length));
      }
    }
    uint64_t duration = 0;
    if (!track.edits.empty()) {
      for (const Edit& edit : track.edits) duration += uint64_t(std::max<int64_t>(edit.segmentDuration, 0));
    } else {
      const long double scaled = (long double)track.mediaDuration * movie.timeScale / track.mediaTimeScale;
      duration = scaled >= 1.8e19L ? UINT64_MAX : uint64_t(std::ceil(scaled));
    }
    movie.duration = std::max(movie.duration, duration);
  }
}

Result readTrackFragmentDefaults(std::span<const uint8_t> moviePayload, std::vector<TrackFragmentDefaults>& defaults) {
  defaults.clear();
  const auto extends = findChildAtom(moviePayload, fourCC("mvex"), ListEnd::bytes);
  // No 'mvex' is not an error: the list stays empty and fragments start from the initial values of
  // TrackFragmentDefaults.
  if (!extends) return Result::ok;
  return forEachChildAtom(extends->payload, [&](const Atom& atom) -> Result {
    if (atom.type != fourCC("trex")) return Result::ok;
    ByteReader reader(atom.payload);
    reader.skip(4);  // version and flags
    TrackFragmentDefaults d;
    d.trackId = reader.u32();
    d.descriptionIndex = reader.u32();
    d.duration = reader.u32();
    d.size = reader.u32();
    d.flags = reader.u32();
    if (!reader.ok()) return Result::malformed;
    defaults.push_back(d);
    return Result::ok;
  });
}

Result appendMovieFragment(std::span<const uint8_t> moofPayload, uint64_t moofOffset,
                           std::span<const TrackFragmentDefaults> defaults, FragmentBudget& budget, Movie& movie) {
  std::vector<TrackRun> runs;
  std::vector<PendingCounts> pending(movie.tracks.size());
  const uint64_t samplesBefore = budget.samplesLeft;
  bool firstInMoof = true;
  uint64_t dataEnd = moofOffset;
  const Result walk = forEachChildAtom(moofPayload, [&](const Atom& atom) -> Result {
    if (atom.type != fourCC("traf")) return Result::ok;  // 'mfhd', 'pssh', ...
    const Result r = readTrackFragment(atom.payload, moofOffset, firstInMoof, dataEnd, defaults, movie, pending, budget,
                                       runs, dataEnd);
    firstInMoof = false;
    return r;
  });
  budget.tableBytes += moofPayload.size();
  const uint64_t listed = walk == Result::ok ? entriesListedBy(runs, movie) : 0;
  if (walk != Result::ok || listed > budget.listedEntriesLeft()) {
    budget.samplesLeft = samplesBefore;
    return walk != Result::ok ? walk : Result::malformed;
  }
  budget.listedEntries += listed;
  for (const TrackRun& run : runs) appendRunToTrack(run, movie.tracks[run.trackIndex]);
  return Result::ok;
}

}  // namespace orva::platform::container
