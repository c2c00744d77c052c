// The runtime's clips: sources it reads (y4m, the element's buffers, memory
// for tests and demos) and the chains modules build over them. They speak
// no module ABI: a clip is handed to a module through HostClipOf
// (module_clip.h), and a module's clip comes back as a ModuleClip.
//
// Frames and VideoInfo keep the interface's layout, which both sides share.
// A clip that cannot give a frame raises one of the runtime's errors
// (ScriptError, InputError, EndOfStream, platform::Interrupted).
#pragma once

#include <cstdint>
#include <memory>

#include "host/varkel_host.h"

namespace varkel {

class Environment;

class Clip {
 public:
  virtual ~Clip() = default;

  virtual const VideoInfo& info() const = 0;
  // Frame n; a frame the clip makes comes from `env`'s frames.
  virtual PVideoFrame Frame(int n, Environment& env) = 0;
  // True for top field first.
  virtual bool Parity(int n) = 0;
  // `count` samples from `start` into `buf`; a clip without audio leaves
  // the buffer as it is.
  virtual void Audio(void* /*buf*/, int64_t /*start*/, int64_t /*count*/) {}
  // Lets go of what frames no one refers to any more still hold, such as a
  // source's bytes; called between frames on the thread that asks for them.
  virtual void ReleaseIdleFrames() {}
};

using ClipRef = std::shared_ptr<Clip>;

}  // namespace varkel
