/*
 * Changes the calling thread's slice with a raw system call, for SCHED_OTHER threads alone.
 */
#include "platform/thread_timing.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

// The kernel's struct sched_attr (glibc 2.36 has no wrapper for it).
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
};

}  // namespace

bool request_short_slice(std::chrono::microseconds slice) {
  const int policy = ::sched_getscheduler(0);
  if (policy != SCHED_OTHER) return false;
  // -1 is also a valid nice value, so errno, cleared first, tells a failure apart.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);  // the calling thread's
  if (errno != 0) return false;
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.sched_policy = SCHED_OTHER;
  // The call sets nice too, so a zero here would discard the thread's own value.
  attr.sched_nice = nice;
  // For this policy the field carries the slice in nanoseconds: 500 us becomes 500000.
  attr.sched_runtime = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(slice).count());
  return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace platform
