// A fixture movie with the edit list of one track written anew: for edit lists that no tool
// writes (several leading empty edits, a media rate other than 1), on pictures and sound that
// ffmpeg made. The movie atom must follow the media data, so that no chunk offset moves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/container/movie_model.h"
#include "platform/runtime/types.h"

namespace orva::test {

// The file's bytes with the edit list of its first track of the given handler ('vide', 'soun')
// replaced by edits (a version 0 'elst'); the movie's duration grows to the new track's end when
// that lies later. Empty when the file does not have that shape.
std::vector<uint8_t> withEditList(const std::vector<uint8_t>& file, platform::FourCC handler,
                                  const std::vector<platform::container::Edit>& edits);
// The same for a fixture movie by name, written into dir as name; its path, or empty.
std::string editedFixture(const std::string& fixture, platform::FourCC handler,
                          const std::vector<platform::container::Edit>& edits, const std::string& dir,
                          const std::string& name);
// The file's bytes with the time-to-sample table of its first track of the given handler
// replaced by runs (sample count, duration); nothing else changes. Empty when the file does not
// have that shape.
std::vector<uint8_t> withSampleDurations(const std::vector<uint8_t>& file, platform::FourCC handler,
                                         const std::vector<platform::container::TimeToSampleRun>& runs);

}  // namespace orva::test
