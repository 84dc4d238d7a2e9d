// Reads the movie of a QuickTime movie file: walks the top-level atoms, finds the movie atom
// (inflating a compressed movie header), and parses it into a Movie. Every size, offset and count
// is checked against the file and against its atom before anything is allocated or read.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/container/container_types.h"
#include "platform/container/movie_model.h"

namespace orva::platform::container {

// A file opened for reading, read through bounded positioned reads.
class MovieFile {
 public:
  MovieFile() = default;
  ~MovieFile();
  MovieFile(const MovieFile&) = delete;
  MovieFile& operator=(const MovieFile&) = delete;

  // writable asks for read and write access. Result::fileMissing, Result::accessDenied or Result::readFailed.
  Result open(const std::string& path, bool writable);
  uint64_t size() const { return size_; }
  // Reads exactly destination.size() bytes at offset; false (nothing promised about destination)
  // when the range is not inside the file or the read fails.
  bool read(uint64_t offset, std::span<uint8_t> destination) const;

 private:
  int descriptor_ = -1;
  uint64_t size_ = 0;
};

// 0 and the movie, or Result::malformed (no movie atom, or a malformed one), Result::readFailed.
Result readMovie(const MovieFile& file, Movie& movie);
// The same over bytes in memory (tests and fuzzing): sample offsets then refer to these bytes.
Result readMovie(std::span<const uint8_t> fileBytes, Movie& movie);

}  // namespace orva::platform::container
