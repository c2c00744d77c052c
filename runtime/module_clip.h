// Clips across the module interface. A clip a module made reaches the
// runtime as a ModuleClip over its handle; a clip of the runtime's own is
// handed to a module as a clip of the host side that calls back into it.
#pragma once

#include "abi/host_abi.h"
#include "runtime/clip.h"

namespace varkel {

class Environment;

class ModuleClip final : public Clip {
 public:
  // Takes over the handle's reference.
  ModuleClip(varkel_clip* handle, Environment& env);
  ModuleClip(const ModuleClip&) = delete;
  ModuleClip& operator=(const ModuleClip&) = delete;
  ~ModuleClip() override;

  const VideoInfo& info() const override { return vi_; }
  // Errors of the module or of the host side arrive as ScriptError; an
  // error of one of the runtime's own clips below arrives as its kind.
  // Frames come from the environment the clip was made in.
  PVideoFrame Frame(int n, Environment& env) override;
  bool Parity(int n) override;
  void Audio(void* buf, int64_t start, int64_t count) override;

  varkel_clip* handle() const { return handle_; }

 private:
  varkel_clip* handle_;
  Environment& env_;
  VideoInfo vi_;
};

// A handle for `clip` with one reference for the caller: a ModuleClip's
// own, or a new host-side clip over one of the runtime's.
varkel_clip* HostClipOf(const ClipRef& clip, Environment& env);

// A frame from the host side, whose one reference the handle takes over.
PVideoFrame AdoptFrame(VideoFrame* frame);

// After a failed call into the host side: raises the error as its kind
// says, what one of the runtime's own clips threw as itself, anything else
// as ScriptError(message).
[[noreturn]] void RaiseHostError(const varkel_error& error);

}  // namespace varkel
