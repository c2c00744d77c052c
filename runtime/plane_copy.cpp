/*
 * Fills a fixed-size buffer from a frame's plane, cropping a larger plane and stretching out the
 * edges of a smaller one.
 */
#include "runtime/plane_copy.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace varkel {

namespace {
constexpr uint8_t kNeutralChroma = 128;
}

void CopyPlaneEdgeExtended(const VideoFrame& frame, int plane, uint8_t* dst, int dst_stride, int width, int height) {
  const int src_width = frame.GetRowSize(plane), src_height = frame.GetHeight(plane);
  if (src_width <= 0 || src_height <= 0) {
    for (int y = 0; y < height; ++y) std::memset(dst + ptrdiff_t(y) * dst_stride, kNeutralChroma, size_t(width));
    return;
  }
  const uint8_t* src = frame.GetReadPtr(plane);
  const int pitch = frame.GetPitch(plane);
  const int copied = std::min(width, src_width);
  for (int y = 0; y < height; ++y) {
    // With 3 source rows and 4 wanted, row 3 reads row 2 again.
    const uint8_t* row = src + ptrdiff_t(std::min(y, src_height - 1)) * pitch;
    uint8_t* out = dst + ptrdiff_t(y) * dst_stride;
    std::memcpy(out, row, size_t(copied));
    // The last copied byte fills the remainder of the row.
    if (copied < width) std::memset(out + copied, row[copied - 1], size_t(width - copied));
  }
}

}  // namespace varkel
