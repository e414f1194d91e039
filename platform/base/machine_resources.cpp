#include "platform/base/machine_resources.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace corvana::base {
namespace {

// What a render plans with when the machine tells us nothing: small enough
// for any machine the tool is likely to run on.
constexpr std::int64_t kFallbackMemoryBytes = std::int64_t{2} << 30;

// The whole of a small kernel file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  constexpr std::string_view kSpace = " \t\n";
  for (auto start = text.find_first_not_of(kSpace); start != std::string_view::npos;) {
    const auto end = std::min(text.find_first_of(kSpace, start), text.size());
    found.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(kSpace, end);
  }
  return found;
}

// A whole non-negative decimal number; "max" and anything garbled are none.
std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// A file that holds one number and nothing else (memory.max, memory.current).
std::optional<std::int64_t> onlyNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto fields = words(*text);
  return fields.size() == 1 ? number(fields[0]) : std::nullopt;
}

// The number after `key` on the line that starts with it, in files made of
// "key value [unit]" lines (/proc/meminfo, memory.stat).
std::optional<std::int64_t> keyedNumber(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto fields = words(line);
    if (fields.size() >= 2 && fields[0] == key) return number(fields[1]);
  }
  return std::nullopt;
}

// `root` ready to have absolute paths put after it ("/" becomes "").
std::string prefixOf(std::string root) {
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

// This process's cgroup v2 folder and every one above it, leaf first, up to
// the mount itself. Only the mount when the process's place is unknown: on
// cgroup v1 there is no "0::" line, and a process outside its cgroup
// namespace sees a path with ".." that names nothing under the mount. The
// mount is read too because inside a container it is the container's own
// cgroup, where the limits are.
std::vector<std::string> cgroupChain(const std::string& prefix) {
  const std::string mount = prefix + "/sys/fs/cgroup";
  std::string path;
  if (const auto text = readFile(prefix + "/proc/self/cgroup")) {
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("0::")) path = line.substr(3);
  }
  if (!path.starts_with('/') || path.find("..") != std::string::npos) path.clear();
  std::vector<std::string> chain;
  while (path.size() > 1) {
    chain.push_back(mount + path);
    path.resize(path.rfind('/'));
  }
  chain.push_back(mount);
  return chain;
}

// The processors a cpu.max of "quota period" allows, rounded up: a quota of
// one and a half keeps two encoders busy part of the time, and running one
// would leave half a processor unused. "max period" is no limit.
std::optional<int> cpuLimit(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto fields = words(*text);
  if (fields.size() != 2) return std::nullopt;
  const auto quota = number(fields[0]);
  const auto period = number(fields[1]);
  if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
  const std::int64_t cpus = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<int>(std::min<std::int64_t>(cpus, INT_MAX));
}

// What a cgroup's memory limit leaves for us. memory.current counts the
// page cache too, which the kernel drops before it would hit the limit, so
// the cache it can drop first (inactive_file) is not counted as taken: a
// render that has read gigabytes of input would otherwise see no room left.
std::optional<std::int64_t> memoryHeadroom(const std::string& folder) {
  const auto limit = onlyNumber(readFile(folder + "/memory.max"));
  if (!limit) return std::nullopt;
  std::int64_t used = onlyNumber(readFile(folder + "/memory.current")).value_or(0);
  if (const auto stat = readFile(folder + "/memory.stat"))
    used -= std::min(used, keyedNumber(*stat, "inactive_file").value_or(0));
  return std::max<std::int64_t>(*limit - used, 0);
}

// The processors in this thread's affinity mask. The mask is sized up until
// the kernel takes it, for machines with more processors than a plain
// cpu_set_t holds (1024).
int maskedCpus() {
  for (int cpus = 1024; cpus <= (1 << 22); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const int count = sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : -1;
    const bool maskTooSmall = count < 0 && errno == EINVAL;
    CPU_FREE(set);
    if (count > 0) return count;
    if (!maskTooSmall) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(std::min<long>(online, INT_MAX)) : 1;
}

}  // namespace

int usableCpus(const std::string& root, int affinityCount) {
  int cpus = affinityCount;
  for (const auto& folder : cgroupChain(prefixOf(root)))
    if (const auto limit = cpuLimit(readFile(folder + "/cpu.max"))) cpus = std::min(cpus, *limit);
  return std::max(cpus, 1);
}

std::int64_t usableMemoryBytes(const std::string& root) {
  const std::string prefix = prefixOf(root);
  std::optional<std::int64_t> bytes;
  if (const auto meminfo = readFile(prefix + "/proc/meminfo"))
    if (const auto kib = keyedNumber(*meminfo, "MemAvailable:"); kib && *kib <= INT64_MAX / 1024)
      bytes = *kib * 1024;
  for (const auto& folder : cgroupChain(prefix))
    if (const auto headroom = memoryHeadroom(folder))
      bytes = std::min(bytes.value_or(*headroom), *headroom);
  return bytes.value_or(kFallbackMemoryBytes);
}

int usableCpus() {
  return usableCpus("/", maskedCpus());
}

std::int64_t usableMemoryBytes() {
  return usableMemoryBytes("/");
}

}  // namespace corvana::base
