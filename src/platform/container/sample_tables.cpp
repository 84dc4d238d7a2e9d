#include "platform/container/sample_tables.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/container/atom_walker.h"
#include "platform/container/byte_reader.h"

namespace orva::platform::container {
namespace {

// A description entry holds at least its size, format, six reserved bytes and the data
// reference index.
constexpr uint64_t kMinimumDescriptionSize = 4 + 4 + 6 + 2;

// Reads a full atom's table: version and flags, an entry count, then that many entries of
// entrySize bytes each, once they are known to fit in what the atom holds.
template <typename Entry, typename ReadEntry>
Result readCountedTable(ByteReader reader, uint64_t entrySize, std::vector<Entry>& table, ReadEntry readEntry) {
  reader.skip(4);  // version and flags
  const uint32_t count = reader.u32();
  if (!reader.ok() || !reader.fits(count, entrySize)) return Result::malformed;
  std::vector<Entry> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) entries.push_back(readEntry(reader));
  if (!reader.ok()) return Result::malformed;
  table = std::move(entries);
  return Result::ok;
}

Result parseSampleDescriptions(ByteReader reader, std::vector<SampleDescription>& descriptions) {
  reader.skip(4);  // version and flags
  const uint32_t count = reader.u32();
  // Entries vary in length, so this is a lower bound: 3 entries need at least 48 bytes. Their real
  // sizes are checked one by one below.
  if (!reader.ok() || !reader.fits(count, kMinimumDescriptionSize)) return Result::malformed;
  std::vector<SampleDescription> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // A second reader looks at the header while the outer one stays at the start of the entry,
    // because the stored bytes must include the size and format fields too.
    const auto rest = reader.rest();
    ByteReader entryHeader(rest);
    const uint32_t size = entryHeader.u32();
    SampleDescription description;
    description.format = entryHeader.fourCC();
    entryHeader.skip(6);  // reserved
    description.dataReferenceIndex = entryHeader.u16();
    // The size counts the whole entry, its own four bytes included. Refusing less than 16 also
    // guarantees that the outer reader moves on at every turn.
    if (!entryHeader.ok() || size < kMinimumDescriptionSize || size > rest.size()) {
      return Result::malformed;
    }
    const auto bytes = reader.bytes(size);
    description.bytes.assign(bytes.begin(), bytes.end());
    entries.push_back(std::move(description));
  }
  descriptions = std::move(entries);
  return Result::ok;
}

Result parseTimeToSample(ByteReader reader, std::vector<TimeToSampleRun>& runs) {
  // The entry size must equal what the callback consumes, here two 32-bit fields, since the fit
  // check relies on it.
  return readCountedTable(reader, 8, runs, [](ByteReader& entry) {
    TimeToSampleRun run;
    run.sampleCount = entry.u32();
    run.sampleDelta = entry.u32();
    return run;
  });
}

// An offset of this many media units or more reorders no picture: a table holding one is taken
// as absent, as ffmpeg takes it, and the pictures play in decode order.
constexpr int64_t kAbsurdCompositionOffset = int64_t(1) << 28;

Result parseCompositionOffsets(ByteReader reader, std::vector<CompositionOffsetRun>& runs) {
  const Result result = readCountedTable(reader, 8, runs, [](ByteReader& entry) {
    CompositionOffsetRun run;
    run.sampleCount = entry.u32();
    // Signed in version 0 too, against the letter of ISO/IEC 14496-12 8.6.1.3: QuickTime writes
    // negative version 0 offsets (such as 0xFFFFFF9C for -100) beside a 'cslg' atom.
    run.offset = entry.s32();
    return run;
  });
  if (std::any_of(runs.begin(), runs.end(), [](const CompositionOffsetRun& run) {
        return run.sampleCount > 0 && std::abs(int64_t(run.offset)) >= kAbsurdCompositionOffset;
      }))
    runs.clear();
  return result;
}

Result parseSampleToChunk(ByteReader reader, std::vector<SampleToChunkRun>& runs) {
  return readCountedTable(reader, 12, runs, [](ByteReader& entry) {
    SampleToChunkRun run;
    run.firstChunk = entry.u32();
    run.samplesPerChunk = entry.u32();
    run.descriptionIndex = entry.u32();
    return run;
  });
}

Result parseSampleSizes(ByteReader reader, SampleTable& table) {
  reader.skip(4);  // version and flags
  const uint32_t constantSize = reader.u32();
  const uint32_t count = reader.u32();
  if (!reader.ok()) return Result::malformed;
  table.constantSampleSize = constantSize;
  table.sampleCount = count;
  table.sampleSizes.clear();
  // With a constant size no list follows, so there are no bytes to hold the count against and
  // sampleSizes stays empty.
  if (constantSize != 0) return Result::ok;
  if (!reader.fits(count, 4)) return Result::malformed;
  table.sampleSizes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) table.sampleSizes.push_back(reader.u32());
  return Result::ok;
}

// 'stz2': sizes packed in 4, 8 or 16 bits (ISO/IEC 14496-12 8.7.3.3).
Result parseCompactSampleSizes(ByteReader reader, SampleTable& table) {
  reader.skip(4);  // version and flags
  reader.skip(3);  // reserved
  const uint8_t fieldSize = reader.u8();
  const uint32_t count = reader.u32();
  if (!reader.ok()) return Result::malformed;
  uint64_t bytesNeeded = 0;
  switch (fieldSize) {
    // Two samples share a byte and an odd count rounds up: 5 samples take 3 bytes. Widening before
    // adding 1 keeps a count of 0xFFFFFFFF from wrapping to 0.
    case 4: bytesNeeded = (uint64_t(count) + 1) / 2; break;
    case 8: bytesNeeded = count; break;
    case 16: bytesNeeded = uint64_t(count) * 2; break;
    default: return Result::malformed;
  }
  // Taking all the bytes at once keeps every index in the loop below within range, and a short
  // atom fails before the table is touched.
  const auto packed = reader.bytes(bytesNeeded);
  if (!reader.ok()) return Result::malformed;
  table.constantSampleSize = 0;
  table.sampleCount = count;
  table.sampleSizes.clear();
  table.sampleSizes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    if (fieldSize == 4) {
      const uint8_t pair = packed[i / 2];
      // The earlier sample sits in the high half: a byte of 0xA3 gives 10 for sample 0 and 3 for
      // sample 1.
      size = (i % 2 == 0) ? uint32_t(pair >> 4) : uint32_t(pair & 0x0F);
    } else if (fieldSize == 8) {
      size = packed[i];
    } else {
      // Big-endian, so 0x01 0x2C gives 300. The index is widened before doubling so that it cannot
      // wrap in 32 bits where size_t is wider.
      size = (uint32_t(packed[2 * size_t(i)]) << 8) | packed[2 * size_t(i) + 1];
    }
    table.sampleSizes.push_back(size);
  }
  return Result::ok;
}

Result parseChunkOffsets(ByteReader reader, bool wide, std::vector<uint64_t>& offsets) {
  return readCountedTable(reader, wide ? 8 : 4, offsets,
                          [wide](ByteReader& entry) { return wide ? entry.u64() : uint64_t(entry.u32()); });
}

Result parseSyncSamples(ByteReader reader, SampleTable& table) {
  if (const Result result =
          readCountedTable(reader, 4, table.syncSamples, [](ByteReader& entry) { return entry.u32(); });
      result != Result::ok) {
    return result;
  }
  // Look-ups search this list, so it must be ascending; writers are not all careful about that,
  // and a repeated or zero sample number says nothing.
  std::sort(table.syncSamples.begin(), table.syncSamples.end());
  table.syncSamples.erase(std::unique(table.syncSamples.begin(), table.syncSamples.end()), table.syncSamples.end());
  if (!table.syncSamples.empty() && table.syncSamples.front() == 0) {
    table.syncSamples.erase(table.syncSamples.begin());
  }
  table.hasSyncTable = true;
  return Result::ok;
}

}  // namespace

Result parseSampleTableAtom(std::span<const uint8_t> payload, SampleTable& table) {
  return forEachChildAtom(payload, [&table](const Atom& atom) -> Result {
    const ByteReader reader(atom.payload);
    switch (atom.type) {
      case fourCC("stsd"): return parseSampleDescriptions(reader, table.descriptions);
      case fourCC("stts"): return parseTimeToSample(reader, table.timeToSample);
      case fourCC("ctts"): return parseCompositionOffsets(reader, table.compositionOffsets);
      case fourCC("stsc"): return parseSampleToChunk(reader, table.sampleToChunk);
      case fourCC("stsz"): return parseSampleSizes(reader, table);
      case fourCC("stz2"): return parseCompactSampleSizes(reader, table);
      case fourCC("stco"): return parseChunkOffsets(reader, false, table.chunkOffsets);
      case fourCC("co64"): return parseChunkOffsets(reader, true, table.chunkOffsets);
      case fourCC("stss"): return parseSyncSamples(reader, table);
      default: return Result::ok;  // 'stps', 'sdtp', 'cslg', 'sgpd', ...: not needed here
    }
  });
}

}  // namespace orva::platform::container
