// The access-pattern floor: row functions with the kernels' signatures that
// load exactly the bytes a kernel loads and store one block per output
// block, in the kernels' row structure and with their kinds of store, with
// no arithmetic in between. Rows are at least one block long.
#pragma once

#include <cstdint>

#include "kernels/row_kernels.h"

namespace varkel::bench {

struct FloorRows {
  const char* name;
  ReduceRowFn reduce_row;  // two source blocks per output block
  BlendRowFn reduce_blend_row;  // two of each of two rows
  BlendRowFn blend_row;  // one of each of two rows
  ReduceRowFn copy_row;  // one source block per output block, stored through the cache
};

// One floor per instruction set, each in a source built for it; only those
// of the processor family being built for exist.
extern const FloorRows kFloorSse2;
extern const FloorRows kFloorAvx2;
extern const FloorRows kFloorNeon;

// The widest floor this processor runs.
const FloorRows& BestFloor();

}  // namespace varkel::bench
