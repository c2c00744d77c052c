// A y4m stream as frames by number. A regular file is mapped in windows of
// a few frames (small frames are read a window at a time instead), served
// in place in any order, and a window is unmapped once no frame in it is
// needed, so resident memory does not grow with the file. A file that
// shrinks while served is damage at the first frame it no longer holds. Its length comes from its size when its FRAME lines are the bare
// "FRAME" (otherwise from a scan of the FRAME lines alone); each frame's
// line is checked as it is served and a mismatch is damage there. A pipe
// is read as frames are asked for, straight into frame buffers; its length
// is open-ended and it keeps a window of recent frames, since a chain may
// ask for a frame more than once (VarkelReduceBy2At60 asks for each twice).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/varkel_host.h"
#include "runtime/clip.h"
#include "y4m/y4m.h"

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
  // A pipe's real length once its end has been read (frames before any
  // damage); nullopt before that, and for files, whose length is known.
  virtual std::optional<int> frames_read_to_end() const { return std::nullopt; }
  // How many recent frames a pipe keeps for repeated requests.
  virtual void KeepRecentFrames(int /*frames*/) {}
  // Called after each output frame is made: raises EndOfStream, after
  // recording the damage, when a frame served in place may have been read
  // after the file shrank under it (its lost bytes read as zeros).
  virtual void ConfirmServedFrames() {}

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

// Bytes of a file mapped at once: frames are mapped in groups of about this
// size. VARKEL_INPUT_WINDOW (bytes) overrides it.
int64_t InputWindowBytes();
// What is wrong with VARKEL_INPUT_WINDOW, when it is set to what is not a
// byte count (it is then ignored).
std::optional<std::string> InputWindowProblem();

// The source clip over a stream: frames in place, read only. A stream of
// unknown length claims `open_ended_frames` (at most kOpenEndedFrameCount)
// so that a chain that multiplies the count still fits in an int.
ClipRef NewY4mSourceClip(std::shared_ptr<Y4mStream> stream, int open_ended_frames = kOpenEndedFrameCount);

}  // namespace varkel
