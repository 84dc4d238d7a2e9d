#include "platform/movie/movie_files.h"

#include <map>
#include <mutex>

#include "platform/movie/container_results.h"
#include "platform/runtime/operation.h"

namespace orva::platform {
namespace {

// Open file references of the process. References count up from 1 and wrap within int16,
// skipping those still open.
struct FileTable {
  std::mutex lock;
  std::map<int16_t, std::shared_ptr<const container::MovieFile>> files;
  int16_t last = 0;
};

FileTable& fileTable() {
  static FileTable table;
  return table;
}

}  // namespace

OSErr openMovieFile(const FileSpec* spec, int16_t* fileRef, int8_t permission) {
  if (fileRef) *fileRef = 0;
  if (const OSErr e = enterOperation(kSelOpenMovieFile)) return e;
  if (spec == nullptr || fileRef == nullptr || spec->path.empty())
    return failOperation(kSelOpenMovieFile, err::paramErr);
  if (permission != kPermissionRead && permission != kPermissionReadWrite)
    return failOperation(kSelOpenMovieFile, err::paramErr);
  auto file = std::make_shared<container::MovieFile>();
  if (const OSErr e = toOSErr(file->open(spec->path, permission == kPermissionReadWrite)))
    return failOperation(kSelOpenMovieFile, e);
  FileTable& table = fileTable();
  std::lock_guard guard(table.lock);
  if (table.files.size() >= 32000) return failOperation(kSelOpenMovieFile, err::ioErr);
  do {
    table.last = table.last >= 32767 ? 1 : int16_t(table.last + 1);
  } while (table.files.count(table.last));
  table.files.emplace(table.last, std::move(file));
  *fileRef = table.last;
  return err::noErr;
}

OSErr closeMovieFile(int16_t fileRef) {
  if (const OSErr e = enterOperation(kSelCloseMovieFile)) return e;
  FileTable& table = fileTable();
  std::lock_guard guard(table.lock);
  if (table.files.erase(fileRef) == 0) return failOperation(kSelCloseMovieFile, err::paramErr);
  return err::noErr;
}

std::shared_ptr<const container::MovieFile> movieFileForReference(int16_t fileRef) {
  FileTable& table = fileTable();
  std::lock_guard guard(table.lock);
  const auto it = table.files.find(fileRef);
  return it == table.files.end() ? nullptr : it->second;
}

}  // namespace orva::platform
