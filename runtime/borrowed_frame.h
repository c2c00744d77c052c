// A host frame over bytes that belong to someone else: a window of a mapped
// input file, an upstream element's buffer. It keeps a handle of its own,
// so that no filter sees the frame as writable: its bytes are not ours to
// change.
#pragma once

#include <cstdint>

#include "host/varkel_host.h"

namespace varkel {

// Where one plane lies in a frame's bytes.
struct PlaneLayout {
  int offset = 0;
  int pitch = 0;
  int row_size = 0;
  int height = 0;
  bool operator==(const PlaneLayout&) const = default;
};

// The interface's frame over `bytes`: the Y plane's geometry, and the U and
// V planes' offsets and shared pitch. Chroma row size and height are half
// of the Y plane's, rounded down, as the interface has them; a `u` without
// a pitch leaves the frame without chroma planes.
inline VideoFrame FrameOver(VideoFrameBuffer* buffer, const PlaneLayout& y, const PlaneLayout& u,
                            const PlaneLayout& v) {
  return VideoFrame{0, buffer, y.offset, y.pitch, y.row_size, y.height, u.offset, v.offset, u.pitch};
}

class BorrowedFrame {
 public:
  BorrowedFrame(const uint8_t* bytes, int size, PlaneLayout y, PlaneLayout u, PlaneLayout v)
      : buffer_{const_cast<uint8_t*>(bytes), size, 0, 1}, frame_(FrameOver(&buffer_, y, u, v)), hold_(&frame_) {}
  BorrowedFrame(const BorrowedFrame&) = delete;
  BorrowedFrame& operator=(const BorrowedFrame&) = delete;

  const PVideoFrame& frame() const { return hold_; }
  // Whether anyone but this still holds the frame: until then the bytes
  // must stay where they are.
  bool Referenced() const { return hold_->RefCount() > 1; }

 private:
  VideoFrameBuffer buffer_;
  VideoFrame frame_;
  PVideoFrame hold_;  // released first, before the frame and buffer go
};

}  // namespace varkel
