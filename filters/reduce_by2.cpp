#include "reduce_by2.h"

namespace varkel {

ReduceBy2Filter::ReduceBy2Filter(const PClip& clip, IScriptEnvironment* env)
    : FieldFilter(clip, env), src_num_frames(vi.num_frames) {
  ClearMmxState();
  if (vi.width % 4 != 0 || vi.height % 4 != 0) env->ThrowError("Sorry, VarkelReduceBy2 needs size multiples of 4x4");
  if (!vi.IsYV12()) env->ThrowError("VarkelReduceBy2: Supports YV12 color format only");
  if (!integer_sse) env->ThrowError("VarkelReduceBy2 requires SSEMMX support");
  vi.width /= 2;
  vi.height /= 2;
}

PVideoFrame VARKEL_STDCALL ReduceBy2Filter::GetFrame(int n, IScriptEnvironment* env) {
  return ServeFrame<ReduceBy2Filter>(ClampToClip(n, src_num_frames), env, &ReduceBy2Filter::ReduceLumaPlane,
                                     &ReduceBy2Filter::ReduceChromaPlane);
}

void ReduceBy2Filter::ReduceLumaPlane(int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                                      uint8_t* dstp, int height) const {
  ReduceFieldRows(kernels->reduce_row, src_pitch, dst_pitch, row_size, srcp, dstp, height);
}

void ReduceBy2Filter::ReduceChromaPlane(int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                                        uint8_t* dstp, int height) const {
  BlendWithNextFieldRow(kernels->reduce_blend71_row, src_pitch, dst_pitch, row_size, srcp, dstp, height);
}

AVSValue CreateReduceBy2(AVSValue args, void*, IScriptEnvironment* env) {
  ClearMmxState();
  return CreateFilter<ReduceBy2Filter>(args, env);
}

}  // namespace varkel
