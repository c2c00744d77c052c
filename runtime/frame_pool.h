// What the runtime sees of the host's frame buffers (they live on the host
// side of the module interface, abi/frame_store.h): how planes are laid
// out, and counts that tests use to tell that nothing leaked.
#pragma once

#include <cstdint>

#include "abi/host_abi.h"

namespace varkel {

// How frame planes are laid out: the host side's own description of it.
using FrameLayoutOptions = varkel_frame_options;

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
