// A y4m stream as frames by number. A seekable file is mapped and indexed
// up front, so its length is known and frames are served in place, in any
// order. A pipe is read as frames are asked for; its length is open-ended
// and it keeps a window of recent frames, since a chain may ask for a
// frame more than once (VarkelReduceBy2At60 asks for each twice).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "varkel_host.h"
#include "y4m.h"

namespace varkel {

// The frame count a stream of unknown length reports. It leaves room for
// VarkelReduceBy2At60 to double it within an int.
constexpr int kOpenEndedFrameCount = 1 << 29;

// Where and how a stream was damaged after its header.
struct StreamDamage {
  int64_t frame = 0;   // the first frame lost
  int64_t offset = 0;  // byte offset of that frame's FRAME line
  std::string what;
};

// One frame's payload and what keeps it alive.
struct FramePayload {
  const uint8_t* data = nullptr;
  std::shared_ptr<const void> keep;
};

class Y4mStream {
 public:
  virtual ~Y4mStream() = default;

  const Y4mHeader& header() const { return header_; }
  const Y4mFrameShape& shape() const { return shape_; }
  const std::string& name() const { return name_; }
  // The clip description: size, rate, pixel type, field order and count.
  VideoInfo video_info() const;

  virtual bool length_known() const = 0;
  // kOpenEndedFrameCount while the length is unknown.
  virtual int frame_count() const = 0;
  // Frame n (clamped to frame 0 from below, and into a known length).
  // Raises EndOfStream past the real end of a stream of unknown length and
  // InputError for what cannot be served. Safe to call from any thread.
  virtual FramePayload Fetch(int n) = 0;
  // The damage found so far; complete once the end has been reached.
  virtual std::optional<StreamDamage> damage() const = 0;

 protected:
  Y4mStream(std::string name, Y4mHeader header);

 private:
  std::string name_;
  Y4mHeader header_;
  Y4mFrameShape shape_;
};

// Opens a y4m file, or standard input for "-", and reads its header.
// A pipe keeps the last `pipe_window` frames. Raises InputError.
std::shared_ptr<Y4mStream> OpenY4mStream(const std::string& path, int pipe_window = 16);

// The source clip over a stream: frames in place, read only.
PClip NewY4mSourceClip(std::shared_ptr<Y4mStream> stream);

}  // namespace varkel
