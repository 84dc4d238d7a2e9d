#include "platform/container/movie_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <set>
#include <stdexcept>
#include <string_view>

#include "platform/container/atom_walker.h"
#include "platform/container/atom_writer.h"
#include "platform/container/movie_reader.h"
#include "platform/container/sample_index.h"
#include "platform/container/sample_table_builder.h"

namespace orva::platform::container {
namespace {

constexpr uint32_t kLargest32 = std::numeric_limits<uint32_t>::max();
constexpr Fixed kFixedOne = 0x00010000;
constexpr uint16_t kVolumeOne = 0x0100;  // 8.8

// 'tkhd' flags (QuickTime file format, "Track header atoms").
constexpr uint32_t kTrackEnabled = 0x1;
constexpr uint32_t kTrackInMovie = 0x2;
constexpr uint32_t kTrackInPreview = 0x4;

// 'vmhd' and 'gmin': transfer mode "dither copy" and its neutral colour, as QuickTime writes them.
constexpr uint16_t kGraphicsModeDitherCopy = 0x0040;
constexpr uint16_t kOpColour = 0x8000;

// The identity matrix of 'mvhd'; a track's matrix comes from the model.
constexpr int32_t kIdentityMatrix[9] = {kFixedOne, 0, 0, 0, kFixedOne, 0, 0, 0, 0x40000000};

// The file starts with 'ftyp', then 'wide', then the 'mdat' header.
//
// 'ftyp' ('qt  '): later QuickTime files carry one (QuickTime 7-era files have 'qt  ' as their
// major and only compatible brand), and so do FFmpeg's; files of 1998 to 2000 have none. Readers built on ISO/IEC
// 14496-12 (browsers, MP4 libraries, file-type sniffers) identify a file by its first atom and may refuse one without
// it, while readers of the older files skip top-level atoms they do not know, so writing it costs them nothing.
constexpr uint64_t kFileTypeSize = 8 + 4 + 4 + 4;  // header, major brand, minor version, one brand
// 'wide' is a free atom of just a header: the room that turns the 'mdat' header into a 64-bit
// one when the media data passes 4 GiB, so the media never moves.
constexpr uint64_t kWideOffset = kFileTypeSize;
constexpr uint64_t kMediaHeaderOffset = kWideOffset + 8;
constexpr uint64_t kMediaDataStart = kMediaHeaderOffset + 8;
constexpr uint64_t kLargestFileOffset = uint64_t(std::numeric_limits<off_t>::max());

// 'mdhd' language: unspecified, the QuickTime form of 'und' (below 0x400 a value is a Macintosh
// language code, and 0 would claim English).
constexpr uint16_t kLanguageUnspecified = 0x7FFF;

// The names written in handler atoms: Pascal strings that readers show, never parse.
constexpr char kVideoHandlerName[] = "Video Media Handler";
constexpr char kSoundHandlerName[] = "Sound Media Handler";
constexpr char kOtherHandlerName[] = "Media Handler";
constexpr char kDataHandlerName[] = "Alias Data Handler";

bool fits32(uint64_t value) { return value <= kLargest32; }

// A table's entry count as its atom stores it.
template <typename Entries>
bool countOf(const Entries& entries, uint32_t& count) {
  if (!fits32(entries.size())) return false;
  count = uint32_t(entries.size());
  return true;
}

// Version 0 holds times in 32 bits, version 1 in 64; the smaller one is written when it fits.
uint8_t versionFor(uint64_t value) { return fits32(value) ? 0 : 1; }

void versioned(AtomWriter& w, uint8_t version, uint64_t value) {
  if (version == 1) {
    w.u64(value);
  } else {
    w.u32(uint32_t(value));
  }
}

void pascalString(AtomWriter& w, const char* text) {
  const std::string_view view(text);
  w.u8(uint8_t(view.size()));
  w.bytes(std::span(reinterpret_cast<const uint8_t*>(view.data()), view.size()));
}

void matrix(AtomWriter& w, const int32_t (&elements)[9]) {
  for (int32_t element : elements) w.s32(element);
}

// The track's length in movie time: what its edits add up to, or without edits its media
// duration in movie time (rounded up, so the last sample is not cut off).
bool trackDuration(const Track& track, uint32_t movieTimeScale, uint64_t& duration) {
  duration = 0;
  if (!track.edits.empty()) {
    for (const Edit& edit : track.edits) {
      if (uint64_t(edit.segmentDuration) > std::numeric_limits<uint64_t>::max() - duration) return false;
      duration += uint64_t(edit.segmentDuration);
    }
    return true;
  }
  if (track.mediaTimeScale == 0) return true;
  const unsigned __int128 scaled =
      (static_cast<unsigned __int128>(track.mediaDuration) * movieTimeScale + track.mediaTimeScale - 1) /
      track.mediaTimeScale;
  if (scaled > std::numeric_limits<uint64_t>::max()) return false;
  duration = uint64_t(scaled);
  return true;
}

// True when the description's bytes begin with its own entry header and it names the file itself.
bool describesItself(const SampleDescription& description) {
  return descriptionHeaderAgrees(description) && description.dataReferenceIndex == 1;
}

Result checkTrack(const Track& track) {
  if (track.trackId == 0) return Result::malformed;
  for (const Edit& edit : track.edits) {
    if (edit.segmentDuration < 0 || edit.mediaTime < -1) return Result::malformed;
  }
  const SampleTable& table = track.samples;
  for (const SampleDescription& description : table.descriptions) {
    if (!describesItself(description)) return Result::malformed;
  }
  // A constant size with a list beside it would not read back as it was.
  if (table.constantSampleSize != 0 && !table.sampleSizes.empty()) return Result::malformed;
  // What we write, our reader must be able to index.
  if (!SampleIndex::build(table)) return Result::malformed;
  return Result::ok;
}

void writeMovieHeader(AtomWriter& w, const Movie& movie, uint32_t nextTrackId) {
  const uint8_t version = versionFor(std::max({movie.duration, movie.creationTime, movie.modificationTime}));
  w.begin(fourCC("mvhd")).versionAndFlags(version, 0);
  versioned(w, version, movie.creationTime);      // creation time, seconds since 1904
  versioned(w, version, movie.modificationTime);  // modification time
  w.u32(movie.timeScale);                         // time scale
  versioned(w, version, movie.duration);          // duration
  w.fixed(kFixedOne)                              // preferred rate 1.0
      .u16(kVolumeOne)                            // preferred volume 1.0
      .zeros(10);                                 // reserved
  matrix(w, kIdentityMatrix);
  w.zeros(6 * 4)         // preview time and duration, poster time, selection time and duration, current time
      .u32(nextTrackId)  // next track id
      .end();
}

Result writeTrackHeader(AtomWriter& w, const Movie& movie, const Track& track) {
  uint64_t duration = 0;
  if (!trackDuration(track, movie.timeScale, duration)) return Result::malformed;
  const uint8_t version = versionFor(std::max({duration, movie.creationTime, movie.modificationTime}));
  const uint32_t flags = track.enabled ? kTrackEnabled | kTrackInMovie | kTrackInPreview : 0;
  w.begin(fourCC("tkhd")).versionAndFlags(version, flags);
  versioned(w, version, movie.creationTime);      // creation time, the movie's
  versioned(w, version, movie.modificationTime);  // modification time
  w.u32(track.trackId)                            // track id
      .u32(0);                                    // reserved
  versioned(w, version, duration);                // duration, movie time
  w.zeros(8)                                      // reserved
      .u16(0)                                     // layer
      .u16(0)                                     // alternate group
      .s16(track.volume)                          // volume, 8.8
      .u16(0);                                    // reserved
  matrix(w, track.matrix);
  w.fixed(track.width)      // width, 16.16
      .fixed(track.height)  // height, 16.16
      .end();
  return Result::ok;
}

Result writeEdits(AtomWriter& w, const Track& track) {
  uint32_t count = 0;
  if (!countOf(track.edits, count)) return Result::malformed;
  uint8_t version = 0;
  for (const Edit& edit : track.edits) {
    if (!fits32(uint64_t(edit.segmentDuration)) || edit.mediaTime > std::numeric_limits<int32_t>::max()) version = 1;
  }
  w.begin(fourCC("edts")).begin(fourCC("elst")).versionAndFlags(version, 0).u32(count);  // entry count
  for (const Edit& edit : track.edits) {
    versioned(w, version, uint64_t(edit.segmentDuration));  // segment duration, movie time
    if (version == 1) {
      w.s64(edit.mediaTime);  // media time (-1: empty edit)
    } else {
      w.s32(int32_t(edit.mediaTime));
    }
    w.fixed(edit.mediaRate);  // media rate, 16.16
  }
  w.end().end();
  return Result::ok;
}

void writeMediaHeader(AtomWriter& w, const Movie& movie, const Track& track) {
  const uint8_t version = versionFor(std::max({track.mediaDuration, movie.creationTime, movie.modificationTime}));
  w.begin(fourCC("mdhd")).versionAndFlags(version, 0);
  versioned(w, version, movie.creationTime);      // creation time, the movie's
  versioned(w, version, movie.modificationTime);  // modification time
  w.u32(track.mediaTimeScale);                    // time scale
  versioned(w, version, track.mediaDuration);     // duration
  w.u16(kLanguageUnspecified)                     // language
      .u16(0)                                     // quality
      .end();
}

void writeHandler(AtomWriter& w, FourCC componentType, FourCC componentSubtype, const char* name) {
  w.begin(fourCC("hdlr"))
      .versionAndFlags(0, 0)
      .fourCC(componentType)     // component type
      .fourCC(componentSubtype)  // component subtype
      .u32(0)                    // component manufacturer
      .u32(0)                    // component flags
      .u32(0);                   // component flags mask
  pascalString(w, name);         // component name
  w.end();
}

void writeMediaInformationHeader(AtomWriter& w, FourCC handlerType) {
  switch (handlerType) {
    case fourCC("vide"):
      w.begin(fourCC("vmhd"))
          .versionAndFlags(0, 1)         // flags 1: no lean ahead, set by every writer
          .u16(kGraphicsModeDitherCopy)  // graphics mode
          .u16(kOpColour)
          .u16(kOpColour)
          .u16(kOpColour)  // opcolor red, green, blue
          .end();
      return;
    case fourCC("soun"):
      w.begin(fourCC("smhd"))
          .versionAndFlags(0, 0)
          .u16(0)  // balance, 8.8: centre
          .u16(0)  // reserved
          .end();
      return;
    default:
      // Other media ('hint', 'text', ...) have the base media information header.
      w.begin(fourCC("gmhd"))
          .begin(fourCC("gmin"))
          .versionAndFlags(0, 0)
          .u16(kGraphicsModeDitherCopy)  // graphics mode
          .u16(kOpColour)
          .u16(kOpColour)
          .u16(kOpColour)  // opcolor red, green, blue
          .u16(0)          // balance
          .u16(0)          // reserved
          .end()
          .end();
      return;
  }
}

Result writeSampleTable(AtomWriter& w, const SampleTable& table, uint64_t largestCompactOffset) {
  uint32_t descriptions = 0, times = 0, offsets = 0, syncs = 0, chunkRuns = 0, sizes = 0, chunks = 0;
  if (!countOf(table.descriptions, descriptions) || !countOf(table.timeToSample, times) ||
      !countOf(table.compositionOffsets, offsets) || !countOf(table.syncSamples, syncs) ||
      !countOf(table.sampleToChunk, chunkRuns) || !countOf(table.sampleSizes, sizes) ||
      !countOf(table.chunkOffsets, chunks)) {
    return Result::malformed;
  }
  w.begin(fourCC("stbl"));

  w.begin(fourCC("stsd")).versionAndFlags(0, 0).u32(descriptions);                             // entry count
  for (const SampleDescription& description : table.descriptions) w.bytes(description.bytes);  // the entries as stored
  w.end();

  w.begin(fourCC("stts")).versionAndFlags(0, 0).u32(times);                                           // entry count
  for (const TimeToSampleRun& run : table.timeToSample) w.u32(run.sampleCount).u32(run.sampleDelta);  // count, duration
  w.end();

  if (!table.compositionOffsets.empty()) {
    // Version 1 makes negative offsets signed by the letter of ISO/IEC 14496-12 8.6.1.3.
    const bool negative = std::any_of(table.compositionOffsets.begin(), table.compositionOffsets.end(),
                                      [](const CompositionOffsetRun& run) { return run.offset < 0; });
    w.begin(fourCC("ctts")).versionAndFlags(negative ? 1 : 0, 0).u32(offsets);  // entry count
    for (const CompositionOffsetRun& run : table.compositionOffsets)
      w.u32(run.sampleCount).s32(run.offset);  // count, offset
    w.end();
  }

  if (table.hasSyncTable) {
    w.begin(fourCC("stss")).versionAndFlags(0, 0).u32(syncs);  // entry count
    for (uint32_t sample : table.syncSamples) w.u32(sample);   // sample number, 1-based
    w.end();
  }

  w.begin(fourCC("stsc")).versionAndFlags(0, 0).u32(chunkRuns);  // entry count
  for (const SampleToChunkRun& run : table.sampleToChunk) {
    w.u32(run.firstChunk)            // first chunk, 1-based
        .u32(run.samplesPerChunk)    // samples per chunk
        .u32(run.descriptionIndex);  // sample description index, 1-based
  }
  w.end();

  w.begin(fourCC("stsz"))
      .versionAndFlags(0, 0)
      .u32(table.constantSampleSize)  // sample size (0: a table follows)
      .u32(table.sampleCount);        // sample count
  for (uint32_t size : table.sampleSizes) w.u32(size);
  w.end();

  const bool wide = std::any_of(table.chunkOffsets.begin(), table.chunkOffsets.end(),
                                [largestCompactOffset](uint64_t offset) { return offset > largestCompactOffset; });
  w.begin(fourCC(wide ? "co64" : "stco")).versionAndFlags(0, 0).u32(chunks);  // entry count
  for (uint64_t offset : table.chunkOffsets) {
    if (wide) {
      w.u64(offset);
    } else {
      w.u32(uint32_t(offset));
    }
  }
  w.end();

  w.end();  // stbl
  return Result::ok;
}

Result writeMedia(AtomWriter& w, const Movie& movie, const Track& track, uint64_t largestCompactOffset) {
  w.begin(fourCC("mdia"));
  writeMediaHeader(w, movie, track);
  const char* name = track.handlerType == fourCC("vide")   ? kVideoHandlerName
                     : track.handlerType == fourCC("soun") ? kSoundHandlerName
                                                           : kOtherHandlerName;
  writeHandler(w, fourCC("mhlr"), track.handlerType, name);
  w.begin(fourCC("minf"));
  writeMediaInformationHeader(w, track.handlerType);
  writeHandler(w, fourCC("dhlr"), fourCC("alis"), kDataHandlerName);
  w.begin(fourCC("dinf"))
      .begin(fourCC("dref"))
      .versionAndFlags(0, 0)
      .u32(1)  // entry count
      .u32(12)
      .fourCC(fourCC("alis"))
      .versionAndFlags(0, 1)  // size, type, flags 1: the data is in this file
      .end()
      .end();
  if (const Result result = writeSampleTable(w, track.samples, largestCompactOffset); result != Result::ok)
    return result;
  w.end().end();  // minf, mdia
  return Result::ok;
}

Result writeMovieAtom(AtomWriter& w, const Movie& movie, uint64_t largestCompactOffset) {
  std::set<uint32_t> trackIds;
  for (const Track& track : movie.tracks) {
    if (const Result result = checkTrack(track); result != Result::ok) return result;
    if (!trackIds.insert(track.trackId).second) return Result::malformed;
  }
  // ISO/IEC 14496-12 8.2.2.3: all ones when the highest id is all ones (a reader then searches).
  const uint32_t highest = trackIds.empty() ? 0 : *trackIds.rbegin();
  const uint32_t nextTrackId = highest == kLargest32 ? kLargest32 : highest + 1;

  w.begin(fourCC("moov"));
  writeMovieHeader(w, movie, nextTrackId);
  for (const Track& track : movie.tracks) {
    w.begin(fourCC("trak"));
    if (const Result result = writeTrackHeader(w, movie, track); result != Result::ok) return result;
    if (!track.edits.empty()) {
      if (const Result result = writeEdits(w, track); result != Result::ok) return result;
    }
    if (const Result result = writeMedia(w, movie, track, largestCompactOffset); result != Result::ok) return result;
    w.end();
  }
  w.end();
  return Result::ok;
}

// Reads (pread) or writes (pwrite) all of bytes at offset, going on after short transfers and
// interruptions; false on a failure or, reading, an early end.
template <typename Transfer, typename Byte>
bool transferAt(Transfer transfer, int descriptor, uint64_t offset, std::span<Byte> bytes) {
  if (offset > kLargestFileOffset || bytes.size() > kLargestFileOffset - offset) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t moved = transfer(descriptor, bytes.data() + done, bytes.size() - done, off_t(offset + done));
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    done += size_t(moved);
  }
  return true;
}

bool writeAt(int descriptor, uint64_t offset, std::span<const uint8_t> bytes) {
  return transferAt(::pwrite, descriptor, offset, bytes);
}

bool readAt(int descriptor, uint64_t offset, std::span<uint8_t> bytes) {
  return transferAt(::pread, descriptor, offset, bytes);
}

// An unnamed file in directory, gone when closed: O_TMPFILE where the file system has it, else a
// named one removed at once.
FileDescriptor temporaryFileIn(const std::string& directory) {
  const std::string place = directory.empty() ? "." : directory;
#ifdef O_TMPFILE
  const int unnamed = ::open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return FileDescriptor(unnamed);
#endif
  std::string name = place + "/.orva-chunks-XXXXXX";
  const int named = ::mkstemp(name.data());
  if (named < 0) return FileDescriptor();
  ::unlink(name.c_str());
  return FileDescriptor(named);
}

constexpr size_t kMoveBlockBytes = size_t(1) << 20;

void putBigEndian(uint8_t* at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) at[i] = uint8_t(value >> (8 * (width - 1 - i)));
}

}  // namespace

Result movieAtomBytes(const Movie& movie, std::vector<uint8_t>& out, uint64_t largestCompactOffset) {
  out.clear();
  try {
    AtomWriter writer;
    if (const Result result = writeMovieAtom(writer, movie, largestCompactOffset); result != Result::ok) return result;
    return writer.take(out);
  } catch (const std::bad_alloc&) {
    return Result::outOfMemory;
  } catch (const std::length_error&) {
    return Result::outOfMemory;
  }
}

namespace {

Result moveMovieAtomFirst(const std::string& path) {
  MovieFile reader;
  if (const Result result = reader.open(path, false); result != Result::ok) return result;
  Movie movie;
  if (const Result result = readMovie(reader, movie); result != Result::ok) return result;
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (descriptor < 0) return resultOfOpenError(errno);
  FileDescriptor file(descriptor);
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return Result::readFailed;
  const auto fileSize = uint64_t(status.st_size);

  struct TopLevel {
    FourCC type;
    uint64_t offset, size;
  };
  std::vector<TopLevel> atoms;
  for (uint64_t at = 0; at < fileSize;) {
    uint8_t head[16] = {};
    const size_t n = size_t(std::min<uint64_t>(sizeof head, fileSize - at));
    AtomHeader header;
    if (atoms.size() >= kMaxAtomsPerContainer || !readAt(file.get(), at, std::span(head, n)) ||
        !decodeAtomHeader(std::span<const uint8_t>(head, n), fileSize - at, AtomPlace::topLevel, header))
      return Result::malformed;
    atoms.push_back({header.type, at, header.size});
    at += header.size;
  }
  const auto firstOf = [&atoms](FourCC type) {
    return std::find_if(atoms.begin(), atoms.end(), [type](const TopLevel& atom) { return atom.type == type; });
  };
  const auto movieAtom = firstOf(fourCC("moov"));
  const auto mediaData = firstOf(fourCC("mdat"));
  if (movieAtom == atoms.end()) return Result::malformed;
  if (mediaData == atoms.end() || movieAtom < mediaData) return Result::ok;  // nothing to move past
  if (movieAtom + 1 != atoms.end()) return Result::malformed;
  const uint64_t start = atoms.front().type == fourCC("ftyp") ? atoms.front().size : 0;
  const uint64_t moved = movieAtom->offset - start;

  // The chunk offsets move on by the new atom's size, which may grow with them (past 4 GiB a
  // table takes 64-bit offsets): a few rounds settle it.
  std::vector<uint8_t> bytes;
  uint64_t shift = movieAtom->size;
  for (int round = 0;; ++round) {
    if (round == 4) return Result::malformed;
    Movie shifted = movie;
    for (Track& track : shifted.tracks) {
      for (uint64_t& offset : track.samples.chunkOffsets) {
        if (offset < start || offset > movieAtom->offset) return Result::malformed;
        offset += shift;
      }
    }
    if (const Result result = movieAtomBytes(shifted, bytes); result != Result::ok) return result;
    if (bytes.size() == shift) break;
    shift = bytes.size();
  }
  std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(kMoveBlockBytes, std::max<uint64_t>(moved, 1))));
  for (uint64_t left = moved; left > 0;) {
    const size_t n = size_t(std::min<uint64_t>(buffer.size(), left));
    left -= n;
    if (!readAt(file.get(), start + left, std::span(buffer.data(), n)) ||
        !writeAt(file.get(), start + shift + left, std::span<const uint8_t>(buffer.data(), n)))
      return Result::readFailed;
  }
  if (!writeAt(file.get(), start, bytes)) return Result::readFailed;
  if (::ftruncate(file.get(), off_t(start + shift + moved)) != 0) return Result::readFailed;
  return file.close() ? Result::ok : Result::readFailed;
}

}  // namespace

Result putMovieAtomFirst(const std::string& path) {
  try {
    return moveMovieAtomFirst(path);
  } catch (const std::bad_alloc&) {
    return Result::outOfMemory;
  } catch (const std::length_error&) {
    return Result::outOfMemory;
  }
}

MovieFileWriter::~MovieFileWriter() { close(); }

Result MovieFileWriter::create(const std::string& path) {
  close();
  // Only a regular file is written. Anything else at the path is refused before it is opened:
  // opening a FIFO for writing waits for a reader that may never come. O_NONBLOCK covers a path
  // swapped for one between the check and the open; writes to a regular file ignore it. Read as
  // well: the chunks are laid out again when the movie is added.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) return Result::readFailed;
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (descriptor < 0) return resultOfOpenError(errno);
  FileDescriptor file(descriptor);
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return Result::readFailed;
  // One writer a file: a file another writer (of this process or another) has open stays as it
  // is. The lock goes with the descriptor, at close. A file system that keeps no such locks
  // (ENOLCK, EOPNOTSUPP) is written without one.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return Result::accessDenied;

  uint8_t start[kMediaDataStart] = {};
  putBigEndian(start, kFileTypeSize, 4);
  putBigEndian(start + 4, fourCC("ftyp"), 4);
  putBigEndian(start + 8, fourCC("qt  "), 4);   // major brand
  putBigEndian(start + 12, 0, 4);               // minor version: informative only
  putBigEndian(start + 16, fourCC("qt  "), 4);  // compatible brand
  putBigEndian(start + kWideOffset, 8, 4);
  putBigEndian(start + kWideOffset + 4, fourCC("wide"), 4);
  // An empty 'mdat' until its size is patched, so even an unfinished file is made of atoms.
  putBigEndian(start + kMediaHeaderOffset, 8, 4);
  putBigEndian(start + kMediaHeaderOffset + 4, fourCC("mdat"), 4);
  if (::ftruncate(file.get(), 0) != 0 || !writeAt(file.get(), 0, start)) {
    // A file that cannot take its first atoms (a full disk) is not left behind empty.
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && named.st_dev == status.st_dev && named.st_ino == status.st_ino)
      ::unlink(path.c_str());
    return Result::readFailed;
  }

  file_ = std::move(file);
  const size_t slash = path.rfind('/');
  directory_ = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
  state_ = State::writingMedia;
  mediaEnd_ = kMediaDataStart;
  return Result::ok;
}

Result MovieFileWriter::appendMediaData(std::span<const uint8_t> bytes, uint64_t& offset) {
  if (state_ != State::writingMedia) return Result::readFailed;
  if (!writeAt(file_.get(), mediaEnd_, bytes)) return Result::readFailed;
  offset = mediaEnd_;
  mediaEnd_ += bytes.size();  // writeAt checked that the end is a valid file offset
  return Result::ok;
}

Result MovieFileWriter::skipMediaData(uint64_t count, uint64_t& offset) {
  if (state_ != State::writingMedia) return Result::readFailed;
  if (count > kLargestFileOffset - mediaEnd_) return Result::readFailed;
  // Extending the file now makes the hole at once, so a file system that cannot hold a file this
  // large says so here rather than at the next write.
  if (::ftruncate(file_.get(), off_t(mediaEnd_ + count)) != 0) return Result::readFailed;
  offset = mediaEnd_;
  mediaEnd_ += count;
  return Result::ok;
}

Result MovieFileWriter::patchMediaDataSize() {
  uint8_t header[16];
  const uint64_t compactSize = mediaEnd_ - kMediaHeaderOffset;
  if (compactSize <= largestCompact_) {
    putBigEndian(header, compactSize, 4);
    putBigEndian(header + 4, fourCC("mdat"), 4);
    return writeAt(file_.get(), kMediaHeaderOffset, std::span(header, 8)) ? Result::ok : Result::readFailed;
  }
  // The 'mdat' takes over the 'wide' atom before it, for the 64-bit size.
  putBigEndian(header, 1, 4);  // size 1: a 64-bit size follows the type
  putBigEndian(header + 4, fourCC("mdat"), 4);
  putBigEndian(header + 8, mediaEnd_ - kWideOffset, 8);
  return writeAt(file_.get(), kWideOffset, header) ? Result::ok : Result::readFailed;
}

Result MovieFileWriter::addMovie(const Movie& movie) {
  if (state_ != State::writingMedia) return Result::readFailed;
  std::vector<uint8_t> movieAtom;
  if (const Result result = movieAtomBytes(movie, movieAtom, largestCompact_); result != Result::ok) return result;
  if (!writeAt(file_.get(), mediaEnd_, movieAtom)) return Result::readFailed;
  // A movie atom left by an earlier try that failed part way may run on past this one.
  if (::ftruncate(file_.get(), off_t(mediaEnd_ + movieAtom.size())) != 0) return Result::readFailed;
  if (const Result result = patchMediaDataSize(); result != Result::ok) return result;
  state_ = State::movieWritten;
  return Result::ok;
}

// Chunks that move towards the start of the file wait in a temporary file; those that move towards
// its end go from the last one back, each copied from its end back, so that nothing is overwritten
// before it is read (a chunk only moves on by what comes before it in the new order, and the
// chunks before it in the file keep ending at or before its old place).
Result MovieFileWriter::moveChunks(const std::vector<ChunkMove>& moves) {
  std::vector<const ChunkMove*> back, on;
  for (const ChunkMove& move : moves) {
    if (move.to < move.from) back.push_back(&move);
    if (move.to > move.from) on.push_back(&move);
  }
  if (back.empty() && on.empty()) return Result::ok;
  std::vector<uint8_t> buffer(kMoveBlockBytes);
  // Copies bytes front to back between two files (or two places of one that do not overlap).
  const auto copy = [&buffer](int from, uint64_t fromOffset, int to, uint64_t toOffset, uint64_t bytes) {
    for (uint64_t done = 0; done < bytes;) {
      const size_t n = size_t(std::min<uint64_t>(kMoveBlockBytes, bytes - done));
      if (!readAt(from, fromOffset + done, std::span(buffer.data(), n)) ||
          !writeAt(to, toOffset + done, std::span<const uint8_t>(buffer.data(), n)))
        return false;
      done += n;
    }
    return true;
  };
  FileDescriptor held;
  if (!back.empty()) {
    held = temporaryFileIn(directory_);
    if (!held.valid()) return Result::readFailed;
  }
  uint64_t heldBytes = 0;
  for (const ChunkMove* move : back) {
    if (!copy(file_.get(), move->from, held.get(), heldBytes, move->bytes)) return Result::readFailed;
    heldBytes += move->bytes;
  }
  std::sort(on.begin(), on.end(), [](const ChunkMove* a, const ChunkMove* b) { return a->from > b->from; });
  for (const ChunkMove* move : on) {
    // From the chunk's end back: its new place may overlap its old one further on.
    for (uint64_t left = move->bytes; left > 0;) {
      const size_t n = size_t(std::min<uint64_t>(kMoveBlockBytes, left));
      left -= n;
      if (!readAt(file_.get(), move->from + left, std::span(buffer.data(), n)) ||
          !writeAt(file_.get(), move->to + left, std::span<const uint8_t>(buffer.data(), n)))
        return Result::readFailed;
    }
  }
  uint64_t heldAt = 0;
  for (const ChunkMove* move : back) {
    if (!copy(held.get(), heldAt, file_.get(), move->to, move->bytes)) return Result::readFailed;
    heldAt += move->bytes;
  }
  return Result::ok;
}

Result MovieFileWriter::addInterleavedMovie(Movie movie, const std::vector<std::vector<AddedBlock>>& blocks) {
  if (state_ != State::writingMedia) return Result::readFailed;
  std::vector<ChunkMove> moves;
  if (const Result result = interleaveChunks(movie, blocks, kMediaDataStart, moves); result != Result::ok)
    return result;
  uint64_t end = kMediaDataStart;
  for (const ChunkMove& move : moves) {
    // Every chunk must lie within the media data written, and so must its new place.
    if (move.from < kMediaDataStart || move.bytes > mediaEnd_ - std::min(mediaEnd_, move.from) ||
        move.from + move.bytes > mediaEnd_)
      return Result::malformed;
    end = std::max(end, move.to + move.bytes);
  }
  if (end > mediaEnd_) return Result::malformed;
  // The movie atom is checked before anything moves, so that a refused movie leaves the file as it was.
  std::vector<uint8_t> check;
  if (const Result result = movieAtomBytes(movie, check, largestCompact_); result != Result::ok) return result;
  try {
    if (const Result result = moveChunks(moves); result != Result::ok) return result;
  } catch (const std::bad_alloc&) {
    return Result::outOfMemory;
  }
  mediaEnd_ = end;
  return addMovie(movie);
}

Result MovieFileWriter::close() {
  if (state_ == State::closed) return Result::ok;
  Result result = Result::ok;
  if (state_ == State::writingMedia) {
    // Without a movie the file ends with its media data (dropping what a failed addMovie left).
    result = patchMediaDataSize();
    if (::ftruncate(file_.get(), off_t(mediaEnd_)) != 0 && result == Result::ok) result = Result::readFailed;
  }
  if (!file_.close() && result == Result::ok) result = Result::readFailed;
  state_ = State::closed;
  return result;
}

}  // namespace orva::platform::container
