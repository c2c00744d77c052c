// VarkelReduceBy2: half width and height from the top field; chroma rows
// blended 7:1 with the next chroma row of the field.
#pragma once

#include "filters/frame_planes.h"
#include "kernels/row_kernels.h"

namespace varkel {

// The message of the first check the source fails, in the function's check
// order; null when it passes.
const char* ReduceBy2Refusal(const SourceFormat& source);

// The output's planes from the source frame's.
void ReduceBy2Frame(const RowKernels& kernels, const FramePlanes& planes);

}  // namespace varkel
