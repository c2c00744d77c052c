#include "cpu.h"

#include "varkel_host.h"

namespace varkel {

long DetectCpuFlags() {
  long flags = 0;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse")) flags |= CPUF_INTEGER_SSE;
  if (__builtin_cpu_supports("sse2")) flags |= CPUF_SSE2;
  if (__builtin_cpu_supports("avx2")) flags |= CPUF_AVX2;
#elif defined(__aarch64__)
  // NEON is part of every AArch64 processor and has the byte operations the
  // filters need.
  flags |= CPUF_INTEGER_SSE | CPUF_NEON;
#else
  // The scalar kernels compute the same bytes on any processor.
  flags |= CPUF_INTEGER_SSE;
#endif
  return flags;
}

std::optional<long> CpuCapMask(std::string_view name) {
  if (name == "auto") return ~0L;
  if (name == "none") return 0L;
  if (name == "isse") return long(CPUF_INTEGER_SSE);
  if (name == "sse2") return long(CPUF_INTEGER_SSE | CPUF_SSE2);
  if (name == "avx2") return long(CPUF_INTEGER_SSE | CPUF_SSE2 | CPUF_AVX2);
  if (name == "neon") return long(CPUF_INTEGER_SSE | CPUF_NEON);
  return std::nullopt;
}

}  // namespace varkel
