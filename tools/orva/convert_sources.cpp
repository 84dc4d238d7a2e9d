#include "convert_sources.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orva::tool {

double typicalFrameDuration(ORVA_DecoderSession* s) {
  std::vector<double> times;
  while (times.size() < 121 && s->NextVideoFrame(s) == ORVA_OK) times.push_back(s->GetVideoTime(s));
  if (times.size() < 2) return 0;
  std::vector<double> durations;
  for (size_t i = 1; i < times.size(); ++i)
    if (times[i] > times[i - 1]) durations.push_back(times[i] - times[i - 1]);
  if (durations.empty()) return 0;
  std::vector<double> sorted = durations;
  std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  // Times come rounded to the movie's time scale (a 29.97 movie in a scale of 600 steps by 20 and
  // 21 units): the mean of the steps near the median finds the rate between them.
  double sum = 0;
  int count = 0;
  for (double d : durations) {
    if (d < median * 0.5 || d > median * 1.5) continue;
    sum += d;
    ++count;
  }
  return sum / count;
}

double commonFrameRate(double rate) {
  // The rate cameras and editors use that is nearest, exactly, when the measured one is within
  // 0.05 % of it: closer than 29.97 and 30 are to each other, looser than the rounding of the
  // times over a hundred frames. Common are whole and half rates (7.5, 12.5, 15, 25, ...) and the
  // NTSC ones a thousandth below 24, 30, 60 and 120.
  constexpr double kTolerance = 0.0005;
  constexpr double kHighestRate = 240;
  double nearest = 0;
  double distance = kTolerance;
  const auto consider = [&](double common) {
    if (std::fabs(rate / common - 1.0) < distance) {
      distance = std::fabs(rate / common - 1.0);
      nearest = common;
    }
  };
  if (!(rate > 0) || rate > kHighestRate * (1 + kTolerance)) return 0;
  const double halves = std::round(rate * 2);
  if (halves >= 1) consider(halves / 2);
  for (const double ntsc : {24000.0 / 1001, 30000.0 / 1001, 60000.0 / 1001, 120000.0 / 1001}) consider(ntsc);
  return nearest;
}

double frameRateOf(double frameDuration) {
  if (!(frameDuration > 0)) return 0;
  const double rate = 1.0 / frameDuration;
  const double common = commonFrameRate(rate);
  return common > 0 ? common : rate;
}

namespace {
// A picture is copied on one thread per 1.5 MB (a 1280x720 picture on two, 1920x1080 on four).
constexpr int64_t kBytesPerCopyPart = 1536 * 1024;
constexpr int kMostCopyParts = 4;
}  // namespace

FrameFeeder::FrameFeeder(ORVA_DecoderSession* decoder, int32_t sourceWidth, int32_t sourceHeight, int32_t width,
                         int32_t height, double frameRate, double videoEnd)
    : decoder_(decoder),
      steps_(decoder, "orva convert"),
      sourceWidth_(sourceWidth),
      width_(width),
      height_(height),
      frameRate_(frameRate),
      videoEnd_(videoEnd),
      columnOf_(size_t(width)),
      rowOf_(size_t(height)) {
  // Padding by a pixel or two keeps the picture's own pixels; any other change of size scales.
  const bool pads =
      width >= sourceWidth && width - sourceWidth <= 1 && height >= sourceHeight && height - sourceHeight <= 1;
  for (int32_t x = 0; x < width; ++x)
    columnOf_[size_t(x)] = pads ? std::min(x, sourceWidth - 1) : int32_t(int64_t(x) * sourceWidth / width);
  for (int32_t y = 0; y < height; ++y)
    rowOf_[size_t(y)] = pads ? std::min(y, sourceHeight - 1) : int32_t(int64_t(y) * sourceHeight / height);
  const int64_t frameBytes = int64_t(width) * height * 3;
  copyParts_.start(int(std::clamp<int64_t>(frameBytes / kBytesPerCopyPart, 1, kMostCopyParts)));
}

// Moves the decoder to the last picture that shows at time and draws each picture that becomes
// due into frame, which keeps the picture drawn last (the encoder hands out the same buffer every
// time); false once there is no picture at all.
bool FrameFeeder::advanceTo(double time, uint8_t* frame, int32_t stride) {
  for (;;) {
    if (!pendingValid_ && !decoderEnded_) {
      if (steps_.next()) {
        pendingTime_ = decoder_->GetVideoTime(decoder_);
        pendingValid_ = true;
      } else {
        decoderEnded_ = true;
      }
    }
    // The first picture shows from the start, whenever its time; a picture counts as due half a
    // frame early, since the times it comes with are rounded to the movie's time scale. The
    // decoder's current picture is the one just found: it is drawn now, since looking for the
    // next one replaces it.
    if (pendingValid_ && (!havePicture_ || pendingTime_ <= time + 0.5 / frameRate_)) {
      draw(frame, stride);
      havePicture_ = true;
      pendingValid_ = false;
      continue;
    }
    return havePicture_;
  }
}

void FrameFeeder::draw(uint8_t* frame, int32_t stride) {
  const uint8_t* pixels = nullptr;
  int32_t sourceStride = 0;
  decoder_->GetVideoFrame(decoder_, &pixels, &sourceStride);
  const int parts = copyParts_.parts();
  auto copyBand = [&](int part) {
    copyRows(pixels, sourceStride, frame, stride, int32_t(int64_t(height_) * part / parts),
             int32_t(int64_t(height_) * (part + 1) / parts));
  };
  copyParts_.run(copyBand);
}

void FrameFeeder::copyRows(const uint8_t* pixels, int32_t sourceStride, uint8_t* frame, int32_t stride,
                           int32_t firstRow, int32_t endRow) const {
  for (int32_t y = firstRow; y < endRow; ++y) {
    const uint8_t* from = pixels + size_t(rowOf_[size_t(y)]) * size_t(sourceStride);
    uint8_t* to = frame + size_t(y) * size_t(stride);
    if (width_ == sourceWidth_) {
      std::memcpy(to, from, size_t(width_) * 3);
      continue;
    }
    for (int32_t x = 0; x < width_; ++x) std::memcpy(to + size_t(x) * 3, from + size_t(columnOf_[size_t(x)]) * 3, 3);
  }
}

bool FrameFeeder::fill(uint8_t* frame, int32_t stride) {
  // A frame is given while it starts at least half a frame before the end: the pictures' length
  // in frames, rounded, as the end comes rounded to the movie's time scale.
  const double time = double(given_) / frameRate_;
  if (time + 0.5 / frameRate_ > videoEnd_ + 1e-9 && given_ > 0) return false;
  if (!advanceTo(time, frame, stride)) return false;
  ++given_;
  return true;
}

int32_t SoundFeeder::fill(void* buffer, int32_t capacity) {
  if (silenceLeft_ > 0) {
    int32_t count = int32_t(std::min<int64_t>(capacity - capacity % frameBytes_, silenceLeft_));
    std::memset(buffer, 0, size_t(count));
    silenceLeft_ -= count;
    given_ += count;
    return count;
  }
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
      if (!started_) {
        started_ = true;
        // Sound that starts after the movie does is preceded by silence, so that it keeps in
        // step with the pictures, which start at 0.
        const double start = decoder_->GetAudioTime(decoder_);
        if (start > 0.001) {
          silenceLeft_ = int64_t(start * sampleRate_) * frameBytes_;
          if (chunkBytes_ > 0) return fill(buffer, capacity);
        }
      }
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
