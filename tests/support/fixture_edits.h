// A fixture movie with the edit list of one track written anew: for edit lists that no tool
// writes (several leading empty edits, a media rate other than 1), on pictures and sound that
// ffmpeg made. The movie atom must follow the media data, so that no chunk offset moves.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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

// Edits made in place, so that no size or offset moves; each answers empty when the file does not
// have the shape. The track is the first of the given handler.
// The bytes of the samples (0-based, decode order) changed by change: damaged pictures.
std::vector<uint8_t> withSamplesChanged(const std::vector<uint8_t>& file, platform::FourCC handler,
                                        const std::vector<uint32_t>& samples,
                                        const std::function<void(std::span<uint8_t>)>& change);
// The offset in file of the track's sample table atom of the given type ('ctts', 'stss', ...).
std::optional<size_t> sampleTableAtom(const std::vector<uint8_t>& file, platform::FourCC handler,
                                      platform::FourCC type);

// An x264 track made to look as phones and screen recorders write H.264: its sequence header
// without the bitstream-restriction fields (their flag cleared; the fields after it stay as
// trailing bits, which readers pass over) and picture order counts that grow by one per picture
// (x264's grow by two: each slice header's count is halved in place). Progressive streams with
// picture order count type 0 and no scaling matrices only.
std::vector<uint8_t> withoutStatedReorderDepth(const std::vector<uint8_t>& file);

}  // namespace orva::test
