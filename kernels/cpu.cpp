#include "kernels/cpu.h"

#include "host/varkel_host.h"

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

namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr bool kX86 = true, kArm = false;
#elif defined(__aarch64__)
constexpr bool kX86 = false, kArm = true;
#else
constexpr bool kX86 = false, kArm = false;
#endif

#if defined(__x86_64__) || defined(__i386__)
// A cap of another processor family leaves the narrowest kernels.
constexpr long kIsse = kUpToIntegerSse, kSse2 = kUpToSse2, kAvx2 = kUpToAvx2, kNeon = kUpToIntegerSse;
#else
// On AArch64 every level of x86 names flags this processor does not
// report; the byte operations are NEON's whichever cap names them.
constexpr long kIsse = ~0L, kSse2 = ~0L, kAvx2 = ~0L, kNeon = ~0L;
#endif

constexpr CpuLevel kLevels[] = {
    {"auto", "Every instruction set the processor has", true, ~0L},
    {"none", "None: the functions refuse to run", true, 0L},
    {"isse", "Integer SSE alone, on MMX registers", kX86, kIsse},
    {"sse2", "Up to SSE2", kX86, kSse2},
    {"avx2", "Up to AVX2", kX86, kAvx2},
    {"neon", "NEON", kArm, kNeon},
};

}  // namespace

std::span<const CpuLevel> CpuLevels() { return kLevels; }

std::optional<long> CpuCapMask(std::string_view name) {
  for (const CpuLevel& level : kLevels)
    if (name == level.name) return level.mask;
  return std::nullopt;
}

}  // namespace varkel
