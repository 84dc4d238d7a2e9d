/*
 * Keeps a command's output apart from its target until commit. open gives a stream, on a temporary
 * file beside the target or, for standard output, on an unnamed one; reserve leaves just a named
 * file for another writer. commit tells these cases apart by stream_ and path_, and temporary_
 * names the file that is still to be moved or removed.
 */
#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orva::tool {

// A commit that worked leaves both members empty, so nothing happens here after it.
OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!temporary_.empty()) std::remove(temporary_.c_str());
}

// A hidden name in the target's folder, so that the rename stays on one file system.
int OutputFile::makeTemporary(const std::string& path, const std::string& suffix, std::string& error) {
  // The path "out/a.wav" splits into "out/" and "a.wav" and gives the pattern
  // "out/.a.wav.partial-XXXXXX"; without a slash the file lands in the current folder.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = folder + "." + base + ".partial-XXXXXX" + suffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemps fills in the six X in place, so it needs a writable buffer, and the suffix length (4
  // for ".mov") to find them.
  const int descriptor = mkstemps(name.data(), int(suffix.size()));
  if (descriptor < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return -1;
  }
  temporary_ = name.data();
  // mkstemps makes the file readable by its owner only; the result gets the usual permissions.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so the old one is put back at once; with 022 the file
  // gets 0644.
  umask(mask);
  fchmod(descriptor, 0666 & ~mask);
  return descriptor;
}

bool OutputFile::reserve(const std::string& path, const std::string& suffix, std::string& error) {
  path_ = path;
  const int descriptor = makeTemporary(path, suffix, error);
  if (descriptor < 0) return false;
  ::close(descriptor);
  return true;
}

bool OutputFile::open(const std::string& path, std::string& error) {
  path_ = path;
  if (toStandardOutput()) {
    stream_ = std::tmpfile();
    if (stream_ == nullptr) error = std::string("cannot make a temporary file: ") + std::strerror(errno);
    return stream_ != nullptr;
  }
  const int descriptor = makeTemporary(path, "", error);
  if (descriptor < 0) return false;
  stream_ = fdopen(descriptor, "w+b");
  if (stream_ == nullptr) {
    ::close(descriptor);
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string& error) {
  if (stream_ == nullptr) {
    // Without a stream there is either a reserved file to move or nothing to commit, as after an
    // earlier commit that worked.
    if (temporary_.empty()) return false;
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
      error = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    }
    temporary_.clear();
    return true;
  }
  if (toStandardOutput()) {
    // The writer left the position where it stopped; the copy has to start at the first byte.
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
  const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  // A full disk may show only at the flush or the close, so the rename is tried after both
  // succeeded. On failure temporary_ keeps its name and the destructor removes the file.
  if (!written || !closed || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace orva::tool
