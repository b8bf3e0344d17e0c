#pragma once

namespace platform {

// For programs that hold a password or its digest in memory (the digest logs in as well as the
// password does): no core file, and no reading of the process's memory by other processes of
// the same user (ptrace, /proc/PID/mem). Call first thing in main. False when the system
// refused either step.
bool DisableCoreDumps();

}  // namespace platform
