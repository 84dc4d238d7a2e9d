// Writes movies: the movie atom of a Movie (the reader's model, so that what is written reads back
// as the same model), and a movie file whose media data comes first, in an 'mdat' that grows as
// samples are added, with the movie atom after it.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "platform/container/chunk_layout.h"
#include "platform/container/container_types.h"
#include "platform/container/movie_model.h"
#include "platform/container/posix_file.h"

namespace orva::platform::container {

// The bytes of the movie atom of movie. Result::malformed when the movie cannot be written as a
// movie our reader and others read the same way: a track id of 0 or one used twice, a table the
// reader cannot index (see SampleIndex::build), a description whose bytes do not begin with its own
// entry header or that names a data reference other than the file itself (index 1), an edit of
// negative duration or with a media time below -1, a count or atom past 32 bits.
// Result::outOfMemory when memory runs out.
// Chunk offsets above largestCompactOffset make 'co64' tables (4 GiB - 1 in every file we write;
// tests lower it to see the 64-bit forms on small files).
Result movieAtomBytes(const Movie& movie, std::vector<uint8_t>& out,
                      uint64_t largestCompactOffset = std::numeric_limits<uint32_t>::max());

// Rewrites the movie file at path in place so that its movie atom comes right after the leading
// 'ftyp' atom (or first, without one), for players that read a file as it arrives (a download, a
// stream), and every chunk offset says where its bytes now are. The media data moves on by the
// new movie atom's size, copied from its end back in blocks of a mebibyte, so memory stays
// bounded. A file whose movie atom already comes before its media data is left as it is.
// Result::malformed when the file's last top-level atom is not its one movie atom, or the movie
// does not read back (the file is then untouched); Result::readFailed when a read or write fails
// on the way (the file may then be damaged); Result::outOfMemory; the results of opening it
// otherwise.
Result putMovieAtomFirst(const std::string& path);

// A movie file being written: the media data first, in an 'mdat' that grows as samples are added,
// then the movie atom after it. Writes are positioned (pwrite), so nothing is buffered here.
class MovieFileWriter {
 public:
  MovieFileWriter() = default;
  ~MovieFileWriter();
  MovieFileWriter(const MovieFileWriter&) = delete;
  MovieFileWriter& operator=(const MovieFileWriter&) = delete;

  // Creates path, replacing any file of that name at once, and writes the start of the media
  // data; the file stays locked (flock) against other writers until close. Result::fileMissing
  // when a folder of the path is missing, Result::accessDenied when it cannot be written or
  // another writer holds it, Result::readFailed otherwise (also when path is not a regular file,
  // and when the start cannot be written: the file is then removed). A file this writer had
  // open before is closed first, as by close().
  Result create(const std::string& path);
  // Appends bytes to the media data; offset receives their absolute file offset.
  // Result::readFailed when the write fails or no media data is open (before create, after addMovie).
  Result appendMediaData(std::span<const uint8_t> bytes, uint64_t& offset);
  // Moves the end of the media data on by count bytes without writing them (a hole in a sparse
  // file): for tests of files past 4 GiB. Result::readFailed as for appendMediaData, and when the
  // file system refuses a file of that size.
  Result skipMediaData(uint64_t count, uint64_t& offset);
  // The largest 'mdat' size and chunk offset written in 32 bits (4 GiB - 1 unless lowered: tests
  // set a small value to see the 64-bit forms on a small file).
  void setLargestCompactOffset(uint64_t value) { largestCompact_ = value; }
  // The file offset at which the next media data will go.
  uint64_t mediaDataEnd() const { return mediaEnd_; }
  // Ends the media data (patches its size: a 64-bit size once the 'mdat' passes 4 GiB, in the
  // 8 bytes of the 'wide' atom written before it, as QuickTime files do) and writes the movie atom
  // for movie after it. Chunk offsets beyond 32 bits make 'co64' tables. Results of movieAtomBytes
  // (nothing is written then, and the media data stays open), Result::readFailed when a write
  // fails or no media data is open.
  Result addMovie(const Movie& movie);
  // As addMovie, after laying the media data out again as interleaveChunks plans it for blocks
  // (each track's blocks as added): every track's chunks of about half a second, in the order
  // they play. Bytes that move back are held in a temporary file beside the movie meanwhile, so
  // memory stays bounded whatever the movie's size. The results of interleaveChunks, then those of
  // addMovie.
  Result addInterleavedMovie(Movie movie, const std::vector<std::vector<AddedBlock>>& blocks);
  // Closes the file. Without a movie added, the file ends with its media data and the 'mdat' size
  // is still patched, so the file holds well-formed atoms. Also called by the destructor; idempotent.
  // Result::readFailed when the last writes or close(2) fail.
  Result close();

 private:
  Result patchMediaDataSize();
  Result moveChunks(const std::vector<ChunkMove>& moves);

  enum class State { closed, writingMedia, movieWritten };
  FileDescriptor file_;
  std::string directory_;  // of the file: temporary files go there
  State state_ = State::closed;
  uint64_t mediaEnd_ = 0;  // end of the media data, a file offset
  uint64_t largestCompact_ = std::numeric_limits<uint32_t>::max();
};

}  // namespace orva::platform::container
