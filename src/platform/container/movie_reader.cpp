#include "platform/container/movie_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/container/atom_walker.h"
#include "platform/container/fragments.h"
#include "platform/container/movie_atom.h"

namespace orva::platform::container {
namespace {

// Bytes in memory read the way a MovieFile is.
class MemoryBytes {
 public:
  explicit MemoryBytes(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const { return bytes_.size(); }
  bool read(uint64_t offset, std::span<uint8_t> destination) const {
    if (offset > bytes_.size() || destination.size() > bytes_.size() - offset) return false;
    if (!destination.empty()) std::memcpy(destination.data(), bytes_.data() + offset, destination.size());
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
};

// A movie fragment atom holds at least 'tfhd' and 'trun' in a 'traf' (48 bytes): a smaller one
// adds nothing and counts as any other atom.
constexpr uint64_t kSmallestFragment = 48;
// A movie fragment atom larger than this (real ones hold a few kilobytes) ends the fragments.
constexpr uint64_t kLargestFragment = uint64_t(64) << 20;
// Atoms that may come with each fragment beside it ('mdat', 'styp', 'sidx', 'free').
constexpr uint64_t kAtomsPerFragment = 4;

// Walks the top-level atoms, parses the first movie atom and adds the samples of the movie
// fragment atoms after it. Callers check every range against source.size() first, so a failed
// read is an I/O error, not a malformed file.
template <typename Source>
Result readTopLevel(const Source& source, Movie& movie) {
  const uint64_t fileSize = source.size();
  Movie parsed;
  bool found = false;
  uint64_t offset = 0;
  uint64_t count = 0;
  uint64_t fragments = 0;
  bool fragmentsEnded = false;
  std::vector<TrackFragmentDefaults> fragmentDefaults;
  FragmentBudget budget(fileSize);
  std::vector<uint8_t> fragment;
  while (offset < fileSize) {
    // Once the movie is found, whatever follows it cannot take the movie away: bytes that are not
    // atoms after the last atom (seen in 1998 QuickTime files), an atom cut short by a truncated
    // download, or an endless run of tiny atoms all just end the walk. Each movie fragment (at
    // most one per 48 bytes of the file) lets a few more atoms come.
    if (++count > kMaxAtomsPerContainer + kAtomsPerFragment * fragments) break;
    uint8_t head[16];
    const auto headSize = size_t(std::min<uint64_t>(sizeof head, fileSize - offset));
    if (!source.read(offset, std::span<uint8_t>(head, headSize))) return Result::readFailed;
    AtomHeader header;
    if (!decodeAtomHeader(std::span<const uint8_t>(head, headSize), fileSize - offset, AtomPlace::topLevel, header)) {
      break;
    }
    // A second movie atom is ignored, as other readers do: the first one describes the file.
    if (header.type == fourCC("moov") && !found) {
      std::vector<uint8_t> payload(size_t(header.size - header.headerSize));
      if (!source.read(offset + header.headerSize, payload)) return Result::readFailed;
      if (const Result result = parseMovieAtom(payload, parsed); result != Result::ok) return result;
      if (readTrackFragmentDefaults(payload, fragmentDefaults) != Result::ok) fragmentsEnded = true;
      budget.tableBytes += payload.size();
      found = true;
    } else if (header.type == fourCC("moof") && found && !fragmentsEnded && header.size >= kSmallestFragment) {
      // A fragment that cannot be read, or whose samples lie past the end of the file (a
      // recording cut short), ends the fragments; the samples before it stay.
      ++fragments;
      --count;
      if (header.size > kLargestFragment) {
        fragmentsEnded = true;
      } else {
        fragment.resize(size_t(header.size - header.headerSize));
        if (!source.read(offset + header.headerSize, fragment)) return Result::readFailed;
        if (appendMovieFragment(fragment, offset, fragmentDefaults, budget, parsed) != Result::ok)
          fragmentsEnded = true;
      }
    }
    offset += header.size;
  }
  if (!found) return Result::malformed;
  if (fragments > 0) coverFragmentsInMovieDuration(parsed);
  movie = std::move(parsed);
  return Result::ok;
}

template <typename Source>
Result readMovieGuarded(const Source& source, Movie& movie) {
  movie = Movie{};
  try {
    return readTopLevel(source, movie);
  } catch (const std::bad_alloc&) {
    return Result::outOfMemory;
  } catch (const std::length_error&) {
    return Result::outOfMemory;
  }
}

}  // namespace

Result readMovie(const MovieFile& file, Movie& movie) { return readMovieGuarded(file, movie); }

Result readMovie(std::span<const uint8_t> fileBytes, Movie& movie) {
  return readMovieGuarded(MemoryBytes(fileBytes), movie);
}

}  // namespace orva::platform::container
