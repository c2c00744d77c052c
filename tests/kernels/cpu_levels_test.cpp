// The caps of --max-cpu: the flags each lets through on this processor
// family, and the names the front ends offer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/varkel_host.h"
#include "kernels/cpu.h"

namespace varkel::test {
namespace {

// CpuCapMask returns an optional, so the empty cap 0 of "none" stays distinct from a refused name.
// Comparing optionals checks both presence and value. "AUTO" is refused, so case counts here.
TEST(CpuLevels, EachCapLetsThroughItsFlags) {
#if defined(__x86_64__) || defined(__i386__)
  // The x86 masks nest: kSse2 adds flags to kIsse, and kAvx2 adds one more to kSse2.
  constexpr long kIsse = CPUF_FPU | CPUF_MMX | CPUF_INTEGER_SSE | CPUF_SSE;
  constexpr long kSse2 = kIsse | CPUF_SSE2 | CPUF_SSE3 | CPUF_SSSE3 | CPUF_SSE4_1 | CPUF_SSE4_2 | CPUF_AVX;
  constexpr long kAvx2 = kSse2 | CPUF_AVX2;
  // On x86, "neon" is still an accepted name and caps like "isse".
  constexpr long kNeon = kIsse;
#else
  // On other processors the levels above "none" cap nothing: all bits are set.
  constexpr long kIsse = ~0L, kSse2 = ~0L, kAvx2 = ~0L, kNeon = ~0L;
#endif
  const struct {
    const char* name;
    std::optional<long> mask;
  } cases[] = {
      {"auto", ~0L}, {"none", 0L},   {"isse", kIsse}, {"sse2", kSse2},
      {"avx2", kAvx2}, {"neon", kNeon}, {"mmx", std::nullopt}, {"AUTO", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CpuCapMask(c.name), c.mask) << c.name;
}

TEST(CpuLevels, TheTableListsEveryLevelInItsNumberedOrder) {
  std::string names, native;
  for (const CpuLevel& level : CpuLevels()) {
    // The separator goes in only before a second name, so the joined text has no leading blank.
    names += std::string(names.empty() ? "" : " ") + level.name;
    if (level.native) native += std::string(native.empty() ? "" : " ") + level.name;
  }
  EXPECT_EQ(names, "auto none isse sse2 avx2 neon");
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(native, "auto none isse sse2 avx2");
#elif defined(__aarch64__)
  EXPECT_EQ(native, "auto none neon");
#else
  EXPECT_EQ(native, "auto none");
#endif
}

}  // namespace
}  // namespace varkel::test
