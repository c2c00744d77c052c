/*
 * Forwards test calls to the C interface and turns the results back into counted handles, return
 * values or a ScriptError. Frame services go through the environment's host, clip queries through
 * a module clip's handle. The recording clip notes each number before passing it on.
 */
#include "tests/host_calls.h"

#include "runtime/module_clip.h"
#include "runtime/script_error.h"

namespace varkel::test {

bool MakeWritable(Environment& env, PVideoFrame* frame) {
  // The handle's reference moves to the host side, so that a frame held
  // only here is seen as writable there.
  VideoFrame* raw = frame->get();
  // Without this extra reference, clearing the caller's handle could free the frame.
  raw->AddRef();
  *frame = PVideoFrame();
  varkel_error error{};
  const int made = varkel_host_make_writable(env.host(), &raw, &error);
  *frame = AdoptFrame(raw);
  // The frame is adopted before this check, so the caller has a handle again even when the call
  // throws.
  if (made < 0) throw ScriptError(error.message);
  return made == 1;
}

PVideoFrame Subframe(Environment& env, const PVideoFrame& source, int rel_offset, int new_pitch, int new_row_size,
                     int new_height) {
  return AdoptFrame(varkel_host_subframe(env.host(), source.get(), rel_offset, new_pitch, new_row_size, new_height));
}

void BitBlt(Environment& env, BYTE* dstp, int dst_pitch, const BYTE* srcp, int src_pitch, int row_size, int height) {
  varkel_host_bit_blt(env.host(), dstp, dst_pitch, srcp, src_pitch, row_size, height);
}

// The cast throws std::bad_cast for a clip that is not a ModuleClip.
int ModuleClipVersion(const ClipRef& clip) { return varkel_clip_version(dynamic_cast<ModuleClip&>(*clip).handle()); }

int SetCacheHints(const ClipRef& clip, int cachehints, int frame_range) {
  return varkel_clip_set_cache_hints(dynamic_cast<ModuleClip&>(*clip).handle(), cachehints, frame_range);
}

PVideoFrame RecordingClip::Frame(int n, Environment& env) {
  last_request_ = n;
  ++requests_;
  return MemoryClip::Frame(n, env);
}

bool RecordingClip::Parity(int n) {
  last_parity_request_ = n;
  return MemoryClip::Parity(n);
}

}  // namespace varkel::test
