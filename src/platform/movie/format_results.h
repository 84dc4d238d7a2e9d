// The movie toolbox's error code for each result of the formats layer.
#pragma once

#include "platform/formats/format_types.h"
#include "platform/runtime/types.h"

namespace orva::platform {

constexpr OSErr toOSErr(formats::Result result) {
  switch (result) {
    case formats::Result::ok: return err::noErr;
    case formats::Result::badFormat: return err::badFormat;
  }
  return err::badFormat;
}

}  // namespace orva::platform
