// VarkelReduceBy2At60: every field becomes a half-size frame of its own, at
// twice the frame count and rate. Each output row is a field row blended
// 3:1 with its neighbour in the field, on the side that brings both fields
// to the same height.
#pragma once

#include "filters/frame_planes.h"
#include "kernels/row_kernels.h"

namespace varkel {

// The message of the first check the source fails, in the function's check
// order; null when it passes. Sizes come first, as for the other two: a
// half size that is odd would ask hosts for frames they cannot make.
const char* ReduceBy2At60Refusal(const SourceFormat& source);

// Twice `num_frames`, or false when that does not fit an int.
bool DoubleFrameCount(int num_frames, int& doubled);

// Output frames 2m and 2m + 1 come from source frame m.
constexpr int SourceFrameOf(int n) { return n / 2; }

// Whether output frame n shows the bottom field, with the script's int
// argument as `field_order`: 1 puts the top field first, 0 the bottom one,
// and any other value shows the top field in every frame.
constexpr bool ShowsBottomField(int n, int field_order) { return n % 2 == field_order; }

// The output's planes from the source frame's, of the field asked for.
void ReduceBy2At60Frame(const RowKernels& kernels, bool bottom_field, const FramePlanes& planes);

}  // namespace varkel
