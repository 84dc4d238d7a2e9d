/*
 * Keeps one process-wide table, guarded by a mutex, from small integer references to movie files.
 * An entry holds either a reader, put there when a file is opened, or a writer, handed in by the
 * code that creates movies. Lookups return shared pointers, so a caller can go on using a file
 * after its entry is erased. Opening a file and closing a writer happen outside the lock, so slow
 * file work does not hold up other threads.
 */
#include "platform/movie/movie_files.h"

#include <map>
#include <mutex>

#include "platform/movie/container_results.h"
#include "platform/runtime/operation.h"

namespace orva::platform {
namespace {

// Open file references of the process. References count up from 1 and wrap within int16,
// skipping those still open.
struct OpenFile {
  std::shared_ptr<const container::MovieFile> reading;
  std::shared_ptr<container::MovieFileWriter> writing;
};

struct FileTable {
  std::mutex lock;
  std::map<int16_t, OpenFile> files;
  int16_t last = 0;

  // A free reference, or 0 when there is none; under the lock.
  int16_t nextReference() {
    // The cap lies below the 32767 possible references, so the loop below must come to a free one.
    if (files.size() >= 32000) return 0;
    do {
      // 32767 is followed by 1, which keeps 0 free to mean no reference.
      last = last >= 32767 ? 1 : int16_t(last + 1);
    } while (files.count(last));
    return last;
  }
};

FileTable& fileTable() {
  static FileTable table;
  return table;
}

}  // namespace

OSErr openMovieFile(const FileSpec* spec, int16_t* fileRef, int8_t permission) {
  if (fileRef) *fileRef = 0;
  if (const OSErr e = operationRefusal(kSelOpenMovieFile)) return e;
  if (spec == nullptr || fileRef == nullptr || spec->path.empty())
    return failOperation(kSelOpenMovieFile, err::paramErr);
  if (permission != kPermissionRead && permission != kPermissionReadWrite)
    return failOperation(kSelOpenMovieFile, err::paramErr);
  auto file = std::make_shared<container::MovieFile>();
  if (const OSErr e = toOSErr(file->open(spec->path, permission == kPermissionReadWrite)))
    return failOperation(kSelOpenMovieFile, e);
  FileTable& table = fileTable();
  std::lock_guard guard(table.lock);
  const int16_t reference = table.nextReference();
  if (reference == 0) return failOperation(kSelOpenMovieFile, err::ioErr);
  table.files.emplace(reference, OpenFile{std::move(file), nullptr});
  *fileRef = reference;
  return err::noErr;
}

OSErr closeMovieFile(int16_t fileRef) {
  if (const OSErr e = operationRefusal(kSelCloseMovieFile)) return e;
  std::shared_ptr<container::MovieFileWriter> writer;
  {
    FileTable& table = fileTable();
    std::lock_guard guard(table.lock);
    const auto it = table.files.find(fileRef);
    if (it == table.files.end()) return failOperation(kSelCloseMovieFile, err::paramErr);
    // Taken out of the entry so that the writer outlives the erase and can be closed once the lock
    // is released.
    writer = std::move(it->second.writing);
    table.files.erase(it);
  }
  if (writer != nullptr) {
    // The entry is already gone here, so a failed close is reported but cannot be repeated through
    // the reference.
    if (const OSErr e = toOSErr(writer->close())) return failOperation(kSelCloseMovieFile, e);
  }
  return err::noErr;
}

std::shared_ptr<const container::MovieFile> movieFileForReference(int16_t fileRef) {
  FileTable& table = fileTable();
  std::lock_guard guard(table.lock);
  const auto it = table.files.find(fileRef);
  // A reference to a file being written also gives null, because its entry has no reader.
  return it == table.files.end() ? nullptr : it->second.reading;
}

OSErr referMovieFileWriter(std::shared_ptr<container::MovieFileWriter> writer, int16_t* fileRef) {
  FileTable& table = fileTable();
  std::lock_guard guard(table.lock);
  const int16_t reference = table.nextReference();
  // The error is returned without being recorded; the calling operation records it under its own
  // selector.
  if (reference == 0) return err::ioErr;
  table.files.emplace(reference, OpenFile{nullptr, std::move(writer)});
  *fileRef = reference;
  return err::noErr;
}

std::shared_ptr<container::MovieFileWriter> movieFileWriterForReference(int16_t fileRef) {
  FileTable& table = fileTable();
  std::lock_guard guard(table.lock);
  const auto it = table.files.find(fileRef);
  return it == table.files.end() ? nullptr : it->second.writing;
}

}  // namespace orva::platform
