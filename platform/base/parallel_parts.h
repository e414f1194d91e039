#pragma once
// Internal to the platform layer: splitting work on one picture across the
// machine's cores.

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace corvana::media {

// How many parts a job over `bytes` of picture is worth splitting into: one
// per core (at most four) for pictures of a megabyte or more, else one.
inline int usefulParts(std::size_t bytes) {
  if (bytes < (std::size_t{1} << 20)) return 1;
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 4u));
}

// Runs job(part, parts) for every part, the first on the calling thread and
// the others on threads of their own; a part whose thread cannot be started
// runs on the calling thread. Returns when all are done.
template <class Job>
void runInParts(int parts, const Job& job) {
  std::vector<std::thread> helpers;
  for (int part = 1; part < parts; ++part) {
    try {
      helpers.emplace_back([&job, part, parts] { job(part, parts); });
    } catch (...) {
      job(part, parts);
    }
  }
  job(0, parts);
  for (auto& helper : helpers) helper.join();
}

// The first of `count` items that belongs to `part` of `parts`.
inline int partStart(int count, int part, int parts) {
  return static_cast<int>(static_cast<long long>(count) * part / parts);
}

}  // namespace corvana::media
