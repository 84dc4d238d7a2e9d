/*
 * Answers queries for the one attribute the platform has. The guard runs first, and a value armed
 * through fault injection replaces the platform's own version, so tests can imitate another one.
 */
#include "platform/runtime/attributes.h"

#include "platform/runtime/faults.h"
#include "platform/runtime/operation.h"

namespace orva::platform {

OSErr queryAttribute(FourCC attribute, int32_t* value) {
  if (const OSErr e = operationRefusal(kSelQueryAttribute)) return e;
  if (value == nullptr) return failOperation(kSelQueryAttribute, err::paramErr);
  if (attribute != kAttributePlatformVersion) return failOperation(kSelQueryAttribute, err::unknownAttribute);
  *value = faults::attributeValue(attribute).value_or(kPlatformVersion);
  return err::noErr;
}

}  // namespace orva::platform
