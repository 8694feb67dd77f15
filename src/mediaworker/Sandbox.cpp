#include "mediaworker/Sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace lz::mediaworker {

bool ApplyLimits(const Limits& limits, std::string* error) {
  // Never above a limit the site itself runs under (raising a hard limit fails).
  auto set = [&](int resource, rlim_t value, const char* name) {
    rlimit now{};
    if (::getrlimit(resource, &now) == 0 && now.rlim_max != RLIM_INFINITY) value = std::min(value, now.rlim_max);
    const rlimit r{value, value};
    if (::setrlimit(resource, &r) == 0) return true;
    *error = std::string("setrlimit ") + name + ": " + std::strerror(errno);
    return false;
  };
  // Writing to a regular file fails instead of raising SIGXFSZ (stderr may be one).
  ::signal(SIGXFSZ, SIG_IGN);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's shadow memory alone is terabytes of address space.
  constexpr bool kLimitAddressSpace = false;
#else
  constexpr bool kLimitAddressSpace = true;
#endif
  if ((kLimitAddressSpace && !set(RLIMIT_AS, limits.addressSpace, "AS")) || !set(RLIMIT_NOFILE, limits.openFiles, "NOFILE") ||
      !set(RLIMIT_CORE, 0, "CORE") || !set(RLIMIT_FSIZE, 0, "FSIZE"))
    return false;
  if (::prctl(PR_SET_DUMPABLE, 0) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    *error = std::string("prctl: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool ApplySeccomp(std::string* error) {
  scmp_filter_ctx ctx = ::seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (!ctx) {
    *error = "seccomp_init failed";
    return false;
  }
  int rc = 0;
  auto allow = [&](int nr) {
    if (rc == 0 && nr >= 0) rc = ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0);
  };
  auto deny = [&](int nr, int err) {
    if (rc == 0 && nr >= 0) rc = ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(err), nr, 0);
  };
  // I/O on the fds the worker holds (its socket, stderr): it can open no others.
  for (const char* name : {"read", "write", "readv", "writev", "pread64", "pwrite64", "recvmsg", "sendmsg",
                           "recvfrom", "sendto", "close", "lseek", "fstat", "newfstatat", "poll", "ppoll",
                           "shutdown"})
    allow(::seccomp_syscall_resolve_name(name));
  // Memory.
  for (const char* name : {"mmap", "munmap", "mprotect", "mremap", "brk", "madvise"})
    allow(::seccomp_syscall_resolve_name(name));
  // Threads and their synchronisation, clocks, randomness.
  for (const char* name : {"futex", "set_robust_list", "get_robust_list", "rseq", "set_tid_address", "gettid",
                           "getpid", "exit", "exit_group", "rt_sigreturn", "rt_sigprocmask", "rt_sigaction",
                           "sigaltstack", "sched_yield", "sched_getaffinity",
                           "sched_getparam", "sched_getscheduler", "clock_gettime", "clock_getres",
                           "gettimeofday", "nanosleep", "clock_nanosleep", "getrandom", "getrusage", "times",
                           "sysinfo", "membarrier"})
    allow(::seccomp_syscall_resolve_name(name));
  // prctl: a thread's own name only (PR_SET_NAME 15, PR_GET_NAME 16); any other option is refused.
  static_assert(PR_GET_NAME == PR_SET_NAME + 1);
  for (const auto cmp : {SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME), SCMP_A0(SCMP_CMP_EQ, PR_GET_NAME)})
    if (rc == 0) rc = ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prctl), 1, cmp);
  if (rc == 0)
    rc = ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_LT, PR_SET_NAME));
  if (rc == 0)
    rc = ::seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prctl), 1, SCMP_A0(SCMP_CMP_GT, PR_GET_NAME));
  // clone for threads only: a new process (no CLONE_THREAD) is killed.
  if (rc == 0)
    rc = ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                            SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD));
  // clone3 passes its flags in memory a filter cannot read: ENOSYS makes the C
  // library fall back to clone.
  deny(::seccomp_syscall_resolve_name("clone3"), ENOSYS);
  // Signals to itself only (abort()).
  if (rc == 0)
    rc = ::seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(::getpid())));
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime tests whether memory is readable by writing it to a pipe.
  allow(::seccomp_syscall_resolve_name("pipe2"));
  allow(::seccomp_syscall_resolve_name("pipe"));
#endif
  // Files and the network: refused, so that optional look-ups fail softly.
  for (const char* name : {"open", "openat", "openat2", "creat", "socket", "socketpair", "connect", "bind",
                           "listen", "accept", "accept4", "stat", "lstat", "access", "faccessat", "faccessat2",
                           "readlink", "readlinkat", "statx", "statfs", "fstatfs", "memfd_create",
#if !defined(__SANITIZE_ADDRESS__)
                           "pipe", "pipe2",
#endif
                           "eventfd2", "dup", "dup2", "dup3", "fcntl", "ioctl", "mkdir", "mkdirat",
                           "unlink", "unlinkat", "rename", "renameat", "renameat2", "truncate", "ftruncate",
                           "getcwd", "uname"})
    deny(::seccomp_syscall_resolve_name(name), EPERM);
  if (rc == 0) rc = ::seccomp_load(ctx);
  ::seccomp_release(ctx);
  if (rc != 0) {
    *error = std::string("seccomp: ") + std::strerror(-rc);
    return false;
  }
  return true;
}

}  // namespace lz::mediaworker
