// Writes small movies from a description in the reader's own terms (a movie, its tracks and their
// sample tables), so a test states only what its case is about and can leave any atom out or
// break one field. The atom layout follows the QuickTime file format; every field is commented in
// crafted_movie.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "atom_builder.h"
#include "platform/container/movie_model.h"
#include "platform/runtime/types.h"

namespace orva::test {

struct CraftedTrack {
  uint32_t trackId = 1;
  uint32_t trackFlags = 0x000001;  // 'tkhd' flags: 1 = enabled
  uint8_t trackHeaderVersion = 0;
  int32_t width = 0;  // 16.16
  int32_t height = 0;
  platform::FourCC handlerType = platform::fourCC("vide");
  uint8_t mediaHeaderVersion = 0;
  uint32_t mediaTimeScale = 600;
  uint64_t mediaDuration = 0;
  std::vector<platform::container::Edit> edits;  // an 'edts'/'elst' when not empty
  uint8_t editListVersion = 0;
  // Descriptions are written byte-exact; one whose bytes are empty becomes a 16-byte entry of its
  // format. 'ctts' is written when there are offsets, 'stss' when hasSyncTable.
  platform::container::SampleTable samples;
  uint8_t compactSizeBits = 0;                 // 0: 'stsz'; 4, 8 or 16: 'stz2' with that field size
  bool wideChunkOffsets = false;               // 'co64' instead of 'stco'
  std::vector<platform::FourCC> omitted;       // atoms of these types are left out
  std::vector<uint8_t> extraTrackAtoms;        // appended at the end of the 'trak'
  std::vector<uint8_t> extraSampleTableAtoms;  // appended at the end of the 'stbl'
};

struct CraftedMovie {
  uint8_t headerVersion = 0;  // 'mvhd' version
  uint32_t timeScale = 600;
  uint64_t duration = 0;
  std::vector<CraftedTrack> tracks;
  std::vector<uint8_t> extraAtoms;  // appended at the end of the 'moov'
};

// Appends a whole 'moov' atom.
void appendMovieAtom(AtomBuilder& builder, const CraftedMovie& movie);
std::vector<uint8_t> movieAtom(const CraftedMovie& movie);

// A whole file: an 'ftyp', an 'mdat' holding mediaData, then the movie atom. Chunk offsets of
// samples in mediaData begin at kCraftedMediaDataOffset.
constexpr uint64_t kCraftedMediaDataOffset = 20 + 8;
std::vector<uint8_t> movieFile(std::span<const uint8_t> movieAtomBytes, std::span<const uint8_t> mediaData = {});

// A 'moov' that holds only a compressed movie header: 'cmov' with 'dcom' = method and 'cmvd' =
// statedSize, then compressed (zlib data or anything a test wants to try).
std::vector<uint8_t> compressedMovieAtom(const char (&method)[5], uint32_t statedSize,
                                         std::span<const uint8_t> compressed);
// zlib's compression of bytes, as QuickTime writes into 'cmvd'.
std::vector<uint8_t> zlibCompress(std::span<const uint8_t> bytes);

}  // namespace orva::test
