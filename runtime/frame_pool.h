// Frame buffers for NewVideoFrame. A buffer whose frame is no longer
// referenced is reused for the next frame of the same layout, so serving a
// stream allocates only as many buffers as are held at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "varkel_host.h"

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
};

struct FrameGeometry {
  PlaneLayout y, u, v;
  int size = 0;  // bytes of the whole buffer, guards included
  bool operator==(const FrameGeometry&) const = default;
};

// Plane sizes of `vi`'s pixel type; chroma rows and heights rounded down.
FrameGeometry LayOutFrame(const VideoInfo& vi, int align, const FrameLayoutOptions& options);

class FramePool {
 public:
  explicit FramePool(FrameLayoutOptions options = {});
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;
  ~FramePool();

  PVideoFrame NewFrame(const VideoInfo& vi, int align);

  int LiveFrames() const;   // frames some handle still refers to
  int LiveBuffers() const;  // buffers some frame still refers to
  int Buffers() const { return int(entries_.size()); }
  int64_t BytesAllocated() const;

  // True when every guard byte around every plane still holds its value.
  bool GuardsIntact() const;
  const FrameLayoutOptions& options() const { return options_; }

 private:
  struct Entry;
  void TrimIdle();

  FrameLayoutOptions options_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace varkel
