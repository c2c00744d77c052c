/*
 * Decides which planar formats are taken and which kernels serve them. SelectSampleKernels tests
 * only sample kind and bytes, so it relies on a format that TakesFormat accepts.
 */
#include "filters/planar_format.h"

namespace varkel {

namespace {

bool TakesSamples(const PlanarFormat& format) {
  if (format.sample_kind == SampleKind::kFloat) return format.bits_per_sample == 32 && format.bytes_per_sample == 4;
  if (format.bits_per_sample == 8) return format.bytes_per_sample == 1;
  return format.bits_per_sample > 8 && format.bits_per_sample <= 16 && format.bytes_per_sample == 2;
}

bool TakesSubsampling(const PlanarFormat& format) {
  if (format.planes == 1) return format.sub_sampling_w == 0 && format.sub_sampling_h == 0;
  if (format.planes != 3) return false;
  const int w = format.sub_sampling_w, h = format.sub_sampling_h;
  // The values are shifts: 1 and 1 is 4:2:0, 2 and 0 is 4:1:1.
  return (w <= 1 && h <= 1) || (w == 2 && h == 0);
}

}  // namespace

bool TakesFormat(const PlanarFormat& format) { return TakesSamples(format) && TakesSubsampling(format); }

// Exactly one pointer is set, in the order byte, 16-bit, float; the other two are null.
SampleKernels SelectSampleKernels(const PlanarFormat& format, IsaSet available) {
  if (format.sample_kind == SampleKind::kFloat) return {nullptr, nullptr, &SelectRowFloatKernels(available)};
  if (format.bytes_per_sample == 2) return {nullptr, &SelectRow16Kernels(available), nullptr};
  return {&SelectRowKernels(available), nullptr, nullptr};
}

}  // namespace varkel
