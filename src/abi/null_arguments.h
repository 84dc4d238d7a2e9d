// The one rule for null arguments at the interface: a slot or export given a null record or
// out-pointer answers before it does anything else and writes nothing. It answers
// ORVA_ERR_BAD_PARAMETER where that code is among its answers, and otherwise the answer its
// contract already gives for a refusal (Open: ORVA_ERR_FAILED) or its only answer (ORVA_OK).
#pragma once

namespace orva::abi {

// True when any of the pointers is null.
template <typename... Pointees>
constexpr bool anyNull(const Pointees*... pointers) noexcept {
  return ((pointers == nullptr) || ...);
}

}  // namespace orva::abi
