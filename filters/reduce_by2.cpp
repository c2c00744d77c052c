/*
 * Halves a frame in both directions by handing whole planes to shared row loops that run the
 * supplied kernels. ReduceBy2Refusal has to pass first, as ReduceBy2Frame repeats none of its
 * checks. Luma takes the plain reducing kernel, while both chroma planes take one that also
 * blends.
 */
#include "filters/reduce_by2.h"

#include "filters/field_rows.h"

namespace varkel {

const char* ReduceBy2Refusal(const SourceFormat& source) {
  if (source.width % 4 != 0 || source.height % 4 != 0) return "Sorry, VarkelReduceBy2 needs size multiples of 4x4";
  if (!source.yuv420_8bit) return "VarkelReduceBy2: Supports YV12 color format only";
  if (!source.byte_operations) return "VarkelReduceBy2 requires SSEMMX support";
  return nullptr;
}

namespace {

void ReduceLumaPlane(const RowKernels& kernels, const SourcePlane& src, const OutputPlane& dst) {
  ReduceFieldRows(kernels.reduce_row, src.pitch, dst.pitch, dst.row_size, src.data, dst.data, dst.height);
}

void ReduceChromaPlane(const RowKernels& kernels, const SourcePlane& src, const OutputPlane& dst) {
  BlendWithNextFieldRow(kernels.reduce_blend71_row, src.pitch, dst.pitch, dst.row_size, src.data, dst.data,
                        dst.height);
}

}  // namespace

void ReduceBy2Frame(const RowKernels& kernels, const FramePlanes& planes) {
  ReduceLumaPlane(kernels, planes.source[kPlaneY], planes.output[kPlaneY]);
  ReduceChromaPlane(kernels, planes.source[kPlaneU], planes.output[kPlaneU]);
  ReduceChromaPlane(kernels, planes.source[kPlaneV], planes.output[kPlaneV]);
  // Both cleanup calls come once, after the last plane, so that no kernel runs behind them.
  ClearMmxState();
  FinishStreamingStores();
}

}  // namespace varkel
