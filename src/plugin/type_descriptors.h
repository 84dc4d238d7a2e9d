// The two constant type descriptors.
#pragma once

#include "orva.h"

namespace orva::plugin {

const ORVA_DecoderType& decoderType();
const ORVA_EncoderType& encoderType();

// Reads nothing and returns 1: the QueryValueB slot of both descriptors and of the encoder session.
int32_t ORVA_CALL queryValueB(const void* self);

}  // namespace orva::plugin
