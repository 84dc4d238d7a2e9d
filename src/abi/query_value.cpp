/*
 * Gives one fixed answer, so even a null argument works.
 */
#include "abi/query_value.h"

namespace orva::abi {

int32_t ORVA_CALL queryValueB(const void*) { return 1; }

}  // namespace orva::abi
