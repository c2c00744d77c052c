/*
 * Halves the height of a frame by keeping the even source rows at full width. Luma is copied
 * without any kernel; chroma goes through a blending kernel that does not reduce the width.
 * SelectTopFieldsRefusal must have accepted the source before SelectTopFieldsFrame runs.
 */
#include "filters/select_top_fields.h"

#include <cstddef>
#include <cstring>

#include "filters/field_rows.h"

namespace varkel {

const char* SelectTopFieldsRefusal(const SourceFormat& source) {
  if (source.width % 4 != 0 || source.height % 4 != 0) return "Sorry, VarkelSelectTopFields needs size multiples of 4x4";
  if (!source.yuv420_8bit) return "VarkelSelectTopFields: Supports YV12 color format only";
  if (!source.byte_operations) return "VarkelSelectTopFields requires SSEMMX support";
  return nullptr;
}

namespace {

void SelectLumaPlane(const SourcePlane& src, const OutputPlane& dst) {
  // A negative row size would turn into a huge count in the size_t cast below.
  if (dst.row_size <= 0) return;
  // Output row k is source row 2k, so row 3 copies row 6.
  for (int k = 0; k < dst.height; ++k)
    std::memcpy(dst.data + ptrdiff_t(k) * dst.pitch, src.data + ptrdiff_t(2 * k) * src.pitch, size_t(dst.row_size));
}

void SelectChromaPlane(const RowKernels& kernels, const SourcePlane& src, const OutputPlane& dst) {
  BlendWithNextFieldRow(kernels.blend71_row, src.pitch, dst.pitch, dst.row_size, src.data, dst.data, dst.height);
}

}  // namespace

void SelectTopFieldsFrame(const RowKernels& kernels, const FramePlanes& planes) {
  SelectLumaPlane(planes.source[kPlaneY], planes.output[kPlaneY]);
  SelectChromaPlane(kernels, planes.source[kPlaneU], planes.output[kPlaneU]);
  SelectChromaPlane(kernels, planes.source[kPlaneV], planes.output[kPlaneV]);
  ClearMmxState();
  FinishStreamingStores();
}

}  // namespace varkel
