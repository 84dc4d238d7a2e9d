// Movie files: opening and closing them by file reference.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/container/movie_reader.h"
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
// Closes the reference; the file stays open for movies made from it until they are disposed of.
OSErr closeMovieFile(int16_t fileRef);

// The open file behind a reference, or null.
std::shared_ptr<const container::MovieFile> movieFileForReference(int16_t fileRef);

}  // namespace orva::platform
