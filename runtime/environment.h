// Our host as the runtime uses it: the modules it loaded, the functions
// they registered, calls by name with checked arguments, frames and the
// processor's CPU flags.
//
// The environment modules see lives behind the C face of abi/, built by
// the module's compiler; this is the runtime's own handle on it, speaking
// no module ABI. Clips cross to a module through HostClipOf and come back
// as ModuleClips (module_clip.h).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "abi/host_abi.h"
#include "runtime/clip.h"
#include "runtime/frame_pool.h"
#include "runtime/function_table.h"
#include "runtime/value.h"

namespace varkel {

class PluginModule;

struct EnvironmentOptions {
  long cpu_mask = ~0L;  // caps the flags modules are told of
  FrameLayoutOptions frames = varkel_frame_options_defaults();
  // For fault tests: the frame request (0-based) that fails as if out of
  // memory; the requests before and after it succeed.
  int failing_frame_request = -1;
};

class Environment {
 public:
  explicit Environment(EnvironmentOptions options = {});
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  // Clips made by a loaded module must be released before the environment.
  ~Environment();

  // Checks the arguments against the function's parameter string, then
  // calls it; its clip. Raises ScriptError for an unknown name or arguments
  // that do not fit, and what the function or a clip below it raised.
  ClipRef Call(const std::string& name, std::span<const Value> args);

  // Loads a plugin module and calls its entry point once; returns its
  // description. Raises ScriptError when the module cannot be loaded.
  std::string LoadPlugin(const std::string& path);
  // Calls the entry point of a module linked into this program (the
  // fuzzers build the filters in, to see their coverage).
  std::string Initialize(AvisynthPluginInit2Func entry);

  // A writable frame of vi's size from the host side's buffers, rows
  // aligned to at least `align` bytes. Raises ScriptError when it cannot.
  PVideoFrame NewFrame(const VideoInfo& vi, int align = FRAME_ALIGN);

  FunctionTable functions() const { return FunctionTable(host_.get(), checked_functions_); }
  FramePool frames() const { return FramePool(host_.get()); }
  // The processor's flags as the mask lets modules see them.
  int cpu_flags() const { return int(detected_cpu_flags_ & options_.cpu_mask); }
  void set_cpu_mask(long mask);
  // Frame requests so far, the failed ones included.
  int frame_requests() const { return frames().Requests(); }
  void set_failing_frame_request(int request);
  varkel_host* host() const { return host_.get(); }

 private:
  struct HostDeleter {
    void operator()(varkel_host* host) const { varkel_host_delete(host); }
  };

  EnvironmentOptions options_;
  long detected_cpu_flags_;
  int checked_functions_ = 0;  // registrations found sound so far
  std::vector<std::unique_ptr<PluginModule>> modules_;  // unloaded after the host side is gone
  std::unique_ptr<varkel_host, HostDeleter> host_;
};

}  // namespace varkel
