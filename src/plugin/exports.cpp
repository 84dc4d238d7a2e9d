// The six entry points of the plug-in; the only file that defines them.
#include "abi/boundary.h"
#include "abi/null_arguments.h"
#include "orva.h"
#include "plugin/startup.h"
#include "plugin/type_descriptors.h"

using orva::abi::anyNull;
using orva::abi::atBoundary;

extern "C" {

// startUp stops whatever it had started before reporting failure, so a failed call leaves nothing
// for ORVA_Deinit to undo.
ORVA_EXPORT int32_t ORVA_CALL ORVA_Init(void) {
  return atBoundary<int32_t>(ORVA_ERR_FAILED, [] { return orva::plugin::startUp(); });
}

ORVA_EXPORT int32_t ORVA_CALL ORVA_Deinit(void) {
  return atBoundary<int32_t>(ORVA_OK, [] { return orva::plugin::shutDown(); });
}

// Must agree with ORVA_GetDecoderType, which accepts index 0 alone.
ORVA_EXPORT int32_t ORVA_CALL ORVA_GetDecoderTypeCount(void) { return 1; }

ORVA_EXPORT int32_t ORVA_CALL ORVA_GetDecoderType(const ORVA_DecoderType** type, int32_t index) {
  // On refusal *type is left unwritten. On success it points to a static constant, which the host
  // must not free.
  if (anyNull(type) || index != 0) return ORVA_ERR_BAD_PARAMETER;
  *type = &orva::plugin::decoderType();
  return ORVA_OK;
}

ORVA_EXPORT int32_t ORVA_CALL ORVA_GetEncoderTypeCount(void) { return 1; }

// Same contract as ORVA_GetDecoderType, for the encoder descriptor.
ORVA_EXPORT int32_t ORVA_CALL ORVA_GetEncoderType(const ORVA_EncoderType** type, int32_t index) {
  if (anyNull(type) || index != 0) return ORVA_ERR_BAD_PARAMETER;
  *type = &orva::plugin::encoderType();
  return ORVA_OK;
}

}  // extern "C"
