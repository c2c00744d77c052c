/*
 * Refuses clips the procedure cannot take, and runs the shared plane code with the format fixed to
 * 8-bit 4:2:0.
 */
#include "filters/reduce_by2.h"

#include "filters/planar_frames.h"

namespace varkel {

const char* ReduceBy2Refusal(const SourceFormat& source) {
  if (source.width % 4 != 0 || source.height % 4 != 0) return "Sorry, VarkelReduceBy2 needs size multiples of 4x4";
  if (!source.yuv420_8bit) return "VarkelReduceBy2: Supports YV12 color format only";
  if (!source.byte_operations) return "VarkelReduceBy2 requires SSEMMX support";
  return nullptr;
}

void ReduceBy2Frame(const RowKernels& kernels, const FramePlanes& planes) {
  // Only bytes is initialized; the other pointers stay null, which selects the byte kernels.
  ReduceBy2Planes(kYuv420P8, SampleKernels{&kernels}, planes);
}

}  // namespace varkel
