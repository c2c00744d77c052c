// The module's face of the three functions: the filter base they share
// over the interface's classes, the frame procedure's walk from frames to
// planes, and the common factory skeleton.
#pragma once

#include "filters/frame_planes.h"
#include "host/varkel_host.h"
#include "kernels/row_kernels.h"

namespace varkel {

// The source facts the checks read, from a clip's description and the
// host's CPU flags.
SourceFormat SourceFormatOf(const VideoInfo& vi, bool byte_operations);

// The planes of a request: Y, U and V of both frames, with row sizes and
// heights from the output frame, each pitch from its own frame, and V
// processed with the geometry of U.
FramePlanes PlanesOf(const VideoFrame& src, const VideoFrame& dst);

class FieldFilter : public GenericVideoFilter {
 protected:
  FieldFilter(const PClip& clip, IScriptEnvironment* env);

  // Raises the refusal, if any, as the host's script error.
  void Check(const char* refusal, IScriptEnvironment* env) const {
    if (refusal) env->ThrowError(refusal);
  }

  // The frame procedure: source frame `source_n`, a new output frame of the
  // filter's own description, `process` over their planes. Both frames live
  // in this call alone, so one filter serves any number of calls at once
  // and holds no frame between them.
  template <class Process>
  PVideoFrame ServeFrame(int source_n, IScriptEnvironment* env, Process process) const {
    const PVideoFrame src = child->GetFrame(source_n, env);
    PVideoFrame dst = env->NewVideoFrame(vi, FRAME_ALIGN);
    process(*kernels, PlanesOf(*src.get(), *dst.get()));
    return dst;
  }

  bool integer_sse;
  // The kernel variant, chosen once from the host's CPU flags.
  const RowKernels* kernels;
};

// The factory skeleton: the filter's constructor builds the base on
// argument 0, runs the filter's checks (which raise through ThrowError and
// unwind everything built so far) and adjusts its description. The
// temporary handle to argument 0 is dropped before the caller receives the
// filter with its first reference.
//
// Hosts of the Itanium platforms release each clip argument once more after
// a factory succeeds; one reference added to each here, on success only,
// leaves the child exactly one more than before (the filter's own).
template <class Filter, class... Extra>
AVSValue CreateFilter(const AVSValue& args, IScriptEnvironment* env, Extra... extra) {
  IClip* filter = new Filter(args[0].AsClip(), env, extra...);
  AVSValue result(filter);
#if VARKEL_HOST_RELEASES_CLIP_ARGUMENTS
  for (int i = 0; i < args.ArraySize(); ++i)
    if (const PClip clip = args[i].AsClip()) clip->AddRef();
#endif
  return result;
}

}  // namespace varkel
