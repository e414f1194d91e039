#pragma once
// Internal to the platform layer: whether memory is there to be had, for
// the few steps whose libraries cannot say so themselves (they report a
// failed allocation as broken data, or end the process).

#include <cstddef>

namespace corvana::base {

// Whether `bytes` more of memory can be mapped into this process now: its
// address-space limit (ulimit -v) and the kernel's overcommit rule allow
// it. Maps nothing lasting. A cgroup's memory limit is not seen here: the
// kernel there takes memory back when it is touched, not when it is asked
// for.
bool addressSpaceHolds(std::size_t bytes);

}  // namespace corvana::base
