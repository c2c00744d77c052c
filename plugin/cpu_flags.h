// The module's reading of its host's CPU flags, in the kernels' words. The
// same bit means different things on different processors: 0x01 is NEON to
// an AArch64 host and CPUF_FORCE to an x86 one, 0x08 integer SSE to an x86
// host and I8MM to an AArch64 one.
#pragma once

#include "host/varkel_host.h"
#include "kernels/isa.h"

namespace varkel {

constexpr IsaSet IsasOfHostFlags(long cpu_flags) {
  IsaSet isas = kScalarIsa;
#if defined(__aarch64__) || defined(_M_ARM64)
  if (cpu_flags & CPUF_ARM_NEON) isas |= IsaBit(KernelIsa::kNeon);
#else
  if (cpu_flags & CPUF_INTEGER_SSE) isas |= IsaBit(KernelIsa::kIsse);
  if (cpu_flags & CPUF_SSE2) isas |= IsaBit(KernelIsa::kSse2);
  if (cpu_flags & CPUF_AVX2) isas |= IsaBit(KernelIsa::kAvx2);
#endif
  return isas;
}

}  // namespace varkel
