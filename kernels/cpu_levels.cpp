/*
 * Keeps one constant table of processor caps, its masks picked at compile time by processor
 * family, and answers both the listing and the lookup by name from it.
 */
#include "kernels/isa.h"

namespace varkel {

namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr bool kX86 = true, kArm = false;
constexpr IsaSet kUpToIsse = kScalarIsa | IsaBit(KernelIsa::kIsse);
constexpr IsaSet kUpToSse2 = kUpToIsse | IsaBit(KernelIsa::kSse2);
// Each cap contains the narrower ones, so the three masks are 3, 7 and 15; IsaAllowed refuses AVX2
// without the SSE2 bit.
constexpr IsaSet kUpToAvx2 = kUpToSse2 | IsaBit(KernelIsa::kAvx2);
constexpr IsaSet kIsse = kUpToIsse, kSse2 = kUpToSse2, kAvx2 = kUpToAvx2, kNeon = kUpToIsse;
#elif defined(__aarch64__)
constexpr bool kX86 = false, kArm = true;
constexpr IsaSet kIsse = kEveryIsa, kSse2 = kEveryIsa, kAvx2 = kEveryIsa, kNeon = kEveryIsa;
#else
constexpr bool kX86 = false, kArm = false;
constexpr IsaSet kIsse = kEveryIsa, kSse2 = kEveryIsa, kAvx2 = kEveryIsa, kNeon = kEveryIsa;
#endif

// Inserting or reordering rows would renumber the levels after them.
constexpr CpuLevel kLevels[] = {
    {"auto", true, kEveryIsa},  {"none", true, 0},     {"isse", kX86, kIsse},
    {"sse2", kX86, kSse2},      {"avx2", kX86, kAvx2}, {"neon", kArm, kNeon},
};

}  // namespace

std::span<const CpuLevel> CpuLevels() { return kLevels; }

// The match is exact and case-sensitive; "none" yields an engaged 0, distinct from nullopt, so
// test has_value rather than the mask.
std::optional<IsaSet> CpuCap(std::string_view name) {
  for (const CpuLevel& level : kLevels)
    if (name == level.name) return level.cap;
  return std::nullopt;
}

}  // namespace varkel
