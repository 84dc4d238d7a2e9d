/*
 * Steps a decoder session through a movie, has ffmpeg decode the same file, and scores one against
 * the other in dB. The reference joins two runs by position: probeFrames gives the times,
 * ffmpegDecode the bytes. worstPicture looks up the reference picture showing at each session
 * picture's time and keeps the lowest score.
 */
#include "decoded_pictures.h"

#include <algorithm>
#include <cmath>

#include "ffprobe.h"

namespace orva::test {

int32_t readAllPictures(ORVA_DecoderSession* s, std::vector<Picture>& pictures, bool keepPixels, int32_t* strideOut,
                        size_t maxPictures) {
  ORVA_VideoFormat format{};
  s->GetVideoFormat(s, &format);
  // Pictures already in the vector count towards the limit.
  while (pictures.size() < maxPictures) {
    const int32_t result = s->NextVideoFrame(s);
    if (result != ORVA_OK) return result;
    Picture picture{s->GetVideoTime(s), {}};
    if (keepPixels) {
      const uint8_t* pixels = nullptr;
      int32_t stride = 0;
      s->GetVideoFrame(s, &pixels, &stride);
      if (strideOut) *strideOut = stride;
      // Rows are copied with their padding and picturePsnr runs straight through the bytes, so
      // comparing with packed rgb24 needs a stride of width * 3.
      picture.rgb.assign(pixels, pixels + size_t(stride) * size_t(format.height));
    }
    pictures.push_back(std::move(picture));
  }
  return ORVA_OK;
}

std::vector<double> ffprobeSampleTimes(const std::string& path) {
  std::vector<double> times;
  for (const auto& packet : probePackets(path, "v:0")) times.push_back(packet.number("pts_time"));
  std::sort(times.begin(), times.end());
  return times;
}

const uint8_t* ReferencePictures::at(double time) const {
  size_t found = 0;
  // With times 0, 0.040 and 0.080, asking for 0.0395 finds index 1, since 0.040 <= 0.0405. A time
  // before the first gives picture 0.
  for (size_t i = 0; i < times.size(); ++i)
    if (times[i] <= time + 0.001) found = i;  // reported times are within a millisecond
  return bytes.data() + found * frameBytes;
}

ReferencePictures ffmpegReferencePictures(const std::string& path, size_t frameBytes) {
  ReferencePictures reference;
  reference.frameBytes = frameBytes;
  for (const auto& frame : probeFrames(path, "v:0")) {
    double t = frame.number("best_effort_timestamp_time");
    if (std::isnan(t)) t = frame.number("pts_time");
    reference.times.push_back(t);
  }
  // passthrough neither repeats nor drops frames, which keeps picture i at times[i].
  reference.bytes = ffmpegDecode(path, "-map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt rgb24");
  return reference;
}

double picturePsnr(const uint8_t* a, const uint8_t* b, size_t bytes) {
  double squared = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const double d = double(a[i]) - double(b[i]);
    squared += d * d;
  }
  if (squared == 0) return 200.0;
  return 10 * std::log10(255.0 * 255.0 * double(bytes) / squared);
}

WorstPicture worstPicture(const std::vector<Picture>& pictures, const ReferencePictures& reference, size_t frameBytes) {
  WorstPicture worst;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const uint8_t* theirs = reference.at(pictures[i].time);
    const double quality = theirs != nullptr ? picturePsnr(pictures[i].rgb.data(), theirs, frameBytes) : 0.0;
    if (quality < worst.psnr) worst = {quality, i};
  }
  return worst;
}

}  // namespace orva::test
