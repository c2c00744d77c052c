/*
 * Refuses unsuitable clips, and runs the shared plane code on 8-bit 4:2:0 with the byte kernels.
 */
#include "filters/select_top_fields.h"

#include "filters/planar_frames.h"

namespace varkel {

const char* SelectTopFieldsRefusal(const SourceFormat& source) {
  // A width of 722 leaves 2 and is refused, whatever the format; a size of 0 passes.
  if (source.width % 4 != 0 || source.height % 4 != 0) return "Sorry, VarkelSelectTopFields needs size multiples of 4x4";
  if (!source.yuv420_8bit) return "VarkelSelectTopFields: Supports YV12 color format only";
  if (!source.byte_operations) return "VarkelSelectTopFields requires SSEMMX support";
  return nullptr;
}

void SelectTopFieldsFrame(const RowKernels& kernels, const FramePlanes& planes) {
  SelectTopFieldsPlanes(kYuv420P8, SampleKernels{&kernels}, planes);
}

}  // namespace varkel
