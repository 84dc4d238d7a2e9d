// The two constant type descriptors.
#pragma once

#include "orva.h"

namespace orva::plugin {

const ORVA_DecoderType& decoderType();
const ORVA_EncoderType& encoderType();

}  // namespace orva::plugin
