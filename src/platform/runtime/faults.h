// Fault injection for tests: makes an operation fail, or an attribute read another value, so that
// failure paths that real files cannot reach can be tested. Inert unless armed; not exported from
// the plug-in.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/runtime/types.h"

namespace orva::platform::faults {

// From now on, the nth call (counted from 1) of the operation with this selector answers code and
// does nothing else. With repeat, every call from the nth on does.
void armFault(Selector selector, int nthCall, OSErr code, bool repeat = false);
// The system attribute reads value instead of the platform's own.
void armAttribute(FourCC attribute, int32_t value);
// Forgets every armed fault and attribute value.
void disarmAll();

// Called by every operation's guard: the code to answer with when an armed fault is due.
std::optional<OSErr> consult(Selector selector);
std::optional<int32_t> attributeValue(FourCC attribute);

// Disarms everything when it goes out of scope (for tests).
struct ScopedFaults {
  ScopedFaults() = default;
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;
  ~ScopedFaults() { disarmAll(); }
};

}  // namespace orva::platform::faults
