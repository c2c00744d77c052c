// What the runtime sees of the host's frame buffers (they live on the host
// side of the module interface, abi/frame_store.h): how planes are laid
// out, and counts that tests use to tell that nothing leaked.
#pragma once

#include <cstdint>

#include "host_abi.h"

namespace varkel {

// How frame planes are laid out; tests widen pitches and surround every
// plane with guard bytes to catch kernels that stray outside a plane.
struct FrameLayoutOptions {
  int min_alignment = 64;  // at least this, whatever a caller asks for
  // Pitches and plane offsets are multiples of this (and of the caller's
  // alignment) rather than of the buffer's: a front end whose framework
  // packs rows tighter gets frames it can pass on as they are. 0: the
  // buffer's alignment.
  int row_alignment = 0;
  int extra_pitch = 0;     // bytes added to every pitch beyond the row
  int guard_bytes = 0;     // before and after every plane
  uint8_t guard_value = 0xA5;

  varkel_frame_options ForHost() const {
    return varkel_frame_options{min_alignment, row_alignment, extra_pitch, guard_bytes, guard_value};
  }
};

class FramePool {
 public:
  explicit FramePool(varkel_host* host) : host_(host) { varkel_host_frame_stats(host, &stats_); }

  int LiveFrames() const { return stats_.live_frames; }    // frames some handle still refers to
  int LiveBuffers() const { return stats_.live_buffers; }  // buffers some frame still refers to
  int Buffers() const { return stats_.buffers; }
  int64_t BytesAllocated() const { return stats_.bytes; }
  int Requests() const { return stats_.requests; }
  // True when every guard byte around every plane still holds its value.
  bool GuardsIntact() const { return varkel_host_guards_intact(host_) != 0; }

 private:
  varkel_host* host_;
  varkel_frame_stats stats_{};
};

}  // namespace varkel
