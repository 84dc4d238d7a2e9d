// Parser of a sample table atom ('stbl') into the run-length tables of a SampleTable. Every
// table's entry count is checked against the bytes its atom holds before anything is allocated,
// so the tables can never be larger than the file that describes them.
#pragma once

#include <cstdint>
#include <span>

#include "platform/container/container_types.h"
#include "platform/container/movie_model.h"

namespace orva::platform::container {

// payload: the bytes after the 'stbl' header. Result::malformed when a table atom is malformed
// (a count larger than its atom, an unknown stz2 field size, a description shorter than its
// header). Tables that are missing stay empty; whether they agree with each other is for
// SampleIndex::build to judge.
Result parseSampleTableAtom(std::span<const uint8_t> payload, SampleTable& table);

}  // namespace orva::platform::container
