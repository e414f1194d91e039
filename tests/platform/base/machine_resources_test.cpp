/*
 * Checks how many processors and how much memory the platform code says this process may use. The
 * table tests write a few small text files under a fresh directory, pass its path to usableCpus or
 * usableMemoryBytes as the root, and compare the answer with the row's expected value, so the
 * host's own files and limits do not decide the outcome. The last test gives no root: it asks
 * about the real machine and narrows the calling thread's affinity to see the count follow.
 */
#include "platform/base/machine_resources.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace corvana::base {
namespace {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;  // path under the root, contents

// 64 bits wide, as 8192 * kMiB is 2^33 and would overflow a 32-bit int.
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// A pretend machine root per case, holding only the kernel files it names.
class MachineResourcesTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's inside `pattern` itself, so the string is copied to base_ only after
  // the call has succeeded.
  void SetUp() override {
    std::string pattern = fs::temp_directory_path().string() + "/corvana-machine-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
  }
  void TearDown() override { fs::remove_all(base_); }

  // Writes one row's files and returns the root to pass on. The counter gives each call its own
  // directory, so a file from one row cannot be read in the next; an empty list still yields an
  // existing, empty root. The ofstream is a temporary, closed at the end of its statement, so the
  // contents are on file before the path is returned.
  std::string tree(const Files& files) {
    const fs::path root = base_ / std::to_string(trees_++);
    fs::create_directories(root);
    for (const auto& [path, contents] : files) {
      fs::create_directories((root / path).parent_path());
      std::ofstream(root / path) << contents;
    }
    return root.string();
  }

 private:
  fs::path base_;
  int trees_ = 0;
};

// A container's view, where the process sits in a pod's cgroup.
const std::string kInPod = "0::/kubepods/pod/ctr\n";
// No leading slash here: `root / path` with an absolute path would discard the root and point at
// the real /sys.
const std::string kPod = "sys/fs/cgroup/kubepods/pod/";
const std::string kLeaf = "sys/fs/cgroup/kubepods/pod/ctr/";

// The expected count is quota over period, rounded up, at the tightest level, and no more than the
// affinity given. 150000 / 100000 is 1.5 and gives 2; with the pod at 4 and the leaf at 3, the
// answer is 3 out of 64.
TEST_F(MachineResourcesTest, CpusAreTheAffinityMaskLimitedByTheTightestQuota) {
  struct Case {
    const char* what;
    Files files;
    int affinity;
    int expected;
  };
  const std::vector<Case> cases = {
      {"no cgroup files (cgroup v1, no mount)", {}, 8, 8},
      {"no limit", {{"proc/self/cgroup", kInPod}, {kLeaf + "cpu.max", "max 100000\n"}}, 8, 8},
      {"two processors",
       {{"proc/self/cgroup", kInPod}, {kLeaf + "cpu.max", "200000 100000\n"}},
       8,
       2},
      {"one and a half rounds up",
       {{"proc/self/cgroup", kInPod}, {kLeaf + "cpu.max", "150000 100000\n"}},
       8,
       2},
      {"half a processor is still one",
       {{"proc/self/cgroup", kInPod}, {kLeaf + "cpu.max", "50000 100000\n"}},
       8,
       1},
      {"the mask is tighter than the quota",
       {{"proc/self/cgroup", kInPod}, {kLeaf + "cpu.max", "400000 100000\n"}},
       1,
       1},
      {"a pod of two on a 64-core node, the container itself unlimited",
       {{"proc/self/cgroup", kInPod},
        {kPod + "cpu.max", "200000 100000\n"},
        {kLeaf + "cpu.max", "max 100000\n"}},
       64,
       2},
      {"the leaf tighter than its parent",
       {{"proc/self/cgroup", kInPod},
        {kPod + "cpu.max", "400000 100000\n"},
        {kLeaf + "cpu.max", "300000 100000\n"}},
       64,
       3},
      {"a garbled leaf leaves the parent's limit",
       {{"proc/self/cgroup", kInPod},
        {kPod + "cpu.max", "300000 100000\n"},
        {kLeaf + "cpu.max", "lots 100000\n"}},
       64,
       3},
      {"a quota without a period, or a zero period, is no limit",
       {{"proc/self/cgroup", kInPod},
        {kPod + "cpu.max", "200000\n"},
        {kLeaf + "cpu.max", "200000 0\n"}},
       64,
       64},
      {"inside a cgroup namespace the mount is the container's own cgroup",
       {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       64,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(usableCpus(tree(c.files), c.affinity), c.expected);
  }
}

// Room at a level is memory.max less memory.current plus inactive_file, never below zero: 1024 -
// 1000 + 600 = 624 MiB. The smallest room wins, so a pod with 2048 - 1800 = 248 beats its leaf
// with 1024 - 256 = 768.
TEST_F(MachineResourcesTest, MemoryIsWhatIsAvailableLimitedByTheTightestHeadroom) {
  // 8388608 kB is 8192 MiB. MemTotal is twice that, so reading the wrong line would show.
  const std::string kAvailable8G = "MemTotal: 16777216 kB\nMemAvailable: 8388608 kB\n";
  struct Case {
    const char* what;
    Files files;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"nothing readable: the fixed amount", {}, 2048 * kMiB},
      {"no cgroup files", {{"proc/meminfo", kAvailable8G}}, 8192 * kMiB},
      {"no MemAvailable line (an old kernel): the fixed amount",
       {{"proc/meminfo", "MemTotal: 16777216 kB\n"}},
       2048 * kMiB},
      {"no limit",
       {{"proc/meminfo", kAvailable8G},
        {"proc/self/cgroup", kInPod},
        {kLeaf + "memory.max", "max\n"}},
       8192 * kMiB},
      {"the limit less what is in use",
       {{"proc/meminfo", kAvailable8G},
        {"proc/self/cgroup", kInPod},
        {kLeaf + "memory.max", std::to_string(1024 * kMiB)},
        {kLeaf + "memory.current", std::to_string(256 * kMiB)}},
       768 * kMiB},
      {"the parent has less room left than the leaf",
       {{"proc/meminfo", kAvailable8G},
        {"proc/self/cgroup", kInPod},
        {kPod + "memory.max", std::to_string(2048 * kMiB)},
        {kPod + "memory.current", std::to_string(1800 * kMiB)},
        {kLeaf + "memory.max", std::to_string(1024 * kMiB)},
        {kLeaf + "memory.current", std::to_string(256 * kMiB)}},
       248 * kMiB},
      {"a cgroup limit with no meminfo",
       {{"proc/self/cgroup", kInPod}, {kLeaf + "memory.max", std::to_string(512 * kMiB)}},
       512 * kMiB},
      {"page cache the kernel drops first counts as room",
       {{"proc/meminfo", kAvailable8G},
        {"proc/self/cgroup", kInPod},
        {kLeaf + "memory.max", std::to_string(1024 * kMiB)},
        {kLeaf + "memory.current", std::to_string(1000 * kMiB)},
        {kLeaf + "memory.stat",
         "anon 1000\nfile 900\ninactive_file " + std::to_string(600 * kMiB) + "\n"}},
       624 * kMiB},
      {"over the limit leaves no room",
       {{"proc/self/cgroup", kInPod},
        {kLeaf + "memory.max", std::to_string(512 * kMiB)},
        {kLeaf + "memory.current", std::to_string(600 * kMiB)}},
       0},
      {"a garbled limit is ignored",
       {{"proc/meminfo", kAvailable8G},
        {"proc/self/cgroup", kInPod},
        {kLeaf + "memory.max", "lots\n"}},
       8192 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(usableMemoryBytes(tree(c.files)), c.expected);
  }
}

// What `taskset -c N` does to a process, done to this thread alone: the
// real count must follow the mask, not the processors the machine has.
TEST(MachineResources, TheRealCountFollowsTheAffinityMask) {
  cpu_set_t before;
  CPU_ZERO(&before);
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  EXPECT_GE(usableCpus(), 1);
  // An upper bound and not an equality, since a cgroup quota on the host may lower the count
  // further.
  EXPECT_LE(usableCpus(), CPU_COUNT(&before));

  // The first processor already allowed, as processor 0 may lie outside the mask.
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // Kept in a variable so that the thread has its full mask back before the result is checked.
  const int cpus = usableCpus();
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(cpus, 1);
}

}  // namespace
}  // namespace corvana::base
