#include "select_top_fields.h"

#include <cstddef>
#include <cstring>

namespace varkel {

SelectTopFieldsFilter::SelectTopFieldsFilter(const PClip& clip, IScriptEnvironment* env)
    : FieldFilter(clip, env), src_num_frames(vi.num_frames) {
  ClearMmxState();
  if (vi.width % 4 != 0 || vi.height % 4 != 0)
    env->ThrowError("Sorry, VarkelSelectTopFields needs size multiples of 4x4");
  if (!vi.IsYV12()) env->ThrowError("VarkelSelectTopFields: Supports YV12 color format only");
  if (!integer_sse) env->ThrowError("VarkelSelectTopFields requires SSEMMX support");
  vi.height /= 2;
}

PVideoFrame VARKEL_STDCALL SelectTopFieldsFilter::GetFrame(int n, IScriptEnvironment* env) {
  return ServeFrame<SelectTopFieldsFilter>(ClampToClip(n, src_num_frames), env,
                                           &SelectTopFieldsFilter::SelectLumaPlane,
                                           &SelectTopFieldsFilter::SelectChromaPlane);
}

void SelectTopFieldsFilter::SelectLumaPlane(int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                                            uint8_t* dstp, int height) const {
  if (row_size <= 0) return;
  for (int k = 0; k < height; ++k)
    std::memcpy(dstp + ptrdiff_t(k) * dst_pitch, srcp + ptrdiff_t(2 * k) * src_pitch, size_t(row_size));
}

void SelectTopFieldsFilter::SelectChromaPlane(int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                                              uint8_t* dstp, int height) const {
  BlendWithNextFieldRow(kernels->blend71_row, src_pitch, dst_pitch, row_size, srcp, dstp, height);
}

AVSValue CreateSelectTopFields(AVSValue args, void*, IScriptEnvironment* env) {
  ClearMmxState();
  return CreateFilter<SelectTopFieldsFilter>(args, env);
}

}  // namespace varkel
