// A host frame over bytes that belong to someone else: a window of a mapped
// input file, an upstream element's buffer. It keeps a handle of its own,
// so that no filter sees the frame as writable: its bytes are not ours to
// change.
#pragma once

#include <cstdint>

#include "varkel_host.h"

namespace varkel {

class BorrowedFrame {
 public:
  BorrowedFrame(const uint8_t* bytes, int size, PlaneLayout y, PlaneLayout u, PlaneLayout v)
      : buffer_(const_cast<uint8_t*>(bytes), size), frame_(&buffer_, y, u, v), hold_(&frame_) {}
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
