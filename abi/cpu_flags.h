// What our host tells modules of the processor: the platform's CPU flags
// for the instruction sets the kernels name. Modules read them through
// GetCPUFlags, so they take the values the platform's hosts report.
#pragma once

#include "host/varkel_host.h"
#include "kernels/isa.h"

namespace varkel {

// The flags a host reports for a processor with `isas`; with every set, all
// flags, as a cap that lets everything through.
constexpr long HostCpuFlagsOf(IsaSet isas) {
  if (isas == kEveryIsa) return ~0L;
  long flags = 0;
#if defined(__aarch64__) || defined(_M_ARM64)
  if (isas & IsaBit(KernelIsa::kNeon)) flags |= CPUF_ARM_NEON;
#else
  if (isas & IsaBit(KernelIsa::kIsse)) flags |= CPUF_FPU | CPUF_MMX | CPUF_INTEGER_SSE | CPUF_SSE;
  if (isas & IsaBit(KernelIsa::kSse2)) flags |= CPUF_SSE2;
  // Every processor with AVX2 has the SSE3 to AVX steps before it.
  if (isas & IsaBit(KernelIsa::kAvx2))
    flags |= CPUF_SSE3 | CPUF_SSSE3 | CPUF_SSE4_1 | CPUF_SSE4_2 | CPUF_AVX | CPUF_AVX2;
#endif
  return flags;
}

}  // namespace varkel
