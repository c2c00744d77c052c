#include "cpu.h"

#include "varkel_host.h"

namespace varkel {

namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr long kUpToIntegerSse = CPUF_FPU | CPUF_MMX | CPUF_INTEGER_SSE | CPUF_SSE;
constexpr long kUpToSse2 = kUpToIntegerSse | CPUF_SSE2 | CPUF_SSE3 | CPUF_SSSE3 | CPUF_SSE4_1 | CPUF_SSE4_2 | CPUF_AVX;
constexpr long kUpToAvx2 = kUpToSse2 | CPUF_AVX2;
#endif

}  // namespace

long DetectCpuFlags() {
  long flags = 0;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // What the hosts report, as __builtin_cpu_supports names it; integer SSE
  // comes with SSE itself.
  flags |= CPUF_FPU;
  if (__builtin_cpu_supports("mmx")) flags |= CPUF_MMX;
  if (__builtin_cpu_supports("sse")) flags |= CPUF_INTEGER_SSE | CPUF_SSE;
  if (__builtin_cpu_supports("sse2")) flags |= CPUF_SSE2;
  if (__builtin_cpu_supports("sse3")) flags |= CPUF_SSE3;
  if (__builtin_cpu_supports("ssse3")) flags |= CPUF_SSSE3;
  if (__builtin_cpu_supports("sse4.1")) flags |= CPUF_SSE4_1;
  if (__builtin_cpu_supports("avx")) flags |= CPUF_AVX;
  if (__builtin_cpu_supports("sse4.2")) flags |= CPUF_SSE4_2;
  if (__builtin_cpu_supports("avx2")) flags |= CPUF_AVX2;
#elif defined(__aarch64__)
  // NEON is part of every AArch64 processor and has the byte operations the
  // filters need.
  flags |= CPUF_ARM_NEON;
#else
  // The scalar kernels compute the same bytes on any processor.
  flags |= CPUF_INTEGER_SSE;
#endif
  return flags;
}

std::optional<long> CpuCapMask(std::string_view name) {
  if (name == "auto") return ~0L;
  if (name == "none") return 0L;
#if defined(__x86_64__) || defined(__i386__)
  if (name == "isse") return kUpToIntegerSse;
  if (name == "sse2") return kUpToSse2;
  if (name == "avx2") return kUpToAvx2;
  // A cap of another processor family leaves the narrowest kernels.
  if (name == "neon") return kUpToIntegerSse;
#else
  // On AArch64 every level of x86 names flags this processor does not
  // report; the byte operations are NEON's whichever cap names them.
  if (name == "isse" || name == "sse2" || name == "avx2" || name == "neon") return ~0L;
#endif
  return std::nullopt;
}

}  // namespace varkel
