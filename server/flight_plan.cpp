#include "server/flight_plan.h"

#include <algorithm>

namespace varkel {

FlightPlan PlanFlight(int threads, const FrameCosts& costs) {
  const int64_t frame = std::max<int64_t>(costs.source + costs.record, 1);
  const int64_t worker = frame + std::max<int64_t>(costs.worker, 0);
  const int workers = int(std::clamp<int64_t>(kFramesInFlightBytes / worker, 1, std::max(threads, 1)));
  // One worker asks for its frames in order: the pipe keeps the one it
  // asks for again (VarkelReduceBy2At60 asks for each twice).
  if (workers == 1) return FlightPlan{};
  // Two frames a worker, and two, leave workers room to go on while the
  // writer catches up; fewer where the bytes run out, never fewer than one
  // a worker. No function asks for a source frame later than its output
  // frame, nor one more than a frame further on than the output frame
  // before it, so the frames in flight never need more source frames than
  // there are of them.
  const int64_t left = kFramesInFlightBytes - workers * std::max<int64_t>(costs.worker, 0);
  const int frames = int(std::clamp<int64_t>(left / frame, workers, 2 * int64_t(workers) + 2));
  return FlightPlan{workers, frames, frames};
}

}  // namespace varkel
