/*
 * Sizes the plane loops' prefetching, in bytes and in rows.
 */
#include "filters/field_rows.h"

#include <algorithm>
#include <cstdlib>

namespace varkel::field_rows {

int SourceRowBytes(int src_pitch, int row_bytes) { return std::min(row_bytes, std::abs(src_pitch)); }

int PrefetchDistance(int src_pitch, int row_bytes) {
  constexpr int kAheadBytes = 6144;
  // A 1440-byte row gives 6144 / 1440 = 4 rows; the max avoids dividing by 0.
  return std::clamp(kAheadBytes / std::max(SourceRowBytes(src_pitch, row_bytes), 1), 2, 16);
}

}  // namespace varkel::field_rows
