// Draws decoded pictures into a 24-bit destination (three bytes per pixel: blue, green, red for
// "24BG", or red, green, blue), scaled to a rectangle and limited to a clip, with libswscale (or,
// for unscaled pictures of the common YUV formats, vector code that gives its bytes).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/runtime/ffmpeg_owners.h"
#include "platform/runtime/part_threads.h"
#include "platform/runtime/types.h"
#include "platform/video/colour_conversion.h"
#include "platform/video/thread_budget.h"

namespace orva::platform::video {

// How a track's matrix turns its picture, when it turns it by a multiple of 90 degrees or mirrors
// it (matrices of other angles or with shear keep only their scale and translation, through the
// track rectangle). A destination pixel (x, y) of a track rectangle of width w and height h shows
// the picture, scaled to h x w when swapsAxes and to w x h otherwise, at (u, v) or, when
// swapsAxes, at (v, u), where u = mirrorsX ? w - 1 - x : x and v = mirrorsY ? h - 1 - y : y.
struct PictureOrientation {
  bool swapsAxes = false;
  bool mirrorsX = false;
  bool mirrorsY = false;
  bool identity() const { return !swapsAxes && !mirrorsX && !mirrorsY; }
  bool operator==(const PictureOrientation&) const = default;
};

// The order of a destination's three bytes per pixel.
enum class PixelOrder : uint8_t { blueGreenRed, redGreenBlue };

// The orientation of a track matrix in QuickTime's layout (a, b, u, c, d, v, tx, ty, w; a point
// (x, y) goes to (a x + c y + tx, b x + d y + ty)).
PictureOrientation orientationOfMatrix(const int32_t (&matrix)[9]);

class PictureDrawer {
 public:
  // threads: libswscale's slice threads for drawing straight into a destination (1: the calling
  // thread alone), taken from the process's budget when the first picture that libswscale draws
  // comes (pictures the vector conversion draws take none). Every thread count gives the same
  // bytes.
  explicit PictureDrawer(int threads = 1);
  ~PictureDrawer();
  PictureDrawer(const PictureDrawer&) = delete;
  PictureDrawer& operator=(const PictureDrawer&) = delete;

  // Draws picture scaled into trackRect, turned as orientation says. Rectangles are in the
  // destination's coordinates: the destination's top-left pixel is (destinationBounds.left,
  // destinationBounds.top) and its rows are rowBytes apart. Every pixel inside trackRect,
  // destinationBounds and clip is written, and only those. 0 (also when nothing is visible);
  // err::paramErr for a null destination or rows shorter than the bounds; err::badFormat when
  // libswscale cannot convert the picture's format; err::memFull when memory runs out. The
  // picture is converted straight into order: red-green-blue costs no pass of its own.
  OSErr draw(const AVFrame& picture, uint8_t* destination, int32_t rowBytes, const Rect& destinationBounds,
             const Rect& trackRect, const Rect& clip, PictureOrientation orientation = {},
             PixelOrder order = PixelOrder::blueGreenRed);

  // How many drawings went through the scratch buffer instead of straight into the destination
  // (for tests).
  uint64_t scratchDrawings() const { return scratchDrawings_; }
  // How many trial conversions the process has run (for tests): an answer is kept for the
  // process, so a second drawer of the same geometry runs none.
  static uint64_t trialConversions();

  // What a libswscale context converts: the picture's geometry and format, and the rectangle's.
  struct ConverterKey {
    int sourceWidth = 0;
    int sourceHeight = 0;
    int sourceFormat = -1;
    int colorSpace = 0;
    bool fullRange = false;
    int width = 0;
    int height = 0;
    PixelOrder order = PixelOrder::blueGreenRed;
    bool operator==(const ConverterKey&) const = default;
  };

 private:
  // A libswscale context for one geometry and format, and whether it was seen to write all of its
  // own rectangle and nothing else when drawing with a given row length and address alignment.
  struct Converter {
    ConverterKey key;
    ScaleContextOwner context;
    // The vector conversion, for an unscaled picture it gives libswscale's bytes for: it writes
    // exactly its rectangle, so it needs no trial.
    std::optional<YuvToRgbCoefficients> vector;
    uint64_t lastUse = 0;
    int32_t probedRowBytes = -1;
    uintptr_t probedAlignment = 0;
    bool exactAtProbe = false;
  };
  struct Area {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
  };

  Converter* converterFor(const AVFrame& picture, int width, int height, PixelOrder order);
  bool writesExactlyItsRectangle(Converter& converter, const AVFrame& picture, int32_t rowBytes, const uint8_t* target);
  OSErr drawTurned(Converter& converter, const AVFrame& picture, const Area& track, const Area& visible,
                   PictureOrientation orientation, uint8_t* destination, int32_t rowBytes, const Area& bounds);
  OSErr drawThroughScratch(Converter& converter, const AVFrame& picture, const Area& track, const Area& visible,
                           uint8_t* destination, int32_t rowBytes, const Area& bounds);
  OSErr drawBands(Converter& converter, const AVFrame& picture, const Area& track, const Area& visible,
                  uint8_t* destination, int32_t rowBytes, const Area& bounds);

  void drawStraight(Converter& converter, const AVFrame& picture, uint8_t* target, int32_t rowBytes);
  void drawVector(const YuvToRgbCoefficients& coefficients, const AVFrame& picture, uint8_t* target, int32_t rowBytes,
                  bool redFirst);

  const int threads_;
  // libswscale's, once a picture needs them; or the vector conversion's, for the bands of a
  // picture larger than kSmallestPictureInBands (whichever needs them first).
  ThreadLease sliceThreads_;
  PartThreads vectorParts_;
  std::array<Converter, 2> converters_;
  uint64_t useCounter_ = 0;
  std::vector<uint8_t> scratch_;  // a whole picture of the track rectangle's size
  BufferOwner bandBuffer_;        // rows of the track rectangle, for pictures too big to hold whole
  FrameOwner bandFrame_;
  // The destination of a threaded drawing as libswscale's frame interface wants it: a reference
  // to a buffer (that frees nothing) over the caller's rows, made again only when they move.
  BufferOwner destinationBuffer_;
  FrameOwner destinationFrame_;
  uint64_t scratchDrawings_ = 0;
};

}  // namespace orva::platform::video
