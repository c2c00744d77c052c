// Our host's script environment as the runtime uses it: the functions
// modules registered, calls by name with checked arguments, script errors,
// frame allocation and the processor's CPU flags.
//
// The environment modules see lives behind the C face of abi/, built by
// the module's compiler; this class is the runtime's IScriptEnvironment
// over it, given to the runtime's own clips (sources, tests) and forwarding
// each call there. Clips made by modules reach the runtime as ModuleClips.
#pragma once

#include <exception>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frame_pool.h"
#include "function_table.h"
#include "host_abi.h"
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

  int VARKEL_STDCALL GetCPUFlags() override;
  char* VARKEL_STDCALL SaveString(const char* s, int length = -1) override;
  char* VARKEL_CDECL Sprintf(const char* fmt, ...) override;
  char* VARKEL_STDCALL VSprintf(const char* fmt, va_list val) override;
  [[noreturn]] void VARKEL_CDECL ThrowError(const char* format, ...) override;
  // Functions come from modules, in the modules' own ABI; the runtime
  // registers none of its own.
  void VARKEL_STDCALL AddFunction(const char* name, const char* params, ApplyFunc apply, void* user_data) override;
  bool VARKEL_STDCALL FunctionExists(const char* name) override;
  // Checks the arguments against the function's parameter string, then
  // calls it. Raises ScriptError for an unknown name or arguments that do
  // not fit.
  AVSValue VARKEL_STDCALL Invoke(const char* name, const AVSValue args, const char** arg_names = nullptr) override;
  AVSValue VARKEL_STDCALL GetVar(const char* name) override;
  bool VARKEL_STDCALL SetVar(const char* name, const AVSValue& val) override;
  bool VARKEL_STDCALL SetGlobalVar(const char* name, const AVSValue& val) override;
  void VARKEL_STDCALL PushContext(int level = 0) override;
  void VARKEL_STDCALL PopContext() override;
  PVideoFrame VARKEL_STDCALL NewVideoFrame(const VideoInfo& vi, int align = FRAME_ALIGN) override;
  bool VARKEL_STDCALL MakeWritable(PVideoFrame* pvf) override;
  void VARKEL_STDCALL BitBlt(BYTE* dstp, int dst_pitch, const BYTE* srcp, int src_pitch, int row_size, int height) override;
  void VARKEL_STDCALL AtExit(ShutdownFunc function, void* user_data) override;
  void VARKEL_STDCALL CheckVersion(int version = AVISYNTH_INTERFACE_VERSION) override;
  PVideoFrame VARKEL_STDCALL Subframe(PVideoFrame src, int rel_offset, int new_pitch, int new_row_size, int new_height) override;
  int VARKEL_STDCALL SetMemoryMax(int mem) override;
  int VARKEL_STDCALL SetWorkingDir(const char* newdir) override;

  // Calls a function with a list of arguments.
  AVSValue Call(const std::string& name, std::span<const AVSValue> args);

  // Loads a plugin module and calls its entry point once; returns its
  // description. Raises ScriptError when the module cannot be loaded.
  std::string LoadPlugin(const std::string& path);
  // Calls the entry point of a module linked into this program (the
  // fuzzers build the filters in, to see their coverage).
  std::string Initialize(AvisynthPluginInit2Func entry);

  FunctionTable functions() const { return FunctionTable(host_.get(), checked_functions_); }
  FramePool frames() const { return FramePool(host_.get()); }
  void set_cpu_mask(long mask);
  // NewVideoFrame calls so far, the failed ones included.
  int frame_requests() const { return frames().Requests(); }
  void set_failing_frame_request(int request);
  varkel_host* host() const { return host_.get(); }

 private:
  struct HostDeleter {
    void operator()(varkel_host* host) const { varkel_host_delete(host); }
  };
  struct Shutdown {
    ShutdownFunc function;
    void* user_data;
  };

  EnvironmentOptions options_;
  long detected_cpu_flags_;
  int checked_functions_ = 0;  // registrations found sound so far
  std::vector<std::unique_ptr<PluginModule>> modules_;  // unloaded after the host side is gone
  std::unique_ptr<varkel_host, HostDeleter> host_;
  std::vector<std::map<std::string, AVSValue>> variables_{1};  // globals first, then each context
  std::vector<Shutdown> shutdown_;
  int memory_max_mb_ = 1024;
};

}  // namespace varkel
