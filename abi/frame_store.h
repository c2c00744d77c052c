// Frame buffers for NewVideoFrame, laid out as the interface's hosts lay
// them out. A buffer whose frame is no longer referenced is reused for the
// next frame of the same layout, so serving a stream allocates only as many
// buffers as are held at once.
#pragma once

#include "abi/crt.h"
#include "abi/host_abi.h"
#include "abi/node_list.h"
#include "host/varkel_host.h"

namespace varkel::abi {

// Where the planes of a frame lie in its buffer.
struct FrameShape {
  int offset, pitch, row_size, height;
  int offset_u, offset_v, pitch_uv;
  int size;  // bytes of the whole buffer, guards included
  bool operator==(const FrameShape&) const = default;
};

// Y, and for 8-bit 4:2:0 the U and V planes at half width and height
// (rounded down); other types get one plane of their row bytes.
bool LayOutFrame(const VideoInfo& vi, int align, const varkel_frame_options& options, FrameShape& shape);

class FrameStore {
 public:
  explicit FrameStore(const varkel_frame_options& options) : options_(options) {}
  FrameStore(const FrameStore&) = delete;
  FrameStore& operator=(const FrameStore&) = delete;
  ~FrameStore();

  // A frame with no references yet, or null when memory runs out.
  VideoFrame* NewFrame(const FrameShape& shape, int align);
  // A frame over part of `source`'s buffer, counted as one more frame of it.
  VideoFrame* NewSubframe(const VideoFrame& source);

  void Stats(varkel_frame_stats& stats) const;
  bool GuardsIntact() const;
  const varkel_frame_options& options() const { return options_; }

 private:
  struct Entry {
    Entry* next;
    FrameShape shape;
    void* block;  // as malloc gave it; `buffer.data` is aligned within
    VideoFrameBuffer buffer;
    VideoFrame frame;
    ~Entry() { free(block); }
    bool Idle() const { return VarkelCountOf(&frame.refcount) == 0 && VarkelCountOf(&buffer.refcount) == 0; }
  };
  struct Subframe {
    Subframe* next;
    VideoFrame frame;
  };
  void TrimIdle();
  void ReclaimSubframes();

  varkel_frame_options options_;
  NodeList<Entry> entries_;
  NodeList<Subframe> subframes_;
};

}  // namespace varkel::abi
