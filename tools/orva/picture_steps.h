// Stepping through a movie's pictures as a careful host does: a step that answers anything but
// ORVA_OK or ORVA_ERR_END_OF_STREAM (a plug-in of another version may) is passed over with a
// warning that gives its time, and stepping goes on; only a long run of such answers in a row
// ends it, since then nothing moves on.
#pragma once

#include <cstdint>

#include "orva.h"

namespace orva::tool {

class PictureSteps {
 public:
  PictureSteps(ORVA_DecoderSession* session, const char* command) : session_(session), command_(command) {}
  // True when the session holds the next picture; false at the end.
  bool next();
  // The steps passed over so far.
  int64_t passedOver() const { return passedOver_; }
  // Warns of the steps passed over, if any; true when there were some (the command then fails).
  bool reportPassedOver() const;

  static constexpr int kMostFailuresInARow = 100;

 private:
  ORVA_DecoderSession* session_;
  const char* command_;
  int64_t passedOver_ = 0;
};

}  // namespace orva::tool
