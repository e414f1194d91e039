#pragma once
// Internal to the platform layer: how many processors and how much memory
// this process may really use, so that the render engine can size how many
// encoders it runs side by side from the machine alone. The core count of
// the host is the wrong answer in a container or a batch job: there the
// affinity mask (taskset, cpusets) and the cgroup v2 quota (a Kubernetes
// pod's CPU and memory limits) are what the kernel will actually grant.

#include <cstdint>
#include <string>

namespace corvana::base {

// The processors in this thread's affinity mask, limited by the cgroup v2
// CPU quota of this process's cgroup and of every cgroup above it (a
// fraction of a processor counts as a whole one). Never below 1.
int usableCpus();

// The memory a render may plan to take, in bytes: the kernel's estimate of
// what is available without swapping, limited by the headroom left under
// the cgroup v2 memory limit of this process's cgroup and of every cgroup
// above it. A fixed 2 GiB when none of these can be read.
std::int64_t usableMemoryBytes();

// The same read under `root` in place of "/" (its proc/self/cgroup,
// proc/meminfo and sys/fs/cgroup/...), with `affinityCount` in place of the
// real mask: for tests, which build a small tree of these files.
int usableCpus(const std::string& root, int affinityCount);
std::int64_t usableMemoryBytes(const std::string& root);

}  // namespace corvana::base
