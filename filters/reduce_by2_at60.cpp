/*
 * Refuses unsuitable clips, doubles the frame count and makes one frame from one field through the
 * shared plane code.
 */
#include "filters/reduce_by2_at60.h"

#include <cstdint>
#include <limits>

#include "filters/planar_frames.h"

namespace varkel {

const char* ReduceBy2At60Refusal(const SourceFormat& source) {
  if (source.width % 4 != 0 || source.height % 4 != 0) return "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4";
  if (!source.yuv420_8bit) return "VarkelReduceBy2At60: Supports YV12 color formats only";
  if (!source.byte_operations) return "VarkelReduceBy2At60: Only SSEMMX CPU's currently supported";
  return nullptr;
}

bool DoubleFrameCount(int num_frames, int& doubled) {
  // Doubled in 64 bits so the range test sees the true value: 1073741823 gives 2147483646 and
  // fits, 1073741824 does not and leaves doubled untouched.
  const int64_t twice = 2 * int64_t(num_frames);
  if (twice > std::numeric_limits<int>::max() || twice < std::numeric_limits<int>::min()) return false;
  doubled = int(twice);
  return true;
}

void ReduceBy2At60Frame(const RowKernels& kernels, bool bottom_field, const FramePlanes& planes) {
  ReduceBy2At60Planes(kYuv420P8, SampleKernels{&kernels}, bottom_field, planes);
}

}  // namespace varkel
