// Serving a clip's frames and writing them in order, on one thread or on
// several. Each worker thread has a filter chain of its own, since the
// runtime's clips and its environment serve one request at a time; workers
// pack finished frames into ordered slots, and one writer writes runs of
// them with few large writes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "runtime/environment.h"
#include "server/output_file.h"
#include "server/progress.h"
#include "y4m/y4m_writer.h"

namespace varkel {

// One worker's environment (with the module loaded) and output clip. The
// clip is declared last so that it goes before its environment.
struct Chain {
  std::unique_ptr<Environment> env;
  ClipRef source;
  ClipRef output;
  // Called after each output frame is made, before it is written; raises
  // EndOfStream when the frame cannot be trusted (its source shrank).
  std::function<void()> confirm_source;
};

// Writes frames first..last (inclusive) of the chains' output clip, which
// must all be alike: the same script over the same source. Stops early,
// without error, when the source raises EndOfStream. Returns the number of
// frames written; script and output errors pass through. Several chains
// have at most `frames_in_flight` output frames being made or waiting to be
// written at once (0: two per chain and two); a worker waits for a frame's
// turn rather than make more.
int64_t PumpFrames(std::span<Chain> chains, int first, int last, const Y4mWriter& writer, OutputFile& out,
                   Progress& progress, int frames_in_flight = 0);

}  // namespace varkel
