/*
 * Turns one field of a source frame into a half-size frame, treating luma and chroma alike. The
 * caller picks the field, and a row procedure for it then runs over all three planes. Each
 * procedure blends neighbouring rows of its field and handles the one edge row that has no
 * neighbour separately.
 */
#include "filters/reduce_by2_at60.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "filters/field_rows.h"

namespace varkel {

const char* ReduceBy2At60Refusal(const SourceFormat& source) {
  if (source.width % 4 != 0 || source.height % 4 != 0) return "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4";
  if (!source.yuv420_8bit) return "VarkelReduceBy2At60: Supports YV12 color formats only";
  if (!source.byte_operations) return "VarkelReduceBy2At60: Only SSEMMX CPU's currently supported";
  return nullptr;
}

bool DoubleFrameCount(int num_frames, int& doubled) {
  // Widened first, because doubling an int could overflow: 1073741823 gives 2147483646, while
  // 1073741824 fails and leaves `doubled` untouched.
  const int64_t twice = 2 * int64_t(num_frames);
  if (twice > std::numeric_limits<int>::max() || twice < std::numeric_limits<int>::min()) return false;
  doubled = int(twice);
  return true;
}

namespace {

void ReduceRow(const RowKernels& kernels, int row_size, const uint8_t* src, uint8_t* dst) {
  kernels.reduce_row(src, dst, row_size);
}

// With `near` weighted 3 to 1, output row k of either field lies at source height 2k + 0.5: rows
// 2k and 2k + 2 for the top, 2k + 1 and 2k - 1 for the bottom.
void ReduceBlendRows(const RowKernels& kernels, int src_pitch, int dst_pitch, int row_size, const uint8_t* near,
                     const uint8_t* far, uint8_t* dst, int count) {
  BlendRowPairs(kernels.reduce_blend31_row, src_pitch, dst_pitch, row_size, near, far, dst, count);
}

// Rows 0 .. h-2 blend source rows 2k and 2k + 2; the last row is source row
// 2h - 2 alone.
void TopFieldPlane(const RowKernels& kernels, const SourcePlane& src, const OutputPlane& dst) {
  const int height = dst.height;
  if (height <= 0) return;
  if (height > 1)
    ReduceBlendRows(kernels, src.pitch, dst.pitch, dst.row_size, src.data, src.data + 2 * ptrdiff_t(src.pitch),
                    dst.data, height - 1);
  // For height 4 this is source row 6; blending it would need row 8, past the eight source rows.
  ReduceRow(kernels, dst.row_size, src.data + ptrdiff_t(2 * height - 2) * src.pitch,
            dst.data + ptrdiff_t(height - 1) * dst.pitch);
}

// Row 0 is source row 1 alone; rows 1 .. h-1 blend source rows 2k + 1 and
// 2k - 1.
void BottomFieldPlane(const RowKernels& kernels, const SourcePlane& src, const OutputPlane& dst) {
  const int height = dst.height;
  if (height <= 0) return;
  ReduceRow(kernels, dst.row_size, src.data + src.pitch, dst.data);
  // Starts at output row 1, whose near row is 3 and far row 1.
  if (height > 1)
    ReduceBlendRows(kernels, src.pitch, dst.pitch, dst.row_size, src.data + 3 * ptrdiff_t(src.pitch),
                    src.data + src.pitch, dst.data + dst.pitch, height - 1);
}

}  // namespace

void ReduceBy2At60Frame(const RowKernels& kernels, bool bottom_field, const FramePlanes& planes) {
  const auto field_plane = bottom_field ? BottomFieldPlane : TopFieldPlane;
  for (int plane = kPlaneY; plane < kPlanes; ++plane) field_plane(kernels, planes.source[plane], planes.output[plane]);
  ClearMmxState();
  FinishStreamingStores();
}

}  // namespace varkel
