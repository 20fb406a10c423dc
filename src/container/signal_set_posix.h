#pragma once

// The kernel's own signal set, one bit per signal from 1 to 64, for the
// POSIX side of the file work and for the front ends that hold signals
// with it. The C library's mask functions leave out the two signals it
// keeps for its threads, 32 and 33, whose default action ends the process
// like any other's and which any program may send by number: only the
// system calls themselves, given this set, reach every signal.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace mapscripts::file_access {

using KernelSignalSet = std::uint64_t;
static_assert(_NSIG - 1 == 64, "the kernel's signal set is 64 bits here");

[[nodiscard]] constexpr KernelSignalSet bitOf(int signal) { return KernelSignalSet{1} << (signal - 1); }

// Like pthread_sigmask, it acts on the calling thread alone.
inline void setThreadMask(int how, const KernelSignalSet* mask, KernelSignalSet* before) {
    ::syscall(SYS_rt_sigprocmask, how, mask, before, sizeof(KernelSignalSet));
}

}  // namespace mapscripts::file_access
