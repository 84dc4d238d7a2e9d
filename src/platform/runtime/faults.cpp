/*
 * Keeps armed faults and attribute values in one mutex-guarded table, which consult and
 * attributeValue search. Both first test an atomic flag that arming sets and disarmAll clears, and
 * answer nothing while it is clear. Calls are counted per armed fault, from the moment it is
 * armed.
 */
#include "platform/runtime/faults.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace orva::platform::faults {
namespace {

struct ArmedFault {
  Selector selector;
  int nthCall;
  OSErr code;
  bool repeat;
  int callsSeen;
};

struct ArmedAttribute {
  FourCC attribute;
  int32_t value;
};

struct FaultTable {
  std::mutex lock;
  std::vector<ArmedFault> faults;
  std::vector<ArmedAttribute> attributes;
};

FaultTable& table() {
  static FaultTable instance;
  return instance;
}

// Checked without the lock so that an unarmed platform pays one load per operation.
std::atomic<bool> anyArmed{false};

}  // namespace

void armFault(Selector selector, int nthCall, OSErr code, bool repeat) {
  std::lock_guard guard(table().lock);
  // An nthCall below 1 becomes 1, which makes the fault due on the next matching call.
  table().faults.push_back({selector, nthCall < 1 ? 1 : nthCall, code, repeat, 0});
  anyArmed.store(true, std::memory_order_release);
}

void armAttribute(FourCC attribute, int32_t value) {
  std::lock_guard guard(table().lock);
  table().attributes.push_back({attribute, value});
  anyArmed.store(true, std::memory_order_release);
}

void disarmAll() {
  std::lock_guard guard(table().lock);
  table().faults.clear();
  table().attributes.clear();
  anyArmed.store(false, std::memory_order_release);
}

std::optional<OSErr> consult(Selector selector) {
  if (!anyArmed.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard guard(table().lock);
  std::optional<OSErr> answer;
  for (ArmedFault& fault : table().faults) {
    if (fault.selector != selector) continue;
    // Counting goes on after an answer is found: with one-shot faults armed for calls 1 and 2,
    // call 1 gets the first code and call 2 the second.
    ++fault.callsSeen;
    const bool due = fault.repeat ? fault.callsSeen >= fault.nthCall : fault.callsSeen == fault.nthCall;
    if (due && !answer) answer = fault.code;
  }
  return answer;
}

std::optional<int32_t> attributeValue(FourCC attribute) {
  if (!anyArmed.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard guard(table().lock);
  // Newest first, so the value armed last wins; consult instead prefers the oldest due fault.
  for (auto it = table().attributes.rbegin(); it != table().attributes.rend(); ++it)
    if (it->attribute == attribute) return it->value;
  return std::nullopt;
}

}  // namespace orva::platform::faults
