#pragma once

#include <cstdint>

#include "platform/render_engine/pipeline/segment_workers.h"

namespace corvana::media::engine {

// What the machine offers a render: the CPUs the process may run on (its
// affinity and its container's quota) and the memory it may take.
struct MachineSize {
  int cpus = 1;
  std::int64_t memoryBytes = 0;
};

// What one worker's memory grows with: the encoded frame, the largest
// source picture it decodes and how many video tracks it decodes at once.
struct WorkerLoad {
  std::int64_t outputPixels = 0;
  std::int64_t sourcePixels = 0;
  int videoTracks = 1;
};

// The most memory one worker holds, by the formula the worker count is
// bounded with (see the .cpp file).
std::int64_t workerBytes(const WorkerLoad& load, int decodeThreads);

// How many workers run side by side, and the threads of their decoders:
//
//   workers = max(1, min(cpus / 6, largest n with n * workerBytes <= memory / 2))
//   workerBytes = 325 * output pixels
//               + video tracks * (16 + decode threads) * 3 * largest source pixels
//
// where cpus are those the process may run on (affinity and container
// quota) and memory what it may take (available memory, container limit).
// Decoders get the worker's share of the cores, at most eight (twice the
// share, at most sixteen, from 4K sources on) when several workers share the
// cores; a lone worker leaves the count to the library. Nothing of it
// reaches the file's bytes.
WorkerShare shareMachine(MachineSize machine, const WorkerLoad& load);

}  // namespace corvana::media::engine
