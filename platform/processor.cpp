#include "platform/processor.h"

namespace varkel::platform {

IsaSet DetectIsas() {
  IsaSet isas = kScalarIsa;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // Integer SSE came with SSE itself, on the MMX registers.
  if (__builtin_cpu_supports("mmx") && __builtin_cpu_supports("sse")) isas |= IsaBit(KernelIsa::kIsse);
  if (__builtin_cpu_supports("sse2")) isas |= IsaBit(KernelIsa::kSse2);
  if (__builtin_cpu_supports("avx2")) isas |= IsaBit(KernelIsa::kAvx2);
#elif defined(__aarch64__)
  // NEON is part of every AArch64 processor.
  isas |= IsaBit(KernelIsa::kNeon);
#endif
  return isas;
}

}  // namespace varkel::platform
