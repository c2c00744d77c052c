// What the three filters share: the frames and plane geometry of the request
// in hand, the processor checks, the plane walk of a frame procedure and the
// common factory skeleton.
#pragma once

#include <cstdint>

#include "row_kernels.h"
#include "varkel_host.h"

namespace varkel {

class FieldFilter : public GenericVideoFilter {
 protected:
  FieldFilter(const PClip& clip, IScriptEnvironment* env);

  // A plane kernel: source and output pitch, output row size, the planes'
  // first rows, output row count.
  template <class Filter>
  using PlaneKernel = void (Filter::*)(int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                                       uint8_t* dstp, int height) const;

  // The frame procedure: fetch source frame `source_n`, make an output
  // frame of the filter's own description, run `luma` over Y and `chroma`
  // over U and V, and return the output frame. Each plane's geometry is read
  // as the kernels expect it: row size and height from the output frame,
  // each pitch from its own frame, and V processed with the values of U.
  template <class Filter>
  PVideoFrame ServeFrame(int source_n, IScriptEnvironment* env, PlaneKernel<Filter> luma,
                         PlaneKernel<Filter> chroma) {
    const Filter& self = static_cast<const Filter&>(*this);
    src_frame = child->GetFrame(source_n, env);
    dst_frame = env->NewVideoFrame(vi, FRAME_ALIGN);
    ReadGeometry(PLANAR_Y);
    RunKernel(self, luma, PLANAR_Y);
    ReadGeometry(PLANAR_U);
    RunKernel(self, chroma, PLANAR_U);
    RunKernel(self, chroma, PLANAR_V);
    ClearMmxState();
    FinishStreamingStores();
    return dst_frame;
  }

  PVideoFrame src_frame;
  PVideoFrame dst_frame;
  int src_pitch = 0;
  int dst_pitch = 0;
  int dst_row_size = 0;
  int dst_height = 0;
  bool integer_sse;
  // The kernel variant, chosen once from the host's CPU flags.
  const RowKernels* kernels;

 private:
  void ReadGeometry(int plane);

  template <class Filter>
  void RunKernel(const Filter& self, PlaneKernel<Filter> kernel, int plane) {
    (self.*kernel)(src_pitch, dst_pitch, dst_row_size, src_frame->GetReadPtr(plane), dst_frame->GetWritePtr(plane),
                   dst_height);
  }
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

// Whether the host's CPU flags promise the byte operations the kernels use.
bool HasByteOperations(int cpu_flags);

// Frame n of a clip of `num_frames` frames, clamped into the clip so that
// every frame served has the output geometry; unchanged for a clip that
// reports no frames.
int ClampToClip(int n, int num_frames);

// Output row k from source row 2k: the rows of one field.
void ReduceFieldRows(ReduceRowFn reduce, int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                     uint8_t* dstp, int height);

// Output row k blends source row 2k with the next row of its field, 2k + 2;
// the last output row has no such partner and blends its row with itself.
void BlendWithNextFieldRow(BlendRowFn blend, int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                           uint8_t* dstp, int height);

// `count` output rows from pairs of source rows, both pairs stepping one
// field row (two source rows) at a time.
void BlendRowPairs(BlendRowFn blend, int src_pitch, int dst_pitch, int row_size, const uint8_t* near,
                   const uint8_t* far, uint8_t* dst, int count);

}  // namespace varkel
