// Our host's script environment: the function registry the plugin fills,
// calls by name with checked arguments, script errors, frame allocation and
// the processor's CPU flags.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frame_pool.h"
#include "function_table.h"
#include "varkel_host.h"

namespace varkel {

class PluginModule;

struct EnvironmentOptions {
  long cpu_mask = ~0L;  // caps the flags GetCPUFlags reports
  FrameLayoutOptions frames;
  // For fault tests: the NewVideoFrame call (0-based) that fails as if out
  // of memory; the calls before and after it succeed.
  int failing_frame_request = -1;
};

class Environment final : public IScriptEnvironment {
 public:
  explicit Environment(EnvironmentOptions options = {});
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  // Clips made by a loaded module must be released before the environment.
  ~Environment() override;

  long GetCPUFlags() override;
  [[noreturn]] void ThrowError(const char* format, ...) override;
  void AddFunction(const char* name, const char* params, ApplyFunc apply, void* user_data) override;
  bool FunctionExists(const char* name) override;
  // Checks the arguments against the function's parameter string, then
  // calls its factory. Raises ScriptError for an unknown name or arguments
  // that do not fit.
  AVSValue Invoke(const char* name, const AVSValue args) override;
  PVideoFrame NewVideoFrame(const VideoInfo& vi, int align = FRAME_ALIGN) override;

  // Calls a function with a list of arguments.
  AVSValue Call(const std::string& name, std::span<const AVSValue> args);

  // Loads a plugin module and calls its entry point once; returns its
  // description. Raises ScriptError when the module cannot be loaded.
  std::string LoadPlugin(const std::string& path);

  const FunctionTable& functions() const { return functions_; }
  const FramePool& frames() const { return frames_; }
  void set_cpu_mask(long mask) { options_.cpu_mask = mask; }
  // NewVideoFrame calls so far, the failed ones included.
  int frame_requests() const { return frame_requests_; }
  void set_failing_frame_request(int request) { options_.failing_frame_request = request; }

 private:
  EnvironmentOptions options_;
  long detected_cpu_flags_;
  FunctionTable functions_;
  FramePool frames_;
  int frame_requests_ = 0;
  std::vector<std::unique_ptr<PluginModule>> modules_;
};

}  // namespace varkel
