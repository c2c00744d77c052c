// The processor's flags and the --max-cpu caps live with the kernels they
// choose between, so that faces without the runtime reach them too.
#pragma once

#include "../kernels/cpu.h"
