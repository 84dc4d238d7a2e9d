// The QueryValueB slot, shared by both type descriptors and the encoder session.
#pragma once

#include <cstdint>

#include "orva.h"

namespace orva::abi {

// Reads nothing and returns 1.
int32_t ORVA_CALL queryValueB(const void* self);

}  // namespace orva::abi
