/*
 * Carries clips, frames and errors both ways across a C-style interface. Frames are passed as raw
 * pointers with one counted reference, which the receiver takes over. An exception becomes a kind
 * and a message in a varkel_error before it reaches the host side, and RaiseHostError turns such a
 * value back into an exception on the runtime's side. HostClipOf chooses between passing on an
 * existing handle and wrapping a clip in the callback table.
 */
#include "runtime/module_clip.h"

#include <cstdio>
#include <exception>
#include <new>

#include "platform/platform.h"
#include "runtime/clip_errors.h"
#include "runtime/environment.h"
#include "runtime/script_error.h"

namespace varkel {

namespace {

void Fail(varkel_error* error, int kind, const char* message) {
  error->kind = kind;
  std::snprintf(error->message, sizeof error->message, "%s", message);
}

// What one of the runtime's clips threw, as the value the host side carries
// through the module's frames.
void ReportClipError(varkel_error* error) {
  try {
    // Rethrows the exception being handled to sort it by type, so this may run only inside a catch
    // block; elsewhere the bare throw would terminate the program.
    throw;
  } catch (const EndOfStream& e) {
    Fail(error, VARKEL_ERROR_END_OF_STREAM, e.what());
  } catch (const InputError& e) {
    Fail(error, VARKEL_ERROR_DAMAGED_INPUT, e.what());
  } catch (const platform::Interrupted& e) {
    Fail(error, VARKEL_ERROR_INTERRUPTED, e.what());
  } catch (const std::bad_alloc& e) {
    Fail(error, VARKEL_ERROR_OUT_OF_MEMORY, e.what());
  } catch (const std::exception& e) {
    Fail(error, VARKEL_ERROR_SCRIPT, e.what());
  } catch (...) {
    Fail(error, VARKEL_ERROR_SCRIPT, "unknown error");
  }
}

struct RuntimeClip {
  ClipRef clip;
  Environment* env;
};

RuntimeClip& Of(void* user) { return *static_cast<RuntimeClip*>(user); }

VideoFrame* GetRuntimeFrame(void* user, int n, varkel_error* error) {
  try {
    PVideoFrame frame = Of(user).clip->Frame(n, *Of(user).env);
    VideoFrame* raw = frame.get();
    // The local handle drops its reference on return, so the caller needs one of its own.
    raw->AddRef();
    return raw;
  } catch (...) {
    ReportClipError(error);
    return nullptr;
  }
}

int GetRuntimeParity(void* user, int n) {
  try {
    return Of(user).clip->Parity(n) ? 1 : 0;
  } catch (...) {
    // This callback has no error argument, so an exception ends here as 0.
    return 0;
  }
}

int GetRuntimeAudio(void* user, void* buf, int64_t start, int64_t count, varkel_error* error) {
  try {
    Of(user).clip->Audio(buf, start, count);
    return 0;
  } catch (...) {
    ReportClipError(error);
    return -1;
  }
}

void ReleaseRuntimeClip(void* user) { delete static_cast<RuntimeClip*>(user); }

constexpr varkel_source kRuntimeSource{GetRuntimeFrame, GetRuntimeParity, GetRuntimeAudio, ReleaseRuntimeClip};

}  // namespace

void RaiseHostError(const varkel_error& error) {
  switch (error.kind) {
    case VARKEL_ERROR_END_OF_STREAM: throw EndOfStream();
    case VARKEL_ERROR_DAMAGED_INPUT: throw InputError(error.message);
    case VARKEL_ERROR_INTERRUPTED: throw platform::Interrupted();
    case VARKEL_ERROR_OUT_OF_MEMORY: throw std::bad_alloc();
    // Takes script errors and every kind not listed above, so the function cannot return.
    default: throw ScriptError(error.message);
  }
}

PVideoFrame AdoptFrame(VideoFrame* frame) {
  PVideoFrame held(frame);
  // The handle added its own reference; this drops the one that came with the pointer.
  frame->Release();
  return held;
}

ModuleClip::ModuleClip(varkel_clip* handle, Environment& env) : handle_(handle), env_(env) {
  varkel_clip_video_info(handle_, &vi_);
}

ModuleClip::~ModuleClip() { varkel_clip_release(handle_); }

PVideoFrame ModuleClip::Frame(int n, Environment&) {
  varkel_error error{};
  VideoFrame* frame = varkel_clip_get_frame(handle_, n, env_.host(), &error);
  if (frame == nullptr) RaiseHostError(error);
  return AdoptFrame(frame);
}

bool ModuleClip::Parity(int n) {
  varkel_error error{};
  const int parity = varkel_clip_get_parity(handle_, n, &error);
  if (parity < 0) RaiseHostError(error);
  return parity != 0;
}

void ModuleClip::Audio(void* buf, int64_t start, int64_t count) {
  varkel_error error{};
  if (varkel_clip_get_audio(handle_, buf, start, count, env_.host(), &error) < 0) RaiseHostError(error);
}

varkel_clip* HostClipOf(const ClipRef& clip, Environment& env) {
  // A clip that already has a host handle is passed on directly, without a second layer of
  // callbacks.
  if (auto* module_clip = dynamic_cast<ModuleClip*>(clip.get())) {
    varkel_clip_add_ref(module_clip->handle());
    return module_clip->handle();
  }
  const VideoInfo vi = clip->info();
  // The new object's ClipRef keeps the clip alive until ReleaseRuntimeClip deletes it. The
  // environment is held by plain pointer, so it must outlive the host-side clip.
  return varkel_clip_from_source(env.host(), &vi, &kRuntimeSource, new RuntimeClip{clip, &env});
}

}  // namespace varkel
