#include "encoder/encoder_session.h"

#include "encoder/encode_format.h"

namespace orva::encoder {

// The format is checked first, before anything is made; writing movies arrives with the movie
// writer, and until then no output is created.
int32_t createEncoderSession(ORVA_EncoderSession**, const ORVA_Char16*, const ORVA_EncodeFormat* format) {
  if (format == nullptr) return ORVA_ERR_BAD_PARAMETER;
  if (const int32_t check = checkEncodeFormat(*format); check != ORVA_OK) return check;
  return ORVA_ERR_FAILED;
}

}  // namespace orva::encoder
