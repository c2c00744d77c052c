#include "filters/field_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace varkel {

namespace {
const uint8_t* SourceRow(const uint8_t* plane, int pitch, int row) { return plane + ptrdiff_t(row) * pitch; }
uint8_t* OutputRow(uint8_t* plane, int pitch, int row) { return plane + ptrdiff_t(row) * pitch; }

// Covers the bytes a kernel reads of a source row (2 * row_size when it
// reduces, row_size at full width) without reaching past the pitch into
// the other field.
int SourceRowBytes(int src_pitch, int row_size) { return std::min(2 * row_size, std::abs(src_pitch)); }

// The plane loops prefetch the source rows of the output row this many
// rows ahead: far enough ahead in bytes to cover a miss to memory, so
// more rows ahead for narrower rows.
int PrefetchDistance(int src_pitch, int row_size) {
  constexpr int kAheadBytes = 6144;
  return std::clamp(kAheadBytes / std::max(SourceRowBytes(src_pitch, row_size), 1), 2, 16);
}
}  // namespace

void ReduceFieldRows(ReduceRowFn reduce, int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                     uint8_t* dstp, int height) {
  const int ahead = PrefetchDistance(src_pitch, row_size), bytes = SourceRowBytes(src_pitch, row_size);
  for (int k = 0; k < height; ++k) {
    if (k + ahead < height) PrefetchRow(SourceRow(srcp, src_pitch, 2 * (k + ahead)), bytes);
    reduce(SourceRow(srcp, src_pitch, 2 * k), OutputRow(dstp, dst_pitch, k), row_size);
  }
}

void BlendWithNextFieldRow(BlendRowFn blend, int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                           uint8_t* dstp, int height) {
  const int ahead = PrefetchDistance(src_pitch, row_size), bytes = SourceRowBytes(src_pitch, row_size);
  for (int k = 0; k < height; ++k) {
    // Output row k meets one source row not read before, its partner 2k + 2.
    if (k + ahead < height - 1) PrefetchRow(SourceRow(srcp, src_pitch, 2 * (k + ahead) + 2), bytes);
    const uint8_t* row = SourceRow(srcp, src_pitch, 2 * k);
    const ptrdiff_t partner_offset = k == height - 1 ? 0 : 2 * ptrdiff_t(src_pitch);
    blend(row, row + partner_offset, OutputRow(dstp, dst_pitch, k), row_size);
  }
}

void BlendRowPairs(BlendRowFn blend, int src_pitch, int dst_pitch, int row_size, const uint8_t* near,
                   const uint8_t* far, uint8_t* dst, int count) {
  const int ahead = PrefetchDistance(src_pitch, row_size), bytes = SourceRowBytes(src_pitch, row_size);
  for (int r = 0; r < count; ++r) {
    if (r + ahead < count) {
      PrefetchRow(SourceRow(near, src_pitch, 2 * (r + ahead)), bytes);
      PrefetchRow(SourceRow(far, src_pitch, 2 * (r + ahead)), bytes);
    }
    blend(SourceRow(near, src_pitch, 2 * r), SourceRow(far, src_pitch, 2 * r), OutputRow(dst, dst_pitch, r), row_size);
  }
}

}  // namespace varkel
