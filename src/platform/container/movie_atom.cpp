/*
 * Descends the atom tree of a movie with one function per container level: each walks its
 * children, hands the payloads it knows to a deeper level or to the header and sample table
 * parsers, and passes over other types. Track data is written straight into the Track being
 * filled, while the Movie is built in a local and handed over at the end. A compressed header
 * takes a detour through inflation and comes back into the same movie parser.
 */
#include "platform/container/movie_atom.h"

#include <vector>

#include "platform/container/atom_walker.h"
#include "platform/container/compressed_movie.h"
#include "platform/container/header_atoms.h"
#include "platform/container/sample_tables.h"

namespace orva::platform::container {
namespace {

// Tells parseMovie whether a 'cmov' may still be inflated: allowed for the atom from the file,
// refused for the one that came out of a 'cmov'.
enum class Compression { allowed, refused };

Result parseMediaInformation(std::span<const uint8_t> payload, Track& track) {
  return forEachChildAtom(payload, [&track](const Atom& atom) -> Result {
    // 'vmhd', 'smhd', 'gmhd', 'dinf' and the data handler's 'hdlr' are not needed here.
    if (atom.type == fourCC("stbl")) return parseSampleTableAtom(atom.payload, track.samples);
    return Result::ok;
  });
}

Result parseMedia(std::span<const uint8_t> payload, Track& track) {
  return forEachChildAtom(payload, [&track](const Atom& atom) -> Result {
    switch (atom.type) {
      case fourCC("mdhd"): return parseMediaHeader(atom.payload, track);
      case fourCC("hdlr"): return parseHandler(atom.payload, track.handlerType);
      case fourCC("minf"): return parseMediaInformation(atom.payload, track);
      default: return Result::ok;
    }
  });
}

// A second 'elst' replaces the entries of the first instead of adding to them, because
// parseEditList assigns the whole list once it has parsed.
Result parseEdits(std::span<const uint8_t> payload, Track& track) {
  return forEachChildAtom(payload, [&track](const Atom& atom) -> Result {
    if (atom.type == fourCC("elst")) return parseEditList(atom.payload, track.edits);
    return Result::ok;
  });
}

Result parseTrack(std::span<const uint8_t> payload, Track& track) {
  return forEachChildAtom(payload, [&track](const Atom& atom) -> Result {
    switch (atom.type) {
      case fourCC("tkhd"): return parseTrackHeader(atom.payload, track);
      case fourCC("edts"): return parseEdits(atom.payload, track);
      case fourCC("mdia"): return parseMedia(atom.payload, track);
      default: return Result::ok;  // 'tref', 'udta', 'load', 'imap', ...
    }
  });
}

Result parseMovie(std::span<const uint8_t> payload, Movie& movie, Compression compression);

// The inflated bytes hold a whole movie atom; its chunk offsets still refer to the outer file.
Result parseCompressedMovie(std::span<const uint8_t> cmovPayload, Movie& movie) {
  std::vector<uint8_t> inflated;
  if (const Result result = inflateCompressedMovie(cmovPayload, inflated); result != Result::ok) return result;
  bool found = false;
  const Result walk = forEachChildAtom(inflated, [&](const Atom& atom) -> Result {
    // The first 'moov' in the inflated bytes counts and later ones are passed over; with none, the
    // result is malformed.
    if (atom.type != fourCC("moov") || found) return Result::ok;
    found = true;
    // A compressed header inside a compressed header is refused, so nesting cannot recurse.
    return parseMovie(atom.payload, movie, Compression::refused);
  });
  if (walk != Result::ok) return walk;
  return found ? Result::ok : Result::malformed;
}

Result parseMovie(std::span<const uint8_t> payload, Movie& movie, Compression compression) {
  // Filled apart from the caller's movie, which is assigned only on success, so a failure part way
  // leaves it unchanged.
  Movie parsed;
  bool haveHeader = false;
  std::span<const uint8_t> compressedHeader;
  bool compressed = false;
  const Result walk = forEachChildAtom(payload, [&](const Atom& atom) -> Result {
    switch (atom.type) {
      case fourCC("mvhd"): haveHeader = true; return parseMovieHeader(atom.payload, parsed);
      case fourCC("trak"): parsed.tracks.emplace_back(); return parseTrack(atom.payload, parsed.tracks.back());
      case fourCC("cmov"):
        // Only remembered here and inflated after the walk, so it makes no difference whether
        // 'cmov' comes before or after its siblings. Whatever 'mvhd' or 'trak' put into parsed is
        // then dropped.
        compressedHeader = atom.payload;
        compressed = true;
        return Result::ok;
      default: return Result::ok;  // 'udta', 'iods', 'meta', 'free', 'wide', 'skip', ...
    }
  });
  if (walk != Result::ok) return walk;
  if (compressed) {
    if (compression == Compression::refused) return Result::malformed;
    return parseCompressedMovie(compressedHeader, movie);
  }
  if (!haveHeader) return Result::malformed;
  movie = std::move(parsed);
  return Result::ok;
}

}  // namespace

Result parseMovieAtom(std::span<const uint8_t> payload, Movie& movie) {
  return parseMovie(payload, movie, Compression::allowed);
}

}  // namespace orva::platform::container
