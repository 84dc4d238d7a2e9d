// A small valid movie that the crafted cases of the container tests start from and then break in
// one place each: one video track of 10 samples in 3 chunks, with sync samples and an edit.
#pragma once

#include <cstdint>
#include <vector>

#include "crafted_movie.h"

namespace orva::test {

constexpr uint32_t kBaselineSamples = 10;
constexpr uint32_t kBaselineDelta = 20;           // media time units per sample
constexpr uint32_t kBaselineSamplesPerChunk = 4;  // chunks of 4, 4 and 2 samples

// Sample i is 100 + i bytes long and filled with the byte i.
std::vector<uint8_t> baselineMediaData();
CraftedMovie baselineMovie();
// The movie in a whole file: 'ftyp', 'mdat' with the baseline media data, then the movie.
std::vector<uint8_t> fileOf(const CraftedMovie& movie);

}  // namespace orva::test
