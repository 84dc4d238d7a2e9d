#include "convert_sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orva::tool {

double medianFrameDuration(ORVA_DecoderSession* s) {
  std::vector<double> times;
  while (times.size() < 121 && s->NextVideoFrame(s) == ORVA_OK) times.push_back(s->GetVideoTime(s));
  if (times.size() < 2) return 0;
  std::vector<double> durations;
  for (size_t i = 1; i < times.size(); ++i)
    if (times[i] > times[i - 1]) durations.push_back(times[i] - times[i - 1]);
  if (durations.empty()) return 0;
  std::nth_element(durations.begin(), durations.begin() + std::ptrdiff_t(durations.size() / 2), durations.end());
  return durations[durations.size() / 2];
}

FrameFeeder::FrameFeeder(ORVA_DecoderSession* decoder, int32_t sourceWidth, int32_t sourceHeight, int32_t width,
                         int32_t height, double frameRate, double videoEnd)
    : decoder_(decoder), sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), width_(width), height_(height),
      frameRate_(frameRate), videoEnd_(videoEnd), columnOf_(size_t(width)), rowOf_(size_t(height)) {
  // Padding by a pixel or two keeps the picture's own pixels; any other change of size scales.
  const bool pads = width >= sourceWidth && width - sourceWidth <= 1 && height >= sourceHeight && height - sourceHeight <= 1;
  for (int32_t x = 0; x < width; ++x)
    columnOf_[size_t(x)] = pads ? std::min(x, sourceWidth - 1) : int32_t(int64_t(x) * sourceWidth / width);
  for (int32_t y = 0; y < height; ++y)
    rowOf_[size_t(y)] = pads ? std::min(y, sourceHeight - 1) : int32_t(int64_t(y) * sourceHeight / height);
}

// Moves the decoder to the last picture that shows at time; false once there is none at all.
bool FrameFeeder::advanceTo(double time) {
  for (;;) {
    if (!pendingValid_ && !decoderEnded_) {
      if (decoder_->NextVideoFrame(decoder_) == ORVA_OK) {
        pendingTime_ = decoder_->GetVideoTime(decoder_);
        pendingValid_ = true;
      } else {
        decoderEnded_ = true;
      }
    }
    // The first picture shows from the start, whenever its time.
    if (pendingValid_ && (!havePicture_ || pendingTime_ <= time + 1e-9)) {
      havePicture_ = true;
      pendingValid_ = false;
      continue;
    }
    return havePicture_;
  }
}

bool FrameFeeder::fill(uint8_t* frame, int32_t stride) {
  const double time = double(given_) / frameRate_;
  if (time >= videoEnd_ - 1e-9 && given_ > 0) return false;
  if (!advanceTo(time)) return false;
  const uint8_t* pixels = nullptr;
  int32_t sourceStride = 0;
  decoder_->GetVideoFrame(decoder_, &pixels, &sourceStride);
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* from = pixels + size_t(rowOf_[size_t(y)]) * size_t(sourceStride);
    uint8_t* to = frame + size_t(y) * size_t(stride);
    if (width_ == sourceWidth_) {
      std::memcpy(to, from, size_t(width_) * 3);
      continue;
    }
    for (int32_t x = 0; x < width_; ++x) std::memcpy(to + size_t(x) * 3, from + size_t(columnOf_[size_t(x)]) * 3, 3);
  }
  ++given_;
  return true;
}

int32_t SoundFeeder::fill(void* buffer, int32_t capacity) {
  if (chunkUsed_ >= chunkBytes_) {
    chunkBytes_ = chunkUsed_ = 0;
    if (endResult_ != ORVA_OK) return 0;
    for (;;) {
      const int32_t read = decoder_->ReadAudio(decoder_);
      if (read != ORVA_OK) {
        endResult_ = read;
        return 0;
      }
      decoder_->GetAudioData(decoder_, &chunk_, &chunkBytes_);
      if (chunkBytes_ > 0) break;
    }
  }
  int32_t count = std::min(capacity, chunkBytes_ - chunkUsed_);
  if (count > frameBytes_) count -= count % frameBytes_;
  std::memcpy(buffer, chunk_ + chunkUsed_, size_t(count));
  chunkUsed_ += count;
  given_ += count;
  return count;
}

}  // namespace orva::tool
