// Ctrl-C, SIGTERM and SIGHUP: the first one is noted, and the command that runs stops at its next
// step and cleans up (a movie being written is finished with what it holds so far). The exit
// status is then 128 plus the signal's number, as shells report a process the signal ended.
#pragma once

namespace orva::tool {

// Installs the handlers for the rest of the process.
void watchForInterruptions();
// The signal that asked to stop, or 0.
int interruption();
// 128 + the signal's number.
int interruptedStatus();

}  // namespace orva::tool
