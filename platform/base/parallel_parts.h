#pragma once
// Internal to the platform layer: splitting work on one picture across the
// machine's cores.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace corvana::base {

// How many parts a job over `bytes` of picture is worth splitting into: one
// per core (at most four) for pictures of a megabyte or more, else one.
inline int usefulParts(std::size_t bytes) {
  if (bytes < (std::size_t{1} << 20)) return 1;
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 4u));
}

// Runs job(part, parts) for every part, the first on the calling thread and
// the others on threads of their own; a part whose thread cannot be started
// runs on the calling thread. Returns when all are done. A part that throws
// (jobs allocate, so running out of memory is one way) never ends the
// process: every thread is joined first, then the first exception is thrown
// again on the calling thread, where the caller's own handling sees it.
template <class Job>
void runInParts(int parts, const Job& job) {
  // One slot per part, each written only by the thread that runs the part
  // and read after the joins.
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(std::max(parts, 1)));
  const auto run = [&job, &failures, parts](int part) noexcept {
    try {
      job(part, parts);
    } catch (...) {
      failures[static_cast<std::size_t>(part)] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  for (int part = 1; part < parts; ++part) {
    try {
      helpers.emplace_back(run, part);
    } catch (...) {
      run(part);
    }
  }
  run(0);
  for (auto& helper : helpers) helper.join();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// The first of `count` items that belongs to `part` of `parts`.
inline int partStart(int count, int part, int parts) {
  return static_cast<int>(static_cast<long long>(count) * part / parts);
}

}  // namespace corvana::base
