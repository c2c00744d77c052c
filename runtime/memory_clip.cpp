/*
 * Serves generated video by calling a painter on a fresh frame, and audio from a formula over byte
 * offsets.
 */
#include "runtime/memory_clip.h"

#include <algorithm>

#include "runtime/environment.h"

namespace varkel {

MemoryClip::MemoryClip(const VideoInfo& vi, Painter painter) : vi_(vi), painter_(std::move(painter)) {}

PVideoFrame MemoryClip::Frame(int n, Environment& env) {
  // With 10 frames, -1 becomes 0 and 12 becomes 9; an empty clip takes 0, since clamp needs an
  // upper bound not below its lower.
  const int clamped = vi_.num_frames > 0 ? std::clamp(n, 0, vi_.num_frames - 1) : 0;
  PVideoFrame frame = env.NewFrame(vi_);
  if (painter_) painter_(clamped, *frame.get());
  return frame;
}

bool MemoryClip::Parity(int) {
  return vi_.IsTFF() || !vi_.IsBFF();
}

int64_t MemoryClip::AudioBytesPerSample(const VideoInfo& vi) {
  return int64_t(std::max(vi.nchannels, 1)) * std::max(vi.sample_type, 1);
}

void MemoryClip::Audio(void* buf, int64_t start, int64_t count) {
  const int64_t per_sample = AudioBytesPerSample(vi_);
  auto* out = static_cast<uint8_t*>(buf);
  for (int64_t i = 0; i < count * per_sample; ++i) out[i] = uint8_t((((start * per_sample) + i) * 7 + 3) % 251);
}

}  // namespace varkel
