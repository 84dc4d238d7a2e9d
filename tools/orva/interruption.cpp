/*
 * The handler only stores a number for the commands to poll, since little else is allowed inside a
 * signal handler.
 */
#include "interruption.h"

#include <csignal>
#include <initializer_list>

namespace orva::tool {
namespace {

volatile std::sig_atomic_t caught = 0;

void onSignal(int number) {
  if (caught == 0) caught = number;
}

}  // namespace

void watchForInterruptions() {
  // Without SA_RESTART among the flags, a signal can cut short a blocking call.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

int interruption() { return caught; }

int interruptedStatus() { return 128 + caught; }

}  // namespace orva::tool
