#include "decoder/decoder_session.h"

namespace orva::decoder {

// Opening movies arrives with the movie reader; until then no movie opens.
int32_t openDecoderSession(ORVA_DecoderSession**, const ORVA_Char16*, int32_t, double) { return ORVA_ERR_FAILED; }

}  // namespace orva::decoder
