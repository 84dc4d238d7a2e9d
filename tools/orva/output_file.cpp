/*
 * Bytes written through stream() collect in a temporary file until commit() publishes them, by
 * renaming or by copying to standard output as path_ decides. A non-empty temporary_ means a file
 * is still to be removed, so the destructor also cleans up after a failed commit().
 */
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orva::tool {

OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool OutputFile::open(const std::string& path, std::string& error) {
  path_ = path;
  if (toStandardOutput()) {
    stream_ = std::tmpfile();
    if (stream_ == nullptr) error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return stream_ != nullptr;
  }
  // The temporary name extends the target's own path, keeping both in one directory, because
  // rename() cannot cross file systems.
  std::string pattern = path + ".partial-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int descriptor = mkstemp(name.data());
  if (descriptor < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  temporary_ = name.data();
  // mkstemp makes the file readable by its owner only; the result gets the usual permissions.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so the old value goes back at once; 022 then gives
  // 0644.
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  stream_ = fdopen(descriptor, "w+b");
  if (stream_ == nullptr) {
    ::close(descriptor);
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string& error) {
  if (stream_ == nullptr) return false;
  if (toStandardOutput()) {
    std::rewind(stream_);
    char buffer[1 << 16];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream_)) > 0) {
      if (std::fwrite(buffer, 1, got, stdout) != got) {
        error = "cannot write to standard output";
        return false;
      }
    }
    std::fflush(stdout);
    std::fclose(stream_);
    stream_ = nullptr;
    return true;
  }
  // Buffered data may fail to reach the disk only at flush or close, so both results are checked
  // before the old target is replaced.
  const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!written || !closed || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace orva::tool
