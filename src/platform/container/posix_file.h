// What the movie file reader and writer share over POSIX I/O: the owner of a file descriptor, and
// the result for the errno of a failed open(2).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/container/container_types.h"

namespace orva::platform::container {

inline Result resultOfOpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return Result::fileMissing;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return Result::accessDenied;
    default: return Result::readFailed;
  }
}

// Owns one file descriptor and closes it when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      close();
      descriptor_ = other.descriptor_;
      other.descriptor_ = -1;
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return descriptor_; }
  bool valid() const { return descriptor_ >= 0; }
  // False when close(2) reports an error (for a file being written, data may then be lost). The
  // descriptor is released either way: retrying a failed close(2) is not safe on Linux.
  bool close() {
    if (descriptor_ < 0) return true;
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return ::close(descriptor) == 0 || errno == EINTR;
  }

 private:
  int descriptor_ = -1;
};

}  // namespace orva::platform::container
