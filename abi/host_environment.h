// The environment modules are given: every slot of the interface's
// IScriptEnvironment, the functions modules register, the frames they ask
// for and the clips of the runtime they are handed.
#pragma once

#include "abi/crt.h"
#include "abi/frame_store.h"
#include "abi/host_abi.h"
#include "abi/node_list.h"
#include "host/varkel_host.h"

namespace varkel::abi {

// Holds text for as long as the environment lives: what SaveString,
// Sprintf and ThrowError hand out.
class StringStore {
 public:
  StringStore() = default;
  StringStore(const StringStore&) = delete;
  StringStore& operator=(const StringStore&) = delete;
  ~StringStore();
  // Takes over a malloc'd string.
  char* Keep(char* text);
  char* Save(const char* s, int length);

 private:
  struct Node {
    Node* next;
    char* text;
    ~Node() { free(text); }
  };
  NodeList<Node> nodes_;
};

struct RegisteredFunction {
  const char* name;
  const char* params;
  IScriptEnvironment::ApplyFunc apply;
  void* user_data;
};

class HostEnvironment final : public IScriptEnvironment {
 public:
  explicit HostEnvironment(const varkel_host_options& options);
  HostEnvironment(const HostEnvironment&) = delete;
  HostEnvironment& operator=(const HostEnvironment&) = delete;
  ~HostEnvironment() override;

  int VARKEL_STDCALL GetCPUFlags() override;
  char* VARKEL_STDCALL SaveString(const char* s, int length = -1) override;
  char* VARKEL_CDECL Sprintf(const char* fmt, ...) override;
  char* VARKEL_STDCALL VSprintf(const char* fmt, va_list val) override;
  [[noreturn]] void VARKEL_CDECL ThrowError(const char* fmt, ...) override;
  void VARKEL_STDCALL AddFunction(const char* name, const char* params, ApplyFunc apply, void* user_data) override;
  bool VARKEL_STDCALL FunctionExists(const char* name) override;
  AVSValue VARKEL_STDCALL Invoke(const char* name, const AVSValue args, const char** arg_names = 0) override;
  AVSValue VARKEL_STDCALL GetVar(const char* name) override;
  bool VARKEL_STDCALL SetVar(const char* name, const AVSValue& val) override;
  bool VARKEL_STDCALL SetGlobalVar(const char* name, const AVSValue& val) override;
  void VARKEL_STDCALL PushContext(int level = 0) override;
  void VARKEL_STDCALL PopContext() override;
  PVideoFrame VARKEL_STDCALL NewVideoFrame(const VideoInfo& vi, int align = FRAME_ALIGN) override;
  bool VARKEL_STDCALL MakeWritable(PVideoFrame* pvf) override;
  void VARKEL_STDCALL BitBlt(BYTE* dstp, int dst_pitch, const BYTE* srcp, int src_pitch, int row_size,
                             int height) override;
  void VARKEL_STDCALL AtExit(ShutdownFunc function, void* user_data) override;
  void VARKEL_STDCALL CheckVersion(int version = AVISYNTH_INTERFACE_VERSION) override;
  PVideoFrame VARKEL_STDCALL Subframe(PVideoFrame src, int rel_offset, int new_pitch, int new_row_size,
                                      int new_height) override;
  int VARKEL_STDCALL SetMemoryMax(int mem) override;
  int VARKEL_STDCALL SetWorkingDir(const char* newdir) override;

  // Calls a registered function as a host does: the arguments as one array
  // value, and, where the platform's hosts do so, each clip argument
  // released once more after a successful call.
  AVSValue Call(const RegisteredFunction& function, const AVSValue& args);
  // Runs and forgets the AtExit functions, latest first.
  void RunShutdown();
  // Raises a failure of one of the runtime's clips as the host's error,
  // remembering its kind for KindOf.
  [[noreturn]] void RaiseClipError(const varkel_error& error);
  // The kind of the error whose text is `message`: a runtime clip's own
  // when it is the last one RaiseClipError raised, else a script error.
  int KindOf(const char* message);

  int function_count() const { return function_count_; }
  const RegisteredFunction& function(int index) const { return functions_[index]; }
  void set_cpu_flags(int flags) { cpu_flags_ = flags; }
  void set_failing_frame_request(int request) { failing_frame_request_ = request; }
  void Stats(varkel_frame_stats& stats) const;
  bool GuardsIntact() const { return frames_.GuardsIntact(); }

 private:
  struct Variable {
    Variable* next;
    const char* name;  // null for a context marker
    AVSValue value;
  };
  struct Shutdown {
    Shutdown* next;
    ShutdownFunc function;
    void* user_data;
  };
  const RegisteredFunction* Find(const char* name) const;
  Variable* FindVariable(const NodeList<Variable>& list, const char* name) const;
  bool Assign(NodeList<Variable>& list, const char* name, const AVSValue& val);

  int cpu_flags_;
  int failing_frame_request_;
  int frame_requests_ = 0;
  int memory_max_mb_ = 1024;
  const char* clip_error_text_ = nullptr;
  int clip_error_kind_ = VARKEL_ERROR_SCRIPT;
  FrameStore frames_;
  StringStore strings_;
  RegisteredFunction* functions_ = nullptr;
  int function_count_ = 0;
  NodeList<Variable> locals_;  // context markers among them, latest first
  NodeList<Variable> globals_;
  NodeList<Shutdown> shutdown_;
};

}  // namespace varkel::abi
