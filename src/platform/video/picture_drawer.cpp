#include "platform/video/picture_drawer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace orva::platform::video {
namespace {

constexpr int kBytesPerPixel = 3;
// The vector conversion draws pictures of at least this many pixels in bands on threads
// (drawVector): twice 1920x1080.
constexpr int64_t kSmallestPictureInBands = int64_t(2) * 1920 * 1080;
// Extra bytes at the end of each scratch row and after the last one: libswscale's converters
// write whole groups of pixels (up to 15 past a row's end, measured with FFmpeg 5.1).
constexpr size_t kScratchRowSlack = 64;
constexpr size_t kScratchTail = 4096;
// A track rectangle whose whole picture would take more than this is drawn in bands of rows.
constexpr size_t kWholeScratchLimit = size_t(64) << 20;
constexpr size_t kBandBytes = size_t(8) << 20;

size_t scratchStride(int width) { return (size_t(width) * kBytesPerPixel + kScratchRowSlack + 63) & ~size_t(63); }

bool isJpegRangeFormat(int format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
         format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

bool isYuvFormat(int format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(format));
  return descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) == 0 && descriptor->nb_components >= 3;
}

void copyRows(const uint8_t* source, size_t sourceStride, uint8_t* destination, int32_t rowBytes, int32_t rows,
              int32_t bytesPerRow) {
  for (int32_t y = 0; y < rows; ++y) {
    std::memcpy(destination + ptrdiff_t(y) * rowBytes, source + y * sourceStride, size_t(bytesPerRow));
  }
}

// libavcodec copies colour fields from the bitstream without checking them against its enums (an
// H.264 stream may state matrix coefficients 119): a field holding a value its enum does not
// list must not be loaded as that enum, so its bytes are read as the int they are.
template <typename Enum>
int enumValue(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(int));
  int value = 0;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

// The answers of trial conversions, for the process: the same converter, row length and address
// alignment give the same answer in every session, and a trial of a 1080p picture costs about
// 20 ms. Sessions may draw on several threads at once.
struct TrialAnswer {
  PictureDrawer::ConverterKey key;
  int32_t rowBytes;
  uintptr_t alignment;
  bool exact;
};
constexpr size_t kTrialAnswersKept = 32;
struct TrialAnswers {
  std::mutex lock;
  std::array<TrialAnswer, kTrialAnswersKept> answers{};
  size_t count = 0;
  size_t next = 0;  // the oldest, replaced once all are taken
};
TrialAnswers& trialAnswers() {
  static TrialAnswers answers;
  return answers;
}
std::atomic<uint64_t> trialConversionsRun{0};

bool sameTrial(const TrialAnswer& a, const TrialAnswer& b) {
  return a.key == b.key && a.rowBytes == b.rowBytes && a.alignment == b.alignment;
}

AVPixelFormat packedFormatOf(PixelOrder order) {
  return order == PixelOrder::redGreenBlue ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_BGR24;
}

}  // namespace

PictureOrientation orientationOfMatrix(const int32_t (&matrix)[9]) {
  const int32_t a = matrix[0], b = matrix[1], c = matrix[3], d = matrix[4];
  PictureOrientation orientation;
  if (b == 0 && c == 0 && a != 0 && d != 0) {
    orientation.mirrorsX = a < 0;
    orientation.mirrorsY = d < 0;
  } else if (a == 0 && d == 0 && b != 0 && c != 0) {
    // x' = c y and y' = b x: the picture's rows become the rectangle's columns.
    orientation.swapsAxes = true;
    orientation.mirrorsX = c < 0;
    orientation.mirrorsY = b < 0;
  }
  return orientation;
}

PictureDrawer::PictureDrawer(int threads) : threads_(std::max(1, threads)) {}
PictureDrawer::~PictureDrawer() = default;

PictureDrawer::Converter* PictureDrawer::converterFor(const AVFrame& picture, int width, int height, PixelOrder order) {
  ConverterKey key;
  key.sourceWidth = picture.width;
  key.sourceHeight = picture.height;
  key.sourceFormat = picture.format;
  key.colorSpace = enumValue(picture.colorspace);
  key.fullRange = enumValue(picture.color_range) == AVCOL_RANGE_JPEG || isJpegRangeFormat(picture.format);
  key.width = width;
  key.height = height;
  key.order = order;
  ++useCounter_;
  for (Converter& converter : converters_) {
    if (converter.context && converter.key == key) {
      converter.lastUse = useCounter_;
      return &converter;
    }
  }
  // Two geometries are kept, so that a track switching between two descriptions (and so two
  // picture formats) does not rebuild a context for every picture.
  Converter& slot = *std::min_element(converters_.begin(), converters_.end(),
                                      [](const Converter& a, const Converter& b) { return a.lastUse < b.lastUse; });
  slot = Converter{};
  if (picture.width == width && picture.height == height) {
    slot.vector = vectorYuvToRgb(picture.format, width, height, key.colorSpace, key.fullRange);
  }
  // The vector conversion draws the unclipped pictures (in bands on the drawer's threads when
  // they are large, drawVector); libswscale draws the rest on one thread, since its slices would
  // only serve the clipped ones.
  if (!slot.vector && threads_ > 1 && sliceThreads_.count() == 0) sliceThreads_ = ThreadLease::take(threads_, 1);
  const int threads = slot.vector ? 1 : std::max(1, sliceThreads_.count());
  ScaleContextOwner context(sws_alloc_context());
  if (!context) return nullptr;
  SwsContext* c = context.get();
  // libswscale's slice threads as the drawer was given (the movie gives more than one only to
  // large pictures: a 640x480 picture converts faster on one thread than sliced).
  if (av_opt_set_int(c, "srcw", picture.width, 0) < 0 || av_opt_set_int(c, "srch", picture.height, 0) < 0 ||
      av_opt_set_int(c, "src_format", picture.format, 0) < 0 || av_opt_set_int(c, "dstw", width, 0) < 0 ||
      av_opt_set_int(c, "dsth", height, 0) < 0 || av_opt_set_int(c, "dst_format", packedFormatOf(order), 0) < 0 ||
      av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0) < 0 || av_opt_set_int(c, "threads", threads, 0) < 0 ||
      sws_init_context(c, nullptr, nullptr) < 0) {
    return nullptr;
  }
  if (isYuvFormat(picture.format)) {
    sws_setColorspaceDetails(c, sws_getCoefficients(key.colorSpace), key.fullRange ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  slot.key = key;
  slot.context = std::move(context);
  slot.lastUse = useCounter_;
  return &slot;
}

// libswscale's fast converters may write past the end of a row and past the last row (whole
// groups of pixels, or whole strides when the strides match), which would break the clip and
// can run off the end of the destination; and libswscale 5.1's fast YUV 4:2:0 to BGR24 path,
// which converts whole groups of 8 pixels, leaves the last width % 8 pixels of every row
// unwritten when a group would pass a row of exactly width x 3 bytes (widths 854, 678, 3026).
// Before drawing straight into a destination, one trial conversion into a guarded buffer with
// the same row length and address alignment shows whether this converter writes all of its
// rectangle and nothing else; the answer is kept with the converter. The trial runs over two
// fill values: a guard byte must keep the fill of its run, and a byte inside the rectangle must
// come out the same in both runs, so no value a converter writes or leaves can pass for right.
bool PictureDrawer::writesExactlyItsRectangle(Converter& converter, const AVFrame& picture, int32_t rowBytes,
                                              const uint8_t* target) {
  const uintptr_t alignment = reinterpret_cast<uintptr_t>(target) % 64;
  if (converter.probedRowBytes == rowBytes && converter.probedAlignment == alignment) return converter.exactAtProbe;
  TrialAnswer trial{converter.key, rowBytes, alignment, false};
  {
    TrialAnswers& kept = trialAnswers();
    const std::lock_guard<std::mutex> hold(kept.lock);
    for (size_t i = 0; i < kept.count; ++i) {
      if (sameTrial(kept.answers[i], trial)) {
        converter.probedRowBytes = rowBytes;
        converter.probedAlignment = alignment;
        converter.exactAtProbe = kept.answers[i].exact;
        return converter.exactAtProbe;
      }
    }
  }
  ++trialConversionsRun;
  const int width = converter.key.width;
  const int height = converter.key.height;
  const size_t guard = size_t(2) * size_t(rowBytes) + kScratchTail;
  const size_t pictureBytes = size_t(height) * size_t(rowBytes);
  std::vector<uint8_t> probe(guard + pictureBytes + guard + 64);
  const size_t start = guard + ((alignment + 64 - reinterpret_cast<uintptr_t>(probe.data() + guard) % 64) % 64);
  const size_t rowBytesUsed = size_t(width) * kBytesPerPixel;
  // Two runs, over 0x00 and then over 0xFF: every byte outside the rectangle must keep the fill,
  // and every byte inside it must be written. A byte the converter leaves comes out 0x00 in the
  // first run and 0xFF in the second, so the first run marks its 0x00 bytes (one bit each, not a
  // second copy of the picture) and the second requires them to be 0x00 again.
  std::vector<bool> zeroAtFirstRun(pictureBytes);
  const auto keepsFill = [](const uint8_t* from, const uint8_t* to, uint8_t fill) {
    return std::all_of(from, to, [fill](uint8_t byte) { return byte == fill; });
  };
  bool exact = true;
  for (const uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
    std::fill(probe.begin(), probe.end(), fill);
    uint8_t* const destination[4] = {probe.data() + start, nullptr, nullptr, nullptr};
    const int strides[4] = {rowBytes, 0, 0, 0};
    sws_scale(converter.context.get(), picture.data, picture.linesize, 0, picture.height, destination, strides);
    const uint8_t* const first = probe.data() + start;
    exact = keepsFill(probe.data(), first, fill) && keepsFill(first + pictureBytes, probe.data() + probe.size(), fill);
    for (size_t row = 0; row < pictureBytes && exact; row += size_t(rowBytes)) {
      exact = keepsFill(first + row + rowBytesUsed, first + row + size_t(rowBytes), fill);
      for (size_t i = row; i < row + rowBytesUsed && exact; ++i) {
        if (fill == 0x00) {
          zeroAtFirstRun[i] = first[i] == 0x00;
        } else if (zeroAtFirstRun[i] && first[i] != 0x00) {
          exact = false;
        }
      }
    }
    if (!exact) break;
  }
  converter.probedRowBytes = rowBytes;
  converter.probedAlignment = alignment;
  converter.exactAtProbe = exact;
  trial.exact = exact;
  TrialAnswers& kept = trialAnswers();
  const std::lock_guard<std::mutex> hold(kept.lock);
  kept.answers[kept.next] = trial;
  kept.next = (kept.next + 1) % kTrialAnswersKept;
  kept.count = std::min(kept.count + 1, kTrialAnswersKept);
  return exact;
}

uint64_t PictureDrawer::trialConversions() { return trialConversionsRun.load(); }

// One pass from the picture into the destination's rows; sliced over libswscale's threads
// through its frame interface when the drawer has more than one. A converter the trial found to
// write exactly its rectangle writes no byte outside its own rows, so the slices of the threads
// never touch each other's rows.
void PictureDrawer::drawStraight(Converter& converter, const AVFrame& picture, uint8_t* target, int32_t rowBytes) {
  if (threads_ > 1) {
    const size_t bytes = size_t(rowBytes) * size_t(converter.key.height);
    if (!destinationBuffer_ || destinationBuffer_->data != target || destinationBuffer_->size != bytes) {
      destinationBuffer_.reset(av_buffer_create(
          target, bytes, [](void*, uint8_t*) {}, nullptr, 0));
    }
    if (!destinationFrame_) destinationFrame_.reset(av_frame_alloc());
    if (destinationBuffer_ && destinationFrame_) {
      AVFrame* const out = destinationFrame_.get();
      out->format = packedFormatOf(converter.key.order);
      out->width = converter.key.width;
      out->height = converter.key.height;
      out->buf[0] = av_buffer_ref(destinationBuffer_.get());
      out->data[0] = target;
      out->linesize[0] = rowBytes;
      const int result = out->buf[0] != nullptr ? sws_scale_frame(converter.context.get(), out, &picture) : -1;
      av_frame_unref(out);
      if (result >= 0) return;
    }
    // Without the memory for the frame interface's references, one thread draws.
  }
  uint8_t* const planes[4] = {target, nullptr, nullptr, nullptr};
  const int strides[4] = {rowBytes, 0, 0, 0};
  sws_scale(converter.context.get(), picture.data, picture.linesize, 0, picture.height, planes, strides);
}

OSErr PictureDrawer::draw(const AVFrame& picture, uint8_t* destination, int32_t rowBytes, const Rect& destinationBounds,
                          const Rect& trackRect, const Rect& clip, PictureOrientation orientation, PixelOrder order) {
  const Area bounds{destinationBounds.left, destinationBounds.top, destinationBounds.right, destinationBounds.bottom};
  const Area track{trackRect.left, trackRect.top, trackRect.right, trackRect.bottom};
  if (bounds.empty() || track.empty()) return err::noErr;
  if (destination == nullptr || rowBytes < bounds.width() * kBytesPerPixel) return err::paramErr;
  Area visible;
  visible.left = std::max({track.left, bounds.left, int32_t(clip.left)});
  visible.top = std::max({track.top, bounds.top, int32_t(clip.top)});
  visible.right = std::min({track.right, bounds.right, int32_t(clip.right)});
  visible.bottom = std::min({track.bottom, bounds.bottom, int32_t(clip.bottom)});
  if (visible.empty()) return err::noErr;
  if (picture.width <= 0 || picture.height <= 0 || picture.data[0] == nullptr) return err::badFormat;

  try {
    if (!orientation.identity()) {
      const int turnedWidth = orientation.swapsAxes ? track.height() : track.width();
      const int turnedHeight = orientation.swapsAxes ? track.width() : track.height();
      Converter* converter = converterFor(picture, turnedWidth, turnedHeight, order);
      if (converter == nullptr) return err::badFormat;
      ++scratchDrawings_;
      return drawTurned(*converter, picture, track, visible, orientation, destination, rowBytes, bounds);
    }
    Converter* converter = converterFor(picture, track.width(), track.height(), order);
    if (converter == nullptr) return err::badFormat;
    const bool fits = visible.left == track.left && visible.top == track.top && visible.right == track.right &&
                      visible.bottom == track.bottom;
    if (fits) {
      // The usual case: one pass from the decoder's frame straight into the destination.
      uint8_t* const target = destination + ptrdiff_t(track.top - bounds.top) * rowBytes +
                              ptrdiff_t(track.left - bounds.left) * kBytesPerPixel;
      if (converter->vector) {
        drawVector(*converter->vector, picture, target, rowBytes, order == PixelOrder::redGreenBlue);
        return err::noErr;
      }
      if (writesExactlyItsRectangle(*converter, picture, rowBytes, target)) {
        drawStraight(*converter, picture, target, rowBytes);
        return err::noErr;
      }
    }
    ++scratchDrawings_;
    return drawThroughScratch(*converter, picture, track, visible, destination, rowBytes, bounds);
  } catch (const std::bad_alloc&) {
    return err::memFull;
  }
}

// The vector conversion of a whole picture; one larger than kSmallestPictureInBands in bands of
// rows on the drawer's threads, cut at even rows so that each 4:2:0 chroma row is read by one
// band. Smaller pictures are drawn on the caller's thread: at 1920x1080 bands on four threads
// made H.264 decoding slower (900 against 1050 pictures a second, the bands' threads taking
// cores from the decoder's), at 3840x2160 they made it faster (250 against 204).
void PictureDrawer::drawVector(const YuvToRgbCoefficients& coefficients, const AVFrame& picture, uint8_t* target,
                               int32_t rowBytes, bool redFirst) {
  if (threads_ > 1 && sliceThreads_.count() == 0 &&
      int64_t(picture.width) * picture.height >= kSmallestPictureInBands) {
    sliceThreads_ = ThreadLease::take(threads_, 1);
    vectorParts_.start(sliceThreads_.count());
  }
  // A picture smaller than the bands' threads were made for is drawn on the caller's thread alone.
  const int parts = int64_t(picture.width) * picture.height < kSmallestPictureInBands ? 1 : vectorParts_.parts();
  const auto bandEdge = [&](int band) { return int(int64_t(picture.height / 2) * band / parts) * 2; };
  auto drawBand = [&](int part) {
    const int end = part + 1 == parts ? picture.height : bandEdge(part + 1);
    convertYuvToRgb(coefficients, picture, target, rowBytes, redFirst, bandEdge(part), end);
  };
  if (parts == 1) return drawBand(0);
  vectorParts_.run(drawBand);
}

OSErr PictureDrawer::drawThroughScratch(Converter& converter, const AVFrame& picture, const Area& track,
                                        const Area& visible, uint8_t* destination, int32_t rowBytes,
                                        const Area& bounds) {
  const size_t stride = scratchStride(track.width());
  const size_t whole = stride * size_t(track.height()) + kScratchTail;
  if (whole > kWholeScratchLimit) return drawBands(converter, picture, track, visible, destination, rowBytes, bounds);
  if (scratch_.size() < whole) scratch_.resize(whole);
  uint8_t* const planes[4] = {scratch_.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {int(stride), 0, 0, 0};
  sws_scale(converter.context.get(), picture.data, picture.linesize, 0, picture.height, planes, strides);
  const uint8_t* source =
      scratch_.data() + size_t(visible.top - track.top) * stride + size_t(visible.left - track.left) * kBytesPerPixel;
  uint8_t* target = destination + ptrdiff_t(visible.top - bounds.top) * rowBytes +
                    ptrdiff_t(visible.left - bounds.left) * kBytesPerPixel;
  copyRows(source, stride, target, rowBytes, visible.height(), visible.width() * kBytesPerPixel);
  return err::noErr;
}

// The picture is scaled, unturned, into the scratch buffer; each visible pixel of the track
// rectangle then takes its pixel from there. A turned picture too big for the scratch buffer
// is drawn unturned, band by band.
OSErr PictureDrawer::drawTurned(Converter& converter, const AVFrame& picture, const Area& track, const Area& visible,
                                PictureOrientation orientation, uint8_t* destination, int32_t rowBytes,
                                const Area& bounds) {
  const int turnedWidth = converter.key.width;
  const size_t stride = scratchStride(turnedWidth);
  const size_t whole = stride * size_t(converter.key.height) + kScratchTail;
  if (whole > kWholeScratchLimit) {
    Converter* unturned = converterFor(picture, track.width(), track.height(), converter.key.order);
    if (unturned == nullptr) return err::badFormat;
    return drawBands(*unturned, picture, track, visible, destination, rowBytes, bounds);
  }
  if (scratch_.size() < whole) scratch_.resize(whole);
  uint8_t* const planes[4] = {scratch_.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {int(stride), 0, 0, 0};
  sws_scale(converter.context.get(), picture.data, picture.linesize, 0, picture.height, planes, strides);
  const int width = track.width();
  const int height = track.height();
  // A step of one destination pixel to the right moves the source by columnStep bytes.
  const ptrdiff_t pixelStep = kBytesPerPixel;
  const ptrdiff_t rowStep = ptrdiff_t(stride);
  const ptrdiff_t uStep = orientation.mirrorsX ? -1 : 1;
  const ptrdiff_t columnStep = uStep * (orientation.swapsAxes ? rowStep : pixelStep);
  for (int y = visible.top - track.top; y < visible.bottom - track.top; ++y) {
    const int x = visible.left - track.left;
    const ptrdiff_t u = orientation.mirrorsX ? width - 1 - x : x;
    const ptrdiff_t v = orientation.mirrorsY ? height - 1 - y : y;
    const uint8_t* source =
        scratch_.data() + (orientation.swapsAxes ? u * rowStep + v * pixelStep : v * rowStep + u * pixelStep);
    uint8_t* target = destination + ptrdiff_t(track.top + y - bounds.top) * rowBytes +
                      ptrdiff_t(visible.left - bounds.left) * kBytesPerPixel;
    for (int column = 0; column < visible.width(); ++column) {
      target[0] = source[0];
      target[1] = source[1];
      target[2] = source[2];
      target += kBytesPerPixel;
      source += columnStep;
    }
  }
  return err::noErr;
}

// Only the visible rows are scaled, band by band, through libswscale's slice interface: each band
// is received into the band buffer, whose frame's first row is placed (by address) at the band's
// first row, as libswscale addresses a received slice from the frame's start.
OSErr PictureDrawer::drawBands(Converter& converter, const AVFrame& picture, const Area& track, const Area& visible,
                               uint8_t* destination, int32_t rowBytes, const Area& bounds) {
  SwsContext* const c = converter.context.get();
  const size_t stride = scratchStride(track.width());
  const int alignment = std::max(1, int(sws_receive_slice_alignment(c)));
  const int bandRows = std::max(alignment, int(kBandBytes / stride) / alignment * alignment);
  const size_t bandSize = stride * size_t(bandRows) + kScratchTail;
  if (!bandBuffer_ || size_t(bandBuffer_->size) < bandSize) {
    bandBuffer_.reset(av_buffer_alloc(bandSize));
    if (!bandBuffer_) return err::memFull;
  }
  if (!bandFrame_) {
    bandFrame_.reset(av_frame_alloc());
    if (!bandFrame_) return err::memFull;
  }
  const int firstRow = (visible.top - track.top) / alignment * alignment;
  const int endRow = visible.bottom - track.top;
  for (int row = firstRow; row < endRow; row += bandRows) {
    // A slice's height must be a multiple of the alignment unless it ends at the last row.
    const int wanted = (endRow - row + alignment - 1) / alignment * alignment;
    const int rows = std::min({bandRows, wanted, track.height() - row});
    AVFrame* const band = bandFrame_.get();
    av_frame_unref(band);
    band->format = packedFormatOf(converter.key.order);
    band->width = track.width();
    band->height = track.height();
    band->buf[0] = av_buffer_ref(bandBuffer_.get());
    if (band->buf[0] == nullptr) return err::memFull;
    band->data[0] = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(bandBuffer_->data) - size_t(row) * stride);
    band->linesize[0] = int(stride);
    int result = sws_frame_start(c, band, &picture);
    if (result >= 0) result = sws_send_slice(c, 0, unsigned(picture.height));
    if (result >= 0) result = sws_receive_slice(c, unsigned(row), unsigned(rows));
    sws_frame_end(c);
    av_frame_unref(band);
    if (result < 0) return result == AVERROR(ENOMEM) ? err::memFull : err::badFormat;
    const int copyFirst = std::max(row, visible.top - track.top);
    const int copyEnd = std::min(row + rows, endRow);
    const uint8_t* source =
        bandBuffer_->data + size_t(copyFirst - row) * stride + size_t(visible.left - track.left) * kBytesPerPixel;
    uint8_t* target = destination + ptrdiff_t(track.top + copyFirst - bounds.top) * rowBytes +
                      ptrdiff_t(visible.left - bounds.left) * kBytesPerPixel;
    copyRows(source, stride, target, rowBytes, copyEnd - copyFirst, visible.width() * kBytesPerPixel);
  }
  return err::noErr;
}

}  // namespace orva::platform::video
