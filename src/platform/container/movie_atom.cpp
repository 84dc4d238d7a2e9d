#include "platform/container/movie_atom.h"

#include <vector>

#include "platform/container/atom_walker.h"
#include "platform/container/compressed_movie.h"
#include "platform/container/header_atoms.h"
#include "platform/container/sample_tables.h"

namespace orva::platform::container {
namespace {

enum class Compression { allowed, refused };

OSErr parseMediaInformation(std::span<const uint8_t> payload, Track& track) {
  return forEachChildAtom(payload, [&track](const Atom& atom) -> OSErr {
    // 'vmhd', 'smhd', 'gmhd', 'dinf' and the data handler's 'hdlr' are not needed here.
    if (atom.type == fourCC("stbl")) return parseSampleTableAtom(atom.payload, track.samples);
    return err::noErr;
  });
}

OSErr parseMedia(std::span<const uint8_t> payload, Track& track) {
  return forEachChildAtom(payload, [&track](const Atom& atom) -> OSErr {
    switch (atom.type) {
      case fourCC("mdhd"): return parseMediaHeader(atom.payload, track);
      case fourCC("hdlr"): return parseHandler(atom.payload, track.handlerType);
      case fourCC("minf"): return parseMediaInformation(atom.payload, track);
      default: return err::noErr;
    }
  });
}

OSErr parseEdits(std::span<const uint8_t> payload, Track& track) {
  return forEachChildAtom(payload, [&track](const Atom& atom) -> OSErr {
    if (atom.type == fourCC("elst")) return parseEditList(atom.payload, track.edits);
    return err::noErr;
  });
}

OSErr parseTrack(std::span<const uint8_t> payload, Track& track) {
  return forEachChildAtom(payload, [&track](const Atom& atom) -> OSErr {
    switch (atom.type) {
      case fourCC("tkhd"): return parseTrackHeader(atom.payload, track);
      case fourCC("edts"): return parseEdits(atom.payload, track);
      case fourCC("mdia"): return parseMedia(atom.payload, track);
      default: return err::noErr;  // 'tref', 'udta', 'load', 'imap', ...
    }
  });
}

OSErr parseMovie(std::span<const uint8_t> payload, Movie& movie, Compression compression);

// The inflated bytes hold a whole movie atom; its chunk offsets still refer to the outer file.
OSErr parseCompressedMovie(std::span<const uint8_t> cmovPayload, Movie& movie) {
  std::vector<uint8_t> inflated;
  if (const OSErr result = inflateCompressedMovie(cmovPayload, inflated)) return result;
  bool found = false;
  const OSErr walk = forEachChildAtom(inflated, [&](const Atom& atom) -> OSErr {
    if (atom.type != fourCC("moov") || found) return err::noErr;
    found = true;
    // A compressed header inside a compressed header is refused, so nesting cannot recurse.
    return parseMovie(atom.payload, movie, Compression::refused);
  });
  if (walk) return walk;
  return found ? err::noErr : err::invalidMovie;
}

OSErr parseMovie(std::span<const uint8_t> payload, Movie& movie, Compression compression) {
  Movie parsed;
  bool haveHeader = false;
  std::span<const uint8_t> compressedHeader;
  bool compressed = false;
  const OSErr walk = forEachChildAtom(payload, [&](const Atom& atom) -> OSErr {
    switch (atom.type) {
      case fourCC("mvhd"):
        haveHeader = true;
        return parseMovieHeader(atom.payload, parsed);
      case fourCC("trak"):
        parsed.tracks.emplace_back();
        return parseTrack(atom.payload, parsed.tracks.back());
      case fourCC("cmov"):
        compressedHeader = atom.payload;
        compressed = true;
        return err::noErr;
      default:
        return err::noErr;  // 'udta', 'iods', 'meta', 'free', 'wide', 'skip', ...
    }
  });
  if (walk) return walk;
  if (compressed) {
    if (compression == Compression::refused) return err::invalidMovie;
    return parseCompressedMovie(compressedHeader, movie);
  }
  if (!haveHeader) return err::invalidMovie;
  movie = std::move(parsed);
  return err::noErr;
}

}  // namespace

OSErr parseMovieAtom(std::span<const uint8_t> payload, Movie& movie) {
  return parseMovie(payload, movie, Compression::allowed);
}

}  // namespace orva::platform::container
