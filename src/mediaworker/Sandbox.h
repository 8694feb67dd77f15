#pragma once

// The media worker's confinement, applied once everything it needs is loaded:
// resource limits, no new privileges, and a seccomp filter that leaves it
// its own memory, threads, clocks and the fds it already holds.

#include <cstdint>
#include <string>

namespace lz::mediaworker {

struct Limits {
  std::uint64_t addressSpace = 2ull << 30;  // RLIMIT_AS
  int openFiles = 16;                       // RLIMIT_NOFILE
};

// Resource limits and PR_SET_NO_NEW_PRIVS; false and *error on failure.
bool ApplyLimits(const Limits& limits, std::string* error);

// The seccomp filter: anything not allowed kills the process; file and
// network calls (open, openat, socket, ...) fail with EPERM instead, so that a
// library probing for an optional file goes on without it.
bool ApplySeccomp(std::string* error);

}  // namespace lz::mediaworker
