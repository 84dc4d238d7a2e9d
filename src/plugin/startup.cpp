/*
 * Brings the platform up in a fixed order, client layer before movie toolbox, and takes it down in
 * reverse. The encoder's needs are checked once both run. A failure at a later step stops what the
 * earlier ones started, so the host has nothing to undo after a failed start.
 */
#include "plugin/startup.h"

#include "encoder/presets.h"
#include "orva.h"
#include "platform/movie/movie_toolbox.h"
#include "platform/runtime/attributes.h"
#include "platform/runtime/client_layer.h"
#include "platform/video/image_compression.h"

namespace orva::plugin {
namespace {

namespace pf = orva::platform;

bool platformFitForEncoder() {
  int32_t version = 0;
  if (pf::queryAttribute(pf::kAttributePlatformVersion, &version) != pf::err::noErr) return false;
  if (version < kMinimumPlatformVersion) return false;
  int32_t compressor = 0;
  if (pf::findCompressor(pf::kCodecMpeg4Video, 0, &compressor, nullptr) != pf::err::noErr) return false;
  if (compressor == 0) return false;
  // Comes last, after the checks that can fail; the videoQuality slot reads this curve later.
  encoder::buildVideoQualityCurve();
  return true;
}

}  // namespace

int32_t startUp() {
  if (pf::startClientLayer(0) != pf::err::noErr) return ORVA_ERR_FAILED;
  if (pf::startMovieToolbox() != pf::err::noErr) {
    pf::stopClientLayer();
    return ORVA_ERR_FAILED;
  }
  if (!platformFitForEncoder()) {
    pf::stopMovieToolbox();
    pf::stopClientLayer();
    return ORVA_ERR_FAILED;
  }
  return ORVA_OK;
}

int32_t shutDown() {
  pf::stopMovieToolbox();
  pf::stopClientLayer();
  return ORVA_OK;
}

}  // namespace orva::plugin
