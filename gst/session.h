// The element's host: an environment with the plugin module loaded, the
// script, and the chain of the current caps. A session is shared between
// the element and every output buffer that carries one of its frames, so
// that a buffer downstream keeps the frame's pool alive after the element
// has stopped.
//
// Frames are counted without atomics and belong to the streaming thread.
// A buffer freed on another thread therefore does not release its frame
// there: it hands the frame back, and the streaming thread releases it
// before its next request. Once the session is closed, nothing runs on the
// streaming thread any more, and frames handed back are released at once,
// under the session's lock.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gst/input_clip.h"
#include "gst/size_rule.h"
#include "runtime/environment.h"
#include "runtime/script.h"

namespace varkel::gst {

struct SessionSettings {
  std::string script;
  std::string plugin;   // the module's path
  std::string max_cpu;  // a level CpuCap knows
};

// What stopped a session from opening, with the message for the user.
struct SessionError {
  enum class Kind { kModule, kSettings } kind;
  std::string message;
};

// How the script scales what passes through it: output sizes are the
// input's divided by the divisors (rounded down), the output rate is the
// input's times num/den. The rules tell which sizes each call takes.
// Unknown when the script refuses even a plain probe clip (say, with
// max-cpu=none); negotiation then tells the user why.
struct Scaling {
  bool known = false;
  int width_divisor = 1;
  int height_divisor = 1;
  int rate_num = 1;
  int rate_den = 1;
  SizeRule width;
  SizeRule height;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Loads the module and checks the script. Raises SessionError.
  static std::shared_ptr<Session> Open(const SessionSettings& settings);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  const Scaling& scaling() const { return scaling_; }
  const Script& script() const { return script_; }

  // Builds the chain for input of this description, in place of any
  // before, and returns the output clip's. Raises ScriptError with the
  // function's own message when the script refuses the input.
  VideoInfo Configure(const GstVideoInfo& input);
  // A fresh chain over the same input description: after a flush, no
  // frame of the old stream stays held.
  void Restart();
  int outputs_per_input() const { return outputs_per_input_; }

  // Makes `buffer` the input that the next requests are served from.
  // Raises ScriptError.
  void Present(GstBuffer* buffer);
  // Output `index` (0 .. outputs_per_input - 1) of the input presented.
  // Raises ScriptError.
  PVideoFrame Serve(int index);

  // Memory over `size` bytes of `frame`'s buffer; freeing it hands the
  // frame back to this session.
  GstMemory* WrapFrame(const PVideoFrame& frame, gsize size);

  // Releases the chain and every frame handed back; frames handed back
  // afterwards are released as they come.
  void Close();

  // For tests: the host's pool.
  FramePool frames() const { return env_->frames(); }

 private:
  struct Lease;
  explicit Session(std::unique_ptr<Environment> env, Script script);
  static void ReturnLease(gpointer lease);
  void ReleaseReturned();
  void Probe();
  // Raises ScriptError with the element's own message for an output that
  // GStreamer cannot carry.
  void CheckOutput(const GstVideoInfo& input, const VideoInfo& out) const;

  std::unique_ptr<Environment> env_;
  Script script_;
  Scaling scaling_;
  std::optional<GstVideoInfo> input_info_;
  InputClip* input_ = nullptr;  // owned through source_
  ClipRef source_;
  ClipRef output_;
  int outputs_per_input_ = 1;
  int64_t inputs_ = 0;  // presented since the chain was built

  std::mutex lock_;
  std::vector<PVideoFrame*> returned_;
  bool closed_ = false;
};

}  // namespace varkel::gst
