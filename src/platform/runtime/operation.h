// The guard every platform operation begins with, and the per-thread last errors.
#pragma once

#include "platform/runtime/types.h"

namespace orva::platform {

// Starts an operation: answers err::notStarted when the client layer is not started, or the code
// of an armed fault that is due; otherwise 0. The answer becomes the thread's last error of the
// operation's group (memory operations: the memory error; all others: the movie-toolbox error),
// so an operation that goes on to succeed leaves 0 there.
OSErr operationRefusal(Selector selector);

// Records the failure of an operation that has already entered; returns code for convenience.
OSErr failOperation(Selector selector, OSErr code);

// The same for operations that answer a value instead of a code: records code, returns answer.
template <typename Answer>
Answer failOperationAnswering(Selector selector, OSErr code, Answer answer) {
  failOperation(selector, code);
  return answer;
}

// The thread's last errors, as the two query operations report them.
OSErr lastMovieToolboxError();
OSErr lastMemoryError();

}  // namespace orva::platform
