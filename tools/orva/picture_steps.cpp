/*
 * Moves a decoder session on to its next good picture and counts the failed steps across calls,
 * for the command to report at the end.
 */
#include "picture_steps.h"

#include "commands.h"
#include "tool_options.h"

namespace orva::tool {

bool PictureSteps::next() {
  // The count starts afresh with each call: 99 failures and then a picture go on, 100 in a row end
  // it.
  for (int failures = 0; failures < kMostFailuresInARow; ++failures) {
    const int32_t result = session_->NextVideoFrame(session_);
    if (result == ORVA_OK) return true;
    if (result == ORVA_ERR_END_OF_STREAM) return false;
    ++passedOver_;
    printWarning(command_, "the picture at %.3f s was passed over: %s", session_->GetVideoTime(session_),
                 resultName(result).c_str());
  }
  printWarning(command_, "%d steps in a row gave no picture; the pictures end here", kMostFailuresInARow);
  return false;
}

bool PictureSteps::reportPassedOver() const {
  if (passedOver_ == 0) return false;
  printWarning(command_, "%lld %s passed over", (long long)passedOver_, passedOver_ == 1 ? "step was" : "steps were");
  return true;
}

}  // namespace orva::tool
