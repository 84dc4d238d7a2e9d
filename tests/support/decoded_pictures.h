// A movie's pictures through a decoder session, and ffmpeg's own decode of the same file with
// its frame times, for tables that compare the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orva.h"

namespace orva::test {

struct Picture {
  double time;
  std::vector<uint8_t> rgb;
};

// Steps through every picture, at most maxPictures of them; keeps their times, and their bytes
// when keepPixels. Answers the code that stopped the stepping (-3 at the end, 0 at the limit).
int32_t readAllPictures(ORVA_DecoderSession* s, std::vector<Picture>& pictures, bool keepPixels, int32_t* strideOut,
                        size_t maxPictures = SIZE_MAX);

// Presentation times of the video stream's packets, in presentation order: one per sample.
std::vector<double> ffprobeSampleTimes(const std::string& path);

// ffmpeg's decoded pictures (rgb24, every frame once) with their times. A codec may make no
// picture of a sample that changes nothing (Animation does so); such a sample shows the picture
// before it.
struct ReferencePictures {
  std::vector<double> times;
  std::vector<uint8_t> bytes;
  size_t frameBytes = 0;
  const uint8_t* at(double time) const;
};
ReferencePictures ffmpegReferencePictures(const std::string& path, size_t frameBytes);

// Peak signal-to-noise ratio in dB over bytes bytes; 200 when equal.
double picturePsnr(const uint8_t* a, const uint8_t* b, size_t bytes);

// The lowest picturePsnr of our pictures against ffmpeg's picture at each one's time (0 for a
// picture ffmpeg has none at), and which picture that was.
struct WorstPicture {
  double psnr = 200;
  size_t index = 0;
};
WorstPicture worstPicture(const std::vector<Picture>& pictures, const ReferencePictures& reference, size_t frameBytes);

}  // namespace orva::test
