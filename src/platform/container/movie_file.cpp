#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/container/movie_reader.h"
#include "platform/container/posix_file.h"

namespace orva::platform::container {

MovieFile::~MovieFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Result MovieFile::open(const std::string& path, bool writable) {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  size_ = 0;
  // Only a regular file has a size to bound every read by. Anything else is refused before it is
  // opened: opening a FIFO for reading waits for a writer that may never come. O_NONBLOCK covers
  // a path swapped for one between the check and the open; reads of a regular file ignore it.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return resultOfOpenError(errno);
  if (!S_ISREG(status.st_mode)) return Result::readFailed;
  const int descriptor = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) return resultOfOpenError(errno);
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return Result::readFailed;
  }
  descriptor_ = descriptor;
  size_ = uint64_t(status.st_size);
  return Result::ok;
}

bool MovieFile::read(uint64_t offset, std::span<uint8_t> destination) const {
  if (descriptor_ < 0 || offset > size_ || destination.size() > size_ - offset) return false;
  size_t done = 0;
  while (done < destination.size()) {
    const ssize_t got =
        ::pread(descriptor_, destination.data() + done, destination.size() - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // an error, or the file shrank under us
    done += size_t(got);
  }
  return true;
}

}  // namespace orva::platform::container
