// The row walks of the frame procedures: which source rows of a plane make
// each output row, with the source rows prefetched a few rows ahead. They
// walk planes of any sample type: pointers and pitches are in bytes, row
// sizes in samples, and each row is handed to a kernel of that sample type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/row_kernels.h"

namespace varkel {

namespace field_rows {

// The bytes to prefetch of a source row: those of twice the output row,
// which covers what a reducing kernel reads, not reaching past the pitch
// into the other field.
int SourceRowBytes(int src_pitch, int row_bytes);

// How many output rows ahead the plane loops prefetch: far enough ahead in
// bytes to cover a miss to memory, so more rows for narrower rows.
int PrefetchDistance(int src_pitch, int row_bytes);

template <class Sample>
const Sample* SourceRow(const uint8_t* plane, int pitch, int row) {
  return reinterpret_cast<const Sample*>(plane + ptrdiff_t(row) * pitch);
}

template <class Sample>
Sample* OutputRow(uint8_t* plane, int pitch, int row) {
  return reinterpret_cast<Sample*>(plane + ptrdiff_t(row) * pitch);
}

}  // namespace field_rows

// Output row k from source row 2k: the rows of one field.
template <class Sample>
void ReduceFieldRows(void (*reduce)(const Sample*, Sample*, int), int src_pitch, int dst_pitch, int row_size,
                     const uint8_t* srcp, uint8_t* dstp, int height) {
  using namespace field_rows;
  const int row_bytes = 2 * row_size * int(sizeof(Sample));
  const int ahead = PrefetchDistance(src_pitch, row_bytes), bytes = SourceRowBytes(src_pitch, row_bytes);
  for (int k = 0; k < height; ++k) {
    if (k + ahead < height) PrefetchRow(srcp + ptrdiff_t(2 * (k + ahead)) * src_pitch, bytes);
    reduce(SourceRow<Sample>(srcp, src_pitch, 2 * k), OutputRow<Sample>(dstp, dst_pitch, k), row_size);
  }
}

// Output row k blends source row 2k with the next row of its field, 2k + 2;
// the last output row has no such partner and blends its row with itself.
template <class Sample>
void BlendWithNextFieldRow(void (*blend)(const Sample*, const Sample*, Sample*, int), int src_pitch, int dst_pitch,
                           int row_size, const uint8_t* srcp, uint8_t* dstp, int height) {
  using namespace field_rows;
  const int row_bytes = 2 * row_size * int(sizeof(Sample));
  const int ahead = PrefetchDistance(src_pitch, row_bytes), bytes = SourceRowBytes(src_pitch, row_bytes);
  for (int k = 0; k < height; ++k) {
    // Output row k meets one source row not read before, its partner 2k + 2.
    if (k + ahead < height - 1) PrefetchRow(srcp + ptrdiff_t(2 * (k + ahead) + 2) * src_pitch, bytes);
    const Sample* row = SourceRow<Sample>(srcp, src_pitch, 2 * k);
    const Sample* partner = k == height - 1 ? row : SourceRow<Sample>(srcp, src_pitch, 2 * k + 2);
    blend(row, partner, OutputRow<Sample>(dstp, dst_pitch, k), row_size);
  }
}

// `count` output rows from pairs of source rows, both pairs stepping one
// field row (two source rows) at a time.
template <class Sample>
void BlendRowPairs(void (*blend)(const Sample*, const Sample*, Sample*, int), int src_pitch, int dst_pitch,
                   int row_size, const uint8_t* near, const uint8_t* far, uint8_t* dst, int count) {
  using namespace field_rows;
  const int row_bytes = 2 * row_size * int(sizeof(Sample));
  const int ahead = PrefetchDistance(src_pitch, row_bytes), bytes = SourceRowBytes(src_pitch, row_bytes);
  for (int r = 0; r < count; ++r) {
    if (r + ahead < count) {
      PrefetchRow(near + ptrdiff_t(2 * (r + ahead)) * src_pitch, bytes);
      PrefetchRow(far + ptrdiff_t(2 * (r + ahead)) * src_pitch, bytes);
    }
    blend(SourceRow<Sample>(near, src_pitch, 2 * r), SourceRow<Sample>(far, src_pitch, 2 * r),
          OutputRow<Sample>(dst, dst_pitch, r), row_size);
  }
}

}  // namespace varkel
