// The chain's source clip: the input buffer in hand. Its planes reach the
// functions where they lie in the buffer, with the strides and offsets of
// its video meta; a buffer whose planes cannot be described in place (they
// lie in memories too far apart for the host's offsets) is copied into a
// host frame instead. Input of any other format the element takes
// (input_format.h) is converted field by field into a host frame of 8-bit
// 4:2:0.
#pragma once

#include <gst/video/video.h>

#include <memory>
#include <optional>
#include <vector>

#include "conversion/field_conversion.h"
#include "host/varkel_host.h"
#include "runtime/memory_clip.h"

namespace varkel::gst {

// The host's description of the input that `info` describes, as the
// functions see it (converted input as 8-bit 4:2:0). The frame count is a
// stand-in: a stream has no known length.
VideoInfo HostVideoInfo(const GstVideoInfo& info, int frame_count);

// The caps' own field order (true: top field first), when they give one.
std::optional<bool> CapsTopFieldFirst(const GstVideoInfo& info);

class InputClip final : public Clip {
 public:
  // Raises ScriptError for converted input the conversion cannot take.
  InputClip(const VideoInfo& vi, const GstVideoInfo& info);
  ~InputClip() override;

  // Makes `buffer` the frame every request is served from, mapping it for
  // reading, or copying it into a frame of `env`'s. Raises ScriptError
  // when it cannot be mapped.
  void Present(GstBuffer* buffer, Environment& env);

  // Unmaps the inputs that no filter holds any more, but the one in hand.
  void ReleaseUnheld();

  // The buffer in hand, whatever the number: the element asks for the
  // outputs of one input at a time.
  PVideoFrame Frame(int n, Environment& env) override;
  bool Parity(int n) override;
  const VideoInfo& info() const override { return vi_; }

  // Input buffers mapped by any clip in this process: a filter may hold
  // its latest source frame after a request, so the buffer stays mapped
  // until then.
  static int LiveMappings();
  // Input frames copied because their planes could not be served in place.
  static int64_t Copies();

 private:
  struct Slot;
  std::unique_ptr<Slot> MapInPlace(GstBuffer* buffer);
  std::unique_ptr<Slot> CopyIntoHostFrame(GstBuffer* buffer, Environment& env);
  std::unique_ptr<Slot> ConvertIntoHostFrame(GstBuffer* buffer, Environment& env);

  HostClipCount counted_;
  VideoInfo vi_;
  GstVideoInfo info_;
  std::unique_ptr<FieldConversion> conversion_;  // for formats not served as they stand
  std::vector<std::unique_ptr<Slot>> slots_;
  Slot* current_ = nullptr;
};

}  // namespace varkel::gst
