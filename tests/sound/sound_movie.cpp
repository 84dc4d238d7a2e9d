/*
 * Walks the nested atoms of a movie held in memory down to the sample tables of a sound track,
 * then uses those tables to cut the sound bytes out of the file. Loading comes first and copies
 * the table values into the track, so the track does not depend on the buffers that were parsed.
 * Cutting needs that track together with the same file bytes, because chunk offsets count from the
 * start of the file. The atom lists in between are only views, valid while the bytes under them
 * live.
 */
#include "sound_movie.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <span>

namespace orva::test {
namespace {

uint32_t big32(const uint8_t* p) {
  // The casts matter: a byte of 0x80 or more shifted left by 24 would overflow int.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t big64(const uint8_t* p) { return (uint64_t(big32(p)) << 32) | big32(p + 4); }

struct Atom {
  uint32_t type = 0;
  // A view into the parsed buffer without the atom's header; it owns nothing.
  std::span<const uint8_t> payload;
};

// The atoms of a list; stops at anything malformed.
std::vector<Atom> children(std::span<const uint8_t> bytes) {
  std::vector<Atom> atoms;
  while (bytes.size() >= 8) {
    uint64_t size = big32(bytes.data());
    size_t header = 8;
    // Size 1 means the real size is a 64-bit field after the type, which makes the header 16
    // bytes; size 0 means the atom runs to the end of the list.
    if (size == 1) {
      if (bytes.size() < 16) break;
      size = big64(bytes.data() + 8);
      header = 16;
    } else if (size == 0) {
      size = bytes.size();
    }
    // A size below the header's would make the payload length wrap around, and one past the end
    // would leave the buffer. Atoms found before the bad one are kept. A good size of 20 gives a
    // payload of 12 bytes.
    if (size < header || size > bytes.size()) break;
    atoms.push_back({big32(bytes.data() + 4), bytes.subspan(header, size - header)});
    bytes = bytes.subspan(size);
  }
  return atoms;
}

// Returns the first match as a pointer into atoms, so callers keep the list in a named variable as
// long as they use the result.
const Atom* find(const std::vector<Atom>& atoms, const char (&type)[5]) {
  const uint32_t code = platform::fourCC(type);
  for (const Atom& atom : atoms)
    if (atom.type == code) return &atom;
  return nullptr;
}

bool readSampleTable(std::span<const uint8_t> stbl, SoundTrack& track) {
  const auto atoms = children(stbl);
  const Atom* stsd = find(atoms, "stsd");
  const Atom* stsz = find(atoms, "stsz");
  const Atom* stsc = find(atoms, "stsc");
  const Atom* stco = find(atoms, "stco");
  const Atom* co64 = find(atoms, "co64");
  if (!stsd || !stsz || !stsc || (!stco && !co64)) return false;
  // 8 bytes of version, flags and entry count, then at least the size and format of the first
  // entry.
  if (stsd->payload.size() < 16) return false;
  const uint32_t entrySize = big32(stsd->payload.data() + 8);
  if (entrySize > stsd->payload.size() - 8) return false;
  // The copy starts at the entry's own size field, so offsets in it count from there.
  track.entry.assign(stsd->payload.begin() + 8, stsd->payload.begin() + 8 + entrySize);

  if (const Atom* stts = find(atoms, "stts"); stts && stts->payload.size() >= 8) {
    const uint32_t runs = big32(stts->payload.data() + 4);
    // Also limited by the payload, so a table cut short is read as far as it goes.
    for (uint32_t i = 0; i < runs && 8 + 8 * size_t(i) + 8 <= stts->payload.size(); ++i) {
      const uint8_t* p = stts->payload.data() + 8 + 8 * i;
      // Empty runs do not count. A run of 50 samples with delta 1024 clears the flag: a sample is
      // then a packet, not a frame.
      if (big32(p) != 0 && big32(p + 4) != 1) track.samplesAreFrames = false;
    }
  }
  if (stsz->payload.size() < 12) return false;
  track.constantSampleSize = big32(stsz->payload.data() + 4);
  track.sampleCount = big32(stsz->payload.data() + 8);
  // A non-zero constant size applies to all samples, and sampleSizes stays empty.
  if (track.constantSampleSize == 0) {
    // Dividing the space instead of multiplying the count avoids overflow with a huge count; the
    // tables below are checked the same way.
    if ((stsz->payload.size() - 12) / 4 < track.sampleCount) return false;
    for (uint32_t i = 0; i < track.sampleCount; ++i)
      track.sampleSizes.push_back(big32(stsz->payload.data() + 12 + 4 * i));
  }
  if (stsc->payload.size() < 8) return false;
  const uint32_t runs = big32(stsc->payload.data() + 4);
  if ((stsc->payload.size() - 8) / 12 < runs) return false;
  for (uint32_t i = 0; i < runs; ++i) {
    const uint8_t* p = stsc->payload.data() + 8 + 12 * i;
    // The third field of the 12-byte record, the description index, is left out.
    track.chunkRuns.push_back({big32(p), big32(p + 4)});
  }
  const Atom* offsets = stco ? stco : co64;
  const size_t width = stco ? 4 : 8;
  if (offsets->payload.size() < 8) return false;
  const uint32_t chunks = big32(offsets->payload.data() + 4);
  if ((offsets->payload.size() - 8) / width < chunks) return false;
  for (uint32_t i = 0; i < chunks; ++i) {
    const uint8_t* p = offsets->payload.data() + 8 + width * i;
    track.chunkOffsets.push_back(stco ? big32(p) : big64(p));
  }
  return true;
}

bool findSoundTrack(std::span<const uint8_t> moov, SoundTrack& track) {
  for (const Atom& trak : children(moov)) {
    if (trak.type != platform::fourCC("trak")) continue;
    const auto trakAtoms = children(trak.payload);
    const Atom* mdia = find(trakAtoms, "mdia");
    if (!mdia) continue;
    const auto mdiaAtoms = children(mdia->payload);
    const Atom* hdlr = find(mdiaAtoms, "hdlr");
    const Atom* minf = find(mdiaAtoms, "minf");
    // The handler type sits at offset 8, after version and flags and the component type.
    if (!hdlr || !minf || hdlr->payload.size() < 12 || big32(hdlr->payload.data() + 8) != platform::fourCC("soun"))
      continue;
    const auto minfAtoms = children(minf->payload);
    const Atom* stbl = find(minfAtoms, "stbl");
    if (stbl && readSampleTable(stbl->payload, track)) return true;
  }
  return false;
}

}  // namespace

bool loadSoundTrack(const std::string& path, SoundTrack& track, std::vector<uint8_t>& fileBytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  fileBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const Atom* moov = nullptr;
  const auto top = children(fileBytes);
  moov = find(top, "moov");
  if (!moov) return false;
  const auto moovAtoms = children(moov->payload);
  if (const Atom* cmov = find(moovAtoms, "cmov")) {
    // A compressed movie header: dcom 'zlib', cmvd = inflated size + deflated moov.
    const auto cmovAtoms = children(cmov->payload);
    const Atom* cmvd = find(cmovAtoms, "cmvd");
    if (!cmvd || cmvd->payload.size() < 4) return false;
    // In and out: the room in the buffer on entry, the number of bytes written on return.
    uLongf size = big32(cmvd->payload.data());
    std::vector<uint8_t> inflated(size);
    if (uncompress(inflated.data(), &size, cmvd->payload.data() + 4, uLong(cmvd->payload.size() - 4)) != Z_OK)
      return false;
    inflated.resize(size);
    // inflated and inner live until the return below, which is long enough because the tables are
    // copied into track.
    const auto inner = children(inflated);
    const Atom* innerMoov = find(inner, "moov");
    return innerMoov && findSoundTrack(innerMoov->payload, track);
  }
  return findSoundTrack(moov->payload, track);
}

bool soundBlocks(const SoundTrack& track, const std::vector<uint8_t>& fileBytes,
                 const platform::formats::SoundPacketGeometry& geometry, std::vector<SoundBlock>& blocks) {
  blocks.clear();
  // Decides for the whole track whether a chunk's length is the sum of its table sizes or is
  // computed from its number of frames.
  const bool tableGivesBytes =
      platform::formats::sizeTableGivesBytes(geometry, track.constantSampleSize, track.samplesAreFrames);
  uint32_t sample = 0;
  for (size_t chunk = 0; chunk < track.chunkOffsets.size() && sample < track.sampleCount; ++chunk) {
    // The last run that starts at or before this chunk applies; run numbers are 1-based. With runs
    // {1, 3} and {4, 2}, index 2 is chunk 3 and gets 3 samples, index 3 is chunk 4 and gets 2.
    uint32_t perChunk = 0;
    for (const auto& run : track.chunkRuns)
      if (run.firstChunk <= chunk + 1) perChunk = run.samplesPerChunk;
    // The final chunk may hold fewer samples than its run says.
    perChunk = std::min(perChunk, track.sampleCount - sample);
    SoundBlock block;
    uint64_t bytes = 0;
    if (tableGivesBytes) {
      for (uint32_t i = 0; i < perChunk; ++i) {
        const uint32_t size = track.constantSampleSize ? track.constantSampleSize : track.sampleSizes[sample + i];
        block.packetSizes.push_back(size);
        bytes += size;
      }
    } else {
      // packetSizes stays empty here, which tells the feeder that there is no size table.
      bytes = platform::formats::bytesForFrames(geometry, perChunk);
    }
    const uint64_t offset = track.chunkOffsets[chunk];
    // Comparing with the space left after offset avoids the wrap that offset + bytes could have.
    // On failure the blocks cut so far remain in the list.
    if (offset > fileBytes.size() || bytes > fileBytes.size() - offset) return false;
    block.bytes.assign(fileBytes.begin() + ptrdiff_t(offset), fileBytes.begin() + ptrdiff_t(offset + bytes));
    blocks.push_back(std::move(block));
    sample += perChunk;
  }
  return !blocks.empty();
}

}  // namespace orva::test
