// What this processor has, in the kernels' words. Written once for every
// operating system: the processor, not the system, decides it.
#pragma once

#include "kernels/isa.h"

namespace varkel::platform {

// The instruction sets of this processor that the kernels are written in,
// the scalar reference always among them.
IsaSet DetectIsas();

}  // namespace varkel::platform
