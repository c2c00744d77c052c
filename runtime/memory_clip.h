// A source clip whose frames a function paints: the host's own source for
// generated video and the stand-ins that probe a script, and the child
// clip of tests.
#pragma once

#include <functional>

#include "runtime/clip.h"

namespace varkel {

class MemoryClip : public Clip {
 public:
  // Paints frame n (already clamped into the clip) into a writable frame.
  using Painter = std::function<void(int n, VideoFrame& frame)>;

  MemoryClip(const VideoInfo& vi, Painter painter);

  const VideoInfo& info() const override { return vi_; }
  PVideoFrame Frame(int n, Environment& env) override;
  // Top field first for clips marked so, bottom field first otherwise.
  bool Parity(int n) override;
  // Sample k of the clip is byte (k * 7 + 3) mod 251: recognisable audio.
  void Audio(void* buf, int64_t start, int64_t count) override;

  static int64_t AudioBytesPerSample(const VideoInfo& vi);

 private:
  VideoInfo vi_;
  Painter painter_;
};

}  // namespace varkel
