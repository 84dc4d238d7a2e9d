// The file name test of Open and Create.
#pragma once

#include "orva.h"

namespace orva::plugin {

// True when the text from the last "." of path to its end is ".mov" or ".qt", in any case.
bool hasMovieExtension(const ORVA_Char16* path);

}  // namespace orva::plugin
