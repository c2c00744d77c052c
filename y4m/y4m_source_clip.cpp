#include <algorithm>
#include <memory>
#include <vector>

#include "runtime/borrowed_frame.h"
#include "runtime/clip.h"
#include "y4m/y4m_stream.h"

namespace varkel {

namespace {

class Y4mSourceClip final : public Clip {
 public:
  Y4mSourceClip(std::shared_ptr<Y4mStream> stream, int open_ended_frames)
      : stream_(std::move(stream)), vi_(stream_->video_info()) {
    if (!stream_->length_known()) vi_.num_frames = std::clamp(open_ended_frames, 1, kOpenEndedFrameCount);
    const Y4mFrameShape& shape = stream_->shape();
    int offset = 0;
    PlaneLayout* planes[3] = {&y_, &u_, &v_};
    for (int p = 0; p < shape.planes; ++p) {
      *planes[p] = PlaneLayout{offset, shape.width[p], shape.width[p], shape.height[p]};
      offset += shape.width[p] * shape.height[p];
    }
    bytes_ = offset;
  }

  const VideoInfo& info() const override { return vi_; }
  PVideoFrame Frame(int n, Environment&) override {
    // Frames no longer referenced let go of their bytes before the next is
    // fetched, so that a pipe can read it into the buffer they held.
    ReleaseIdleFrames();
    FramePayload payload = stream_->Fetch(n);
    slots_.push_back(std::make_unique<Slot>(std::move(payload), bytes_, y_, u_, v_));
    return slots_.back()->frame.frame();
  }
  bool Parity(int) override { return !vi_.IsBFF(); }
  void ReleaseIdleFrames() override {
    std::erase_if(slots_, [](const std::unique_ptr<Slot>& slot) { return !slot->frame.Referenced(); });
  }

 private:
  // A served frame, over the stream's bytes, which it keeps alive.
  struct Slot {
    Slot(FramePayload served, int bytes, PlaneLayout y, PlaneLayout u, PlaneLayout v)
        : payload(std::move(served)), frame(payload.data, bytes, y, u, v) {}
    FramePayload payload;
    BorrowedFrame frame;
  };

  std::shared_ptr<Y4mStream> stream_;
  VideoInfo vi_;
  PlaneLayout y_, u_, v_;
  int bytes_ = 0;
  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace

ClipRef NewY4mSourceClip(std::shared_ptr<Y4mStream> stream, int open_ended_frames) {
  return std::make_shared<Y4mSourceClip>(std::move(stream), open_ended_frames);
}

}  // namespace varkel
