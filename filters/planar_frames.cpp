/*
 * Builds an output frame plane by plane, with one body of code for byte, 16-bit and float samples.
 * Each public function picks the kernel set that is present and passes it to a template that loops
 * over the planes. Two of the procedures choose a luma or a chroma rule for each plane, while the
 * 60 version chooses by field and treats the planes alike. Finish runs once, after the last plane.
 * Formats and sizes are not checked here, so callers must pass ones that fit.
 */
#include "filters/planar_frames.h"

#include <cstddef>
#include <cstring>

#include "filters/field_rows.h"

namespace varkel {

namespace {

template <class Kernels>
void ReduceBy2With(const Kernels& k, const PlanarFormat& format, const FramePlanes& planes) {
  for (int p = 0; p < format.planes; ++p) {
    const SourcePlane& src = planes.source[p];
    const OutputPlane& dst = planes.output[p];
    // In 4:2:0 only plane 0 goes this way and both chroma planes are blended; in 4:2:2 or 4:4:4
    // every plane does, as no chroma rows were dropped.
    if (RowsPairWithLuma(format, p))
      ReduceFieldRows(k.reduce_row, src.pitch, dst.pitch, dst.row_size, src.data, dst.data, dst.height);
    else
      BlendWithNextFieldRow(k.reduce_blend71_row, src.pitch, dst.pitch, dst.row_size, src.data, dst.data, dst.height);
  }
}

void CopyFieldRows(int bytes_per_sample, const SourcePlane& src, const OutputPlane& dst) {
  // A negative row size would become a huge size_t in the memcpy below.
  if (dst.row_size <= 0) return;
  // Output row k is source row 2k, the top field. Pitches count bytes but row_size counts samples,
  // hence the scaling by bytes_per_sample.
  for (int k = 0; k < dst.height; ++k)
    std::memcpy(dst.data + ptrdiff_t(k) * dst.pitch, src.data + ptrdiff_t(2 * k) * src.pitch,
                size_t(dst.row_size) * size_t(bytes_per_sample));
}

template <class Kernels>
void SelectTopFieldsWith(const Kernels& k, const PlanarFormat& format, const FramePlanes& planes) {
  for (int p = 0; p < format.planes; ++p) {
    const SourcePlane& src = planes.source[p];
    const OutputPlane& dst = planes.output[p];
    if (RowsPairWithLuma(format, p))
      CopyFieldRows(format.bytes_per_sample, src, dst);
    else
      BlendWithNextFieldRow(k.blend71_row, src.pitch, dst.pitch, dst.row_size, src.data, dst.data, dst.height);
  }
}

template <class Sample>
Sample* RowAt(uint8_t* plane, int pitch, int row) {
  // The pitch is in bytes, so the offset is added before the cast, and widened first so that large
  // planes do not overflow an int.
  return reinterpret_cast<Sample*>(plane + ptrdiff_t(row) * pitch);
}
template <class Sample>
const Sample* RowAt(const uint8_t* plane, int pitch, int row) {
  return reinterpret_cast<const Sample*>(plane + ptrdiff_t(row) * pitch);
}

// Rows 0 .. h-2 blend source rows 2k and 2k + 2; the last row is source row
// 2h - 2 alone.
template <class Sample, class Kernels>
void TopFieldPlane(const Kernels& k, const SourcePlane& src, const OutputPlane& dst) {
  const int height = dst.height;
  if (height <= 0) return;
  // With height 4, rows 0 to 2 blend source rows 0 and 2, 2 and 4, 4 and 6. Row 3 takes row 6
  // alone, since its partner, row 8, would lie past the plane.
  if (height > 1)
    BlendRowPairs(k.reduce_blend31_row, src.pitch, dst.pitch, dst.row_size, src.data,
                  src.data + 2 * ptrdiff_t(src.pitch), dst.data, height - 1);
  k.reduce_row(RowAt<Sample>(src.data, src.pitch, 2 * height - 2), RowAt<Sample>(dst.data, dst.pitch, height - 1),
               dst.row_size);
}

// Row 0 is source row 1 alone; rows 1 .. h-1 blend source rows 2k + 1 and
// 2k - 1.
template <class Sample, class Kernels>
void BottomFieldPlane(const Kernels& k, const SourcePlane& src, const OutputPlane& dst) {
  const int height = dst.height;
  if (height <= 0) return;
  k.reduce_row(RowAt<Sample>(src.data, src.pitch, 1), RowAt<Sample>(dst.data, dst.pitch, 0), dst.row_size);
  // The first source pointer is the row's own field row, the second the one above it in the field:
  // with height 4, rows 1 to 3 pair 3 with 1, 5 with 3 and 7 with 5.
  if (height > 1)
    BlendRowPairs(k.reduce_blend31_row, src.pitch, dst.pitch, dst.row_size, src.data + 3 * ptrdiff_t(src.pitch),
                  src.data + src.pitch, dst.data + dst.pitch, height - 1);
}

template <class Sample, class Kernels>
void ReduceBy2At60With(const Kernels& k, const PlanarFormat& format, bool bottom_field, const FramePlanes& planes) {
  for (int p = 0; p < format.planes; ++p) {
    if (bottom_field) BottomFieldPlane<Sample>(k, planes.source[p], planes.output[p]);
    else TopFieldPlane<Sample>(k, planes.source[p], planes.output[p]);
  }
}

// The integer-SSE kernels run on the MMX registers, which alias the x87
// stack: hosts compute in floating point between our calls, so the last
// kernel of a frame hands the registers back, here and nowhere else.
void Finish() {
  ClearMmxState();
  FinishStreamingStores();
}

}  // namespace

void ReduceBy2Planes(const PlanarFormat& format, const SampleKernels& kernels, const FramePlanes& planes) {
  // The float set is used without a test, so one member of kernels must be set.
  if (kernels.bytes) ReduceBy2With(*kernels.bytes, format, planes);
  else if (kernels.words) ReduceBy2With(*kernels.words, format, planes);
  else ReduceBy2With(*kernels.floats, format, planes);
  Finish();
}

void SelectTopFieldsPlanes(const PlanarFormat& format, const SampleKernels& kernels, const FramePlanes& planes) {
  if (kernels.bytes) SelectTopFieldsWith(*kernels.bytes, format, planes);
  else if (kernels.words) SelectTopFieldsWith(*kernels.words, format, planes);
  else SelectTopFieldsWith(*kernels.floats, format, planes);
  Finish();
}

void ReduceBy2At60Planes(const PlanarFormat& format, const SampleKernels& kernels, bool bottom_field,
                         const FramePlanes& planes) {
  // The sample type is spelled out because RowAt cannot deduce it; it must match the kernel set's.
  if (kernels.bytes) ReduceBy2At60With<uint8_t>(*kernels.bytes, format, bottom_field, planes);
  else if (kernels.words) ReduceBy2At60With<uint16_t>(*kernels.words, format, bottom_field, planes);
  else ReduceBy2At60With<float>(*kernels.floats, format, bottom_field, planes);
  Finish();
}

}  // namespace varkel
