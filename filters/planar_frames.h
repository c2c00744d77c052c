// The three frame procedures on every format the functions take
// (TakesFormat), plane by plane: horizontally every plane keeps every
// second sample (ReduceBy2, ReduceBy2At60) or all of them
// (SelectTopFields); vertically a plane whose rows pair with luma rows takes
// the function's luma rule, one with half the luma rows its chroma rule
// (the 7:1 blend with the next chroma row of the field), and ReduceBy2At60
// takes the luma rule on every plane's own rows. On 8-bit 4:2:0 they are
// the functions' own procedures, byte for byte.
#pragma once

#include "filters/frame_planes.h"
#include "filters/planar_format.h"

namespace varkel {

void ReduceBy2Planes(const PlanarFormat& format, const SampleKernels& kernels, const FramePlanes& planes);
void SelectTopFieldsPlanes(const PlanarFormat& format, const SampleKernels& kernels, const FramePlanes& planes);
void ReduceBy2At60Planes(const PlanarFormat& format, const SampleKernels& kernels, bool bottom_field,
                         const FramePlanes& planes);

}  // namespace varkel
