// The C face over the host environment. Each entry catches what the
// interface may throw (AvisynthError, IScriptEnvironment::NotFound) and
// turns it into message text: no exception crosses to the runtime, which
// another compiler may have built.
#include "abi/host_abi.h"

#include "abi/crt.h"
#include "abi/host_environment.h"

// The struct behind the opaque handle. The environment lives directly inside it, so clips made by
// varkel_clip_from_source, which keep a reference to `env`, must be gone before the host is
// deleted.
struct varkel_host {
  explicit varkel_host(const varkel_host_options& options) : env(options) {}
  varkel::abi::HostEnvironment env;
};

namespace varkel::abi {
namespace {

// Fills the caller's error if there is one. Text is cut to fit with its terminator: of a 1500-byte
// message the first 1023 bytes are kept, then a NUL. Null text becomes an empty message.
void SetError(varkel_error* error, const char* text, int kind = VARKEL_ERROR_SCRIPT) {
  if (error == nullptr) return;
  error->kind = kind;
  const size_t n = text ? strlen(text) : 0;
  const size_t kept = n < sizeof error->message - 1 ? n : sizeof error->message - 1;
  if (kept) memcpy(error->message, text, kept);
  error->message[kept] = '\0';
}

// A clip of the runtime's, through its callbacks. A failed callback raises
// the host's error, so that it unwinds through the module's frames as any
// error of the host would; its kind is kept for the way out.
class SourceClip final : public IClip {
 public:
  // `vi` and `source` are copied, so the caller's structs may go once the clip exists; what `user`
  // points at must last until the release callback has run.
  SourceClip(HostEnvironment& env, const VideoInfo& vi, const varkel_source& source, void* user)
      : env_(env), vi_(vi), source_(source), user_(user) {}
  ~SourceClip() override {
    if (source_.release) source_.release(user_);
  }

  PVideoFrame VARKEL_STDCALL GetFrame(int n, IScriptEnvironment*) override {
    varkel_error error{};
    VideoFrame* frame = source_.get_frame(user_, n, &error);
    // RaiseClipError does not return, so a null frame never reaches the handle below.
    if (frame == nullptr) env_.RaiseClipError(error);
    PVideoFrame held(frame);
    // The handle takes its reference before this one is dropped. In the other order the count
    // could touch zero, and the frame store takes a frame without references as free for reuse.
    frame->Release();  // the callback's reference, now held
    return held;
  }
  // This callback has no error to fill, so a negative answer reads as false, just as 0 does.
  bool VARKEL_STDCALL GetParity(int n) override { return source_.get_parity(user_, n) > 0; }
  void VARKEL_STDCALL GetAudio(void* buf, int64_t start, int64_t count, IScriptEnvironment*) override {
    varkel_error error{};
    if (source_.get_audio(user_, buf, start, count, &error) < 0) env_.RaiseClipError(error);
  }
  int VARKEL_STDCALL SetCacheHints(int, int) override { return 0; }
  const VideoInfo& VARKEL_STDCALL GetVideoInfo() override { return vi_; }

 private:
  HostEnvironment& env_;
  VideoInfo vi_;
  varkel_source source_;
  void* user_;
};

// A handle is the IClip pointer itself, not a wrapper. Only a pointer already converted to IClip*
// may become a handle, since the cast back assumes exactly that type.
IClip* ClipOf(varkel_clip* clip) { return reinterpret_cast<IClip*>(clip); }
varkel_clip* HandleOf(IClip* clip) { return reinterpret_cast<varkel_clip*>(clip); }

// The frame's reference moves to the caller.
VideoFrame* Detach(const PVideoFrame& frame) {
  // The added reference keeps the frame alive after the PVideoFrame it came from is destroyed. A
  // null frame stays null.
  VideoFrame* raw = frame.get();
  if (raw) raw->AddRef();
  return raw;
}

// Strings are saved in the environment, so a module may keep the pointer after the caller's text
// is gone. 'v' and any unlisted type give an undefined value.
AVSValue ValueOf(const varkel_value& value, HostEnvironment& env) {
  switch (value.type) {
    case 'c': return AVSValue(ClipOf(value.clip));
    case 'i': return AVSValue(value.integer);
    case 'f': return AVSValue(value.floating);
    case 'b': return AVSValue(value.boolean != 0);
    case 's': return AVSValue(static_cast<const char*>(env.SaveString(value.string)));
    default: return AVSValue();
  }
}

}  // namespace
}  // namespace varkel::abi

using varkel::abi::ClipOf;
using varkel::abi::HandleOf;
using varkel::abi::SetError;

extern "C" {

varkel_host* varkel_host_new(const varkel_host_options* options) { return new varkel_host(*options); }

void varkel_host_delete(varkel_host* host) { delete host; }

void varkel_host_set_cpu_flags(varkel_host* host, int flags) { host->env.set_cpu_flags(flags); }

void varkel_host_set_failing_frame_request(varkel_host* host, int request) {
  host->env.set_failing_frame_request(request);
}

void varkel_host_frame_stats(varkel_host* host, varkel_frame_stats* stats) { host->env.Stats(*stats); }

int varkel_host_guards_intact(varkel_host* host) { return host->env.GuardsIntact() ? 1 : 0; }

const char* varkel_host_initialize(varkel_host* host, varkel_module_entry entry, varkel_error* error) {
  try {
    // The entry point travels as a plain function pointer and must be cast back to its real type,
    // calling convention included, before the call. A null description is replaced before saving,
    // because a null result from here means failure.
    const char* description = reinterpret_cast<AvisynthPluginInit2Func>(entry)(&host->env);
    return host->env.SaveString(description ? description : "");
  } catch (const AvisynthError& e) {
    SetError(error, e.msg);
  } catch (...) {
    SetError(error, "the module's entry point failed");
  }
  return nullptr;
}

int varkel_host_function_count(varkel_host* host) { return host->env.function_count(); }

// `index` must lie between 0 and varkel_host_function_count - 1. The strings handed out remain the
// host's; the caller does not free them.
void varkel_host_function(varkel_host* host, int index, const char** name, const char** params) {
  const varkel::abi::RegisteredFunction& function = host->env.function(index);
  *name = function.name;
  *params = function.params;
}

varkel_clip* varkel_host_invoke(varkel_host* host, int index, const varkel_value* args, int count,
                                varkel_error* error) {
  const varkel::abi::RegisteredFunction& function = host->env.function(index);
  // Allocated outside the try block so that the delete[] after the handlers is reached on success
  // and after each caught error. A call without arguments still gets one element.
  AVSValue* values = new AVSValue[count > 0 ? count : 1];
  varkel_clip* result = nullptr;
  try {
    for (int i = 0; i < count; ++i) values[i] = varkel::abi::ValueOf(args[i], host->env);
    const AVSValue made = host->env.Call(function, AVSValue(values, count));
    if (made.IsClip() && made.AsClip()) {
      IClip* clip = made.AsClip().get();
      // `made` gives up its reference when the try block ends; this one belongs to the caller and
      // keeps the clip alive past that point.
      clip->AddRef();
      result = HandleOf(clip);
    } else {
      SetError(error, host->env.Sprintf("%s did not return a clip", function.name));
    }
  } catch (const AvisynthError& e) {
    // KindOf goes by the message: if a runtime clip raised this error and the module let it
    // through unchanged, its kind, such as VARKEL_ERROR_END_OF_STREAM, comes back. Otherwise it is
    // a script error.
    SetError(error, e.msg, host->env.KindOf(e.msg));
  } catch (const IScriptEnvironment::NotFound&) {
    SetError(error, host->env.Sprintf("%s: a function or variable it asked for does not exist", function.name));
  } catch (...) {
    // What the module's own allocation raises when memory runs out.
    SetError(error, host->env.Sprintf("%s: out of memory", function.name));
  }
  delete[] values;
  return result;
}

VideoFrame* varkel_host_new_frame(varkel_host* host, const VideoInfo* vi, int align, varkel_error* error) {
  try {
    // The temporary handle holds one reference and Detach adds a second; when the temporary dies
    // at the end of the statement, the caller's is left.
    return varkel::abi::Detach(host->env.NewVideoFrame(*vi, align));
  } catch (const AvisynthError& e) {
    SetError(error, e.msg);
  }
  return nullptr;
}

VideoFrame* varkel_host_subframe(varkel_host* host, VideoFrame* source, int rel_offset, int new_pitch,
                                 int new_row_size, int new_height) {
  return varkel::abi::Detach(host->env.Subframe(PVideoFrame(source), rel_offset, new_pitch, new_row_size, new_height));
}

int varkel_host_make_writable(varkel_host* host, VideoFrame** frame, varkel_error* error) {
  PVideoFrame held(*frame);
  (*frame)->Release();  // the caller's reference, now held
  // The caller's reference had to go first: the interface counts a frame as writable only while it
  // has a single reference, so with two even a sole owner would get a copy. The result stays -1 if
  // MakeWritable throws, and *frame is set again on both paths, because its old reference was
  // given up above.
  int made = -1;
  try {
    made = host->env.MakeWritable(&held) ? 1 : 0;
  } catch (const AvisynthError& e) {
    SetError(error, e.msg);
  }
  *frame = varkel::abi::Detach(held);
  return made;
}

void varkel_host_bit_blt(varkel_host* host, unsigned char* dstp, int dst_pitch, const unsigned char* srcp, int src_pitch, int row_size,
                         int height) {
  host->env.BitBlt(dstp, dst_pitch, srcp, src_pitch, row_size, height);
}

varkel_clip* varkel_clip_from_source(varkel_host* host, const VideoInfo* vi, const varkel_source* source,
                                     void* user) {
  // A new clip starts without references, so the AddRef below makes the caller's the only one.
  // Releasing it destroys the clip, which runs the source's release callback.
  IClip* clip = new varkel::abi::SourceClip(host->env, *vi, *source, user);
  clip->AddRef();
  return HandleOf(clip);
}

void varkel_clip_add_ref(varkel_clip* clip) { ClipOf(clip)->AddRef(); }

void varkel_clip_release(varkel_clip* clip) { ClipOf(clip)->Release(); }

int varkel_clip_version(varkel_clip* clip) { return ClipOf(clip)->GetVersion(); }

void varkel_clip_video_info(varkel_clip* clip, VideoInfo* vi) { *vi = ClipOf(clip)->GetVideoInfo(); }

VideoFrame* varkel_clip_get_frame(varkel_clip* clip, int n, varkel_host* host, varkel_error* error) {
  try {
    // `host` serves twice: its environment is what the clip asks for frames and raises errors
    // through, and the handlers below ask the same one for the error's kind.
    return varkel::abi::Detach(ClipOf(clip)->GetFrame(n, &host->env));
  } catch (const AvisynthError& e) {
    SetError(error, e.msg, host->env.KindOf(e.msg));
  } catch (const IScriptEnvironment::NotFound&) {
    SetError(error, "GetFrame: a function or variable it asked for does not exist");
  } catch (...) {
    SetError(error, "GetFrame: out of memory");
  }
  return nullptr;
}

int varkel_clip_get_parity(varkel_clip* clip, int n, varkel_error* error) {
  try {
    return ClipOf(clip)->GetParity(n) ? 1 : 0;
  } catch (const AvisynthError& e) {
    // Without a host to ask through KindOf, each failure here is reported as a script error.
    SetError(error, e.msg);
  } catch (...) {
    SetError(error, "GetParity failed");
  }
  return -1;
}

int varkel_clip_get_audio(varkel_clip* clip, void* buf, int64_t start, int64_t count, varkel_host* host,
                          varkel_error* error) {
  try {
    ClipOf(clip)->GetAudio(buf, start, count, &host->env);
    return 0;
  } catch (const AvisynthError& e) {
    SetError(error, e.msg, host->env.KindOf(e.msg));
  } catch (...) {
    SetError(error, "GetAudio failed");
  }
  return -1;
}

int varkel_clip_set_cache_hints(varkel_clip* clip, int hints, int frame_range) {
  return ClipOf(clip)->SetCacheHints(hints, frame_range);
}

}  // extern "C"
