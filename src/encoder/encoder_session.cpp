#include "encoder/encoder_session.h"

namespace orva::encoder {

// Writing movies arrives with the movie writer; until then no output is created.
int32_t createEncoderSession(ORVA_EncoderSession**, const ORVA_Char16*, const ORVA_EncodeFormat*) {
  return ORVA_ERR_FAILED;
}

}  // namespace orva::encoder
