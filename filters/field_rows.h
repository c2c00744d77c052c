// The row walks of the frame procedures: which source rows of a plane make
// each output row, with the source rows prefetched a few rows ahead.
#pragma once

#include <cstdint>

#include "kernels/row_kernels.h"

namespace varkel {

// Output row k from source row 2k: the rows of one field.
void ReduceFieldRows(ReduceRowFn reduce, int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                     uint8_t* dstp, int height);

// Output row k blends source row 2k with the next row of its field, 2k + 2;
// the last output row has no such partner and blends its row with itself.
void BlendWithNextFieldRow(BlendRowFn blend, int src_pitch, int dst_pitch, int row_size, const uint8_t* srcp,
                           uint8_t* dstp, int height);

// `count` output rows from pairs of source rows, both pairs stepping one
// field row (two source rows) at a time.
void BlendRowPairs(BlendRowFn blend, int src_pitch, int dst_pitch, int row_size, const uint8_t* near,
                   const uint8_t* far, uint8_t* dst, int count);

}  // namespace varkel
