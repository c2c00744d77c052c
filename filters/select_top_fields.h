// VarkelSelectTopFields: half height at full width from the top field; luma
// rows copied, chroma rows blended 7:1 with the next chroma row of the
// field.
#pragma once

#include "filters/frame_planes.h"
#include "kernels/row_kernels.h"

namespace varkel {

// The message of the first check the source fails, in the function's check
// order; null when it passes.
const char* SelectTopFieldsRefusal(const SourceFormat& source);

// The output's planes from the source frame's.
void SelectTopFieldsFrame(const RowKernels& kernels, const FramePlanes& planes);

}  // namespace varkel
