// Movie files: opening and closing them by file reference, for reading or for writing.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/container/movie_reader.h"
#include "platform/container/movie_writer.h"
#include "platform/runtime/file_specs.h"
#include "platform/runtime/types.h"

namespace orva::platform {

constexpr Selector kSelOpenMovieFile = 0x00020192;
constexpr Selector kSelCloseMovieFile = 0x000200D5;

constexpr int8_t kPermissionRead = 1;
constexpr int8_t kPermissionReadWrite = 3;

// Opens the file spec names with the given permission and stores a non-zero reference in
// *fileRef. err::fileNotFound, err::permissionErr, err::ioErr, err::paramErr.
OSErr openMovieFile(const FileSpec* spec, int16_t* fileRef, int8_t permission);
// Closes the reference; a file open for reading stays open for movies made from it until they are
// disposed of, a file being written is closed (what was written stays).
OSErr closeMovieFile(int16_t fileRef);

// The file open for reading behind a reference, or null.
std::shared_ptr<const container::MovieFile> movieFileForReference(int16_t fileRef);
// Gives a file being written a reference (movie_writing.cpp). err::ioErr when none is free.
OSErr referMovieFileWriter(std::shared_ptr<container::MovieFileWriter> writer, int16_t* fileRef);
// The file being written behind a reference, or null.
std::shared_ptr<container::MovieFileWriter> movieFileWriterForReference(int16_t fileRef);

}  // namespace orva::platform
