#include "field_filter.h"

#include <cstddef>

namespace varkel {

FieldFilter::FieldFilter(const PClip& clip, IScriptEnvironment* env) : GenericVideoFilter(clip) {
  const long cpu_flags = env->GetCPUFlags();
  integer_sse = (cpu_flags & CPUF_INTEGER_SSE) != 0;
  kernels = &SelectRowKernels(cpu_flags);
}

void FieldFilter::ReadGeometry(int plane) {
  src_pitch = src_frame->GetPitch(plane);
  dst_pitch = dst_frame->GetPitch(plane);
  dst_row_size = dst_frame->GetRowSize(plane);
  dst_height = dst_frame->GetHeight(plane);
}

int ClampToClip(int n, int num_frames) {
  if (num_frames <= 0) return n;
  return n < 0 ? 0 : n >= num_frames ? num_frames - 1 : n;
}

namespace {
const uint8_t* SourceRow(const uint8_t* plane, int pitch, int row) { return plane + ptrdiff_t(row) * pitch; }
uint8_t* OutputRow(uint8_t* plane, int pitch, int row) { return plane + ptrdiff_t(row) * pitch; }
}  // namespace

void ReduceFieldRows(ReduceRowFn reduce, int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                     uint8_t* dstp, int height) {
  for (int k = 0; k < height; ++k)
    reduce(SourceRow(srcp, src_pitch, 2 * k), OutputRow(dstp, dst_pitch, k), row_size);
}

void BlendWithNextFieldRow(BlendRowFn blend, int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                           uint8_t* dstp, int height) {
  for (int k = 0; k < height; ++k) {
    const uint8_t* row = SourceRow(srcp, src_pitch, 2 * k);
    const ptrdiff_t partner_offset = k == height - 1 ? 0 : 2 * ptrdiff_t(src_pitch);
    blend(row, row + partner_offset, OutputRow(dstp, dst_pitch, k), row_size);
  }
}

void BlendRowPairs(BlendRowFn blend, int src_pitch, int dst_pitch, int row_size, const uint8_t* near,
                   const uint8_t* far, uint8_t* dst, int count) {
  for (int r = 0; r < count; ++r)
    blend(SourceRow(near, src_pitch, 2 * r), SourceRow(far, src_pitch, 2 * r), OutputRow(dst, dst_pitch, r), row_size);
}

}  // namespace varkel
