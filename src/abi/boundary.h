// The edge between the host and the plug-in: no exception crosses it.
#pragma once

#include <cstdint>
#include <exception>

#include "orva.h"

namespace orva::abi {

// Runs body and returns its result; an exception escaping body becomes failureResult.
template <typename Result, typename Body>
Result atBoundary(Result failureResult, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failureResult;
  }
}

// The same for slots that return nothing.
template <typename Body>
void atBoundary(Body&& body) noexcept {
  try {
    body();
  } catch (...) {}
}

}  // namespace orva::abi
