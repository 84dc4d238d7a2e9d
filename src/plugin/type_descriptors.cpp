/*
 * Provides the two constant tables of function pointers through which a host finds and drives the
 * decoder and the encoder. The slots ignore their descriptor argument and keep no state here: they
 * return constants or check their arguments and pass the call to the decoder or encoder layer.
 * Start-up has to come before the quality slots are used, because it builds the video quality
 * curve that videoQuality reads.
 */
#include "plugin/type_descriptors.h"

#include "abi/boundary.h"
#include "abi/null_arguments.h"
#include "abi/query_value.h"
#include "decoder/decoder_session.h"
#include "encoder/encoder_session.h"
#include "encoder/estimates.h"
#include "encoder/presets.h"
#include "plugin/file_extension.h"

namespace orva::plugin {
namespace {

using abi::anyNull;
using abi::atBoundary;
using abi::queryValueB;

// The name slots return pointers to these arrays; their static storage keeps the pointers valid
// after the call.
constexpr char16_t kDecoderId[] = u"quicktime";
constexpr char16_t kDecoderName[] = u"QuickTime Decoder";
constexpr char16_t kEncoderName[] = u"QuickTime MPEG-4 Encoder";
constexpr char16_t kMovieExtension[] = u".mov";

// ---- decoder descriptor slots

const ORVA_Char16* ORVA_CALL decoderId(const ORVA_DecoderType*) { return kDecoderId; }
const ORVA_Char16* ORVA_CALL decoderName(const ORVA_DecoderType*) { return kDecoderName; }
const ORVA_Char16* ORVA_CALL decoderExtension(const ORVA_DecoderType*) { return kMovieExtension; }

int32_t ORVA_CALL openDecoder(const ORVA_DecoderType*, ORVA_DecoderSession** session, const ORVA_Char16* path,
                              int32_t pixelFormat, double startSeconds) {
  return atBoundary<int32_t>(ORVA_ERR_FAILED, [&] {
    // A null session gives ORVA_ERR_FAILED here, whereas createEncoder answers
    // ORVA_ERR_BAD_PARAMETER.
    if (anyNull(session)) return ORVA_ERR_FAILED;
    // The name is tested before the session layer is called, so a path with another extension
    // comes back as not handled, whatever the file holds.
    if (!hasMovieExtension(path)) return ORVA_ERR_NOT_HANDLED;
    return decoder::openDecoderSession(session, path, pixelFormat, startSeconds);
  });
}

// ---- encoder descriptor slots

const ORVA_Char16* ORVA_CALL encoderName(const ORVA_EncoderType*) { return kEncoderName; }
const ORVA_Char16* ORVA_CALL encoderExtension(const ORVA_EncoderType*) { return kMovieExtension; }
int32_t ORVA_CALL queryValueA(const ORVA_EncoderType*) { return 7; }
int64_t ORVA_CALL queryValueC(const ORVA_EncoderType*) { return -1; }
int32_t ORVA_CALL audioPresetCount(const ORVA_EncoderType*) { return encoder::kAudioPresetCount; }
int32_t ORVA_CALL videoQualityCount(const ORVA_EncoderType*) { return encoder::kVideoQualityPointCount; }

// The index is the host's to keep in range; it is not checked.
double ORVA_CALL audioPresetQuality(const ORVA_EncoderType*, int32_t index) {
  return encoder::audioPresets().data()[index].quality;
}
double ORVA_CALL videoQuality(const ORVA_EncoderType*, int32_t index) {
  return encoder::videoQualityCurve().data()[index].quality;
}

int32_t ORVA_CALL adjustAudioFormat(const ORVA_EncoderType*, ORVA_AudioFormat* format) {
  // A null format counts as nothing to adjust and reports success, unlike the null checks in
  // estimateSize and createEncoder.
  if (anyNull(format)) return ORVA_OK;
  return encoder::adjustAudioFormat(*format);
}
int32_t ORVA_CALL adjustVideoFormat(const ORVA_EncoderType*, ORVA_VideoFormat* format) {
  if (anyNull(format)) return ORVA_OK;
  return encoder::adjustVideoFormat(*format);
}

int32_t ORVA_CALL estimateSize(const ORVA_EncoderType*, int64_t* size, const ORVA_EncodeFormat* format,
                               double durationSeconds, int32_t mode, int64_t* paddedSize) {
  return atBoundary<int32_t>(ORVA_ERR_FAILED, [&] {
    // paddedSize is left out of the null check and passed on as a pointer, so it may still be null
    // when it reaches encoder::estimateSize.
    if (anyNull(size, format)) return ORVA_ERR_BAD_PARAMETER;
    return encoder::estimateSize(*size, *format, durationSeconds, mode, paddedSize);
  });
}

int32_t ORVA_CALL createEncoder(const ORVA_EncoderType*, ORVA_EncoderSession** session, const ORVA_Char16* path,
                                const ORVA_EncodeFormat* format) {
  return atBoundary<int32_t>(ORVA_ERR_FAILED, [&] {
    // Null arguments are reported ahead of a wrong extension, so a call with both faults gets
    // ORVA_ERR_BAD_PARAMETER.
    if (anyNull(session, format)) return ORVA_ERR_BAD_PARAMETER;
    if (!hasMovieExtension(path)) return ORVA_ERR_NOT_HANDLED;
    return encoder::createEncoderSession(session, path, format);
  });
}

constexpr ORVA_DecoderType kDecoderType = {
    1, decoderId, decoderName, decoderExtension, queryValueB, openDecoder,
};

// Filled by position, so the order must match the struct in orva.h. Several neighbours share a
// signature, such as encoderName and encoderExtension: swapping them would compile and return the
// wrong text.
constexpr ORVA_EncoderType kEncoderType = {
    1,
    encoderName,
    encoderExtension,
    queryValueA,
    queryValueB,
    queryValueC,
    audioPresetCount,
    audioPresetQuality,
    videoQualityCount,
    videoQuality,
    adjustAudioFormat,
    adjustVideoFormat,
    estimateSize,
    createEncoder,
};

}  // namespace

// Each call refers to the same static object, so hosts may keep its address.
const ORVA_DecoderType& decoderType() { return kDecoderType; }
const ORVA_EncoderType& encoderType() { return kEncoderType; }

}  // namespace orva::plugin
