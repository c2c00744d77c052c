// How many frames a run has in flight and how many workers make them, from
// what a frame costs in memory: bytes, not frame counts, bound a run, so
// that large frames get fewer frames in flight (and fewer workers) rather
// than more memory, whatever --threads asks for.
#pragma once

#include <cstdint>

namespace varkel {

// The bytes the frames in flight may take together: source frames read or
// mapped, the frames each worker's chain holds, and output records waiting
// to be written. One frame in flight is always allowed, however large.
constexpr int64_t kFramesInFlightBytes = int64_t(112) << 20;

// What one frame in flight costs.
struct FrameCosts {
  int64_t source = 0;  // a source frame's bytes, read from a pipe or mapped from a file
  int64_t worker = 0;  // what a worker's chain holds: the converted frame, each function's output frame
  int64_t record = 0;  // an output frame's y4m record
};

struct FlightPlan {
  int workers = 1;      // threads making frames
  int frames = 1;       // output frames being made or waiting to be written, at most
  int pipe_window = 1;  // source frames a pipe keeps: every one a worker may still ask for
};

// The plan for at most `threads` workers. Frames beyond the first cost a
// source frame and a record each; every worker adds its chain's frames.
FlightPlan PlanFlight(int threads, const FrameCosts& costs);

}  // namespace varkel
