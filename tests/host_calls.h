// Calls of our host's side of the module interface that only tests make:
// the environment's frame services and a module clip's own answers, made
// through the C face as the runtime would make them.
#pragma once

#include <atomic>

#include "runtime/environment.h"
#include "runtime/memory_clip.h"

namespace varkel::test {

// Replaces *frame by a writable frame with the same bytes and returns true,
// or returns false when it was writable already.
bool MakeWritable(Environment& env, PVideoFrame* frame);
// A frame over part of `source`'s buffer.
PVideoFrame Subframe(Environment& env, const PVideoFrame& source, int rel_offset, int new_pitch, int new_row_size,
                     int new_height);
void BitBlt(Environment& env, BYTE* dstp, int dst_pitch, const BYTE* srcp, int src_pitch, int row_size, int height);

// The interface version a module's clip reports, and its SetCacheHints.
int ModuleClipVersion(const ClipRef& clip);
int SetCacheHints(const ClipRef& clip, int cachehints, int frame_range);

// A memory clip that remembers what it was asked for.
class RecordingClip : public MemoryClip {
 public:
  using MemoryClip::MemoryClip;

  PVideoFrame Frame(int n, Environment& env) override;
  bool Parity(int n) override;

  // What the last request asked for, and how many there were.
  int last_request() const { return last_request_; }
  int requests() const { return requests_; }
  int last_parity_request() const { return last_parity_request_; }

 private:
  std::atomic<int> last_request_{0};
  std::atomic<int> requests_{0};
  std::atomic<int> last_parity_request_{0};
};

}  // namespace varkel::test
