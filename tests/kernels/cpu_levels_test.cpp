// The caps of --max-cpu: the flags each lets through on this processor
// family, and the names the front ends offer.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "abi/cpu_flags.h"
#include "host/varkel_host.h"
#include "kernels/isa.h"
#include "platform/processor.h"
#include "plugin/cpu_flags.h"

namespace varkel::test {
namespace {

TEST(CpuLevels, EachCapLetsThroughItsInstructionSets) {
#if defined(__x86_64__) || defined(__i386__)
  constexpr IsaSet kIsse = kScalarIsa | IsaBit(KernelIsa::kIsse);
  constexpr IsaSet kSse2 = kIsse | IsaBit(KernelIsa::kSse2), kAvx2 = kSse2 | IsaBit(KernelIsa::kAvx2);
  constexpr IsaSet kNeon = kIsse;
#else
  constexpr IsaSet kIsse = kEveryIsa, kSse2 = kEveryIsa, kAvx2 = kEveryIsa, kNeon = kEveryIsa;
#endif
  const struct {
    const char* name;
    std::optional<IsaSet> cap;
  } cases[] = {
      {"auto", kEveryIsa}, {"none", 0},          {"isse", kIsse}, {"sse2", kSse2},
      {"avx2", kAvx2},     {"neon", kNeon},      {"mmx", std::nullopt}, {"AUTO", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CpuCap(c.name), c.cap) << c.name;
}

// What our host tells a module under each cap, and what the module reads
// back of it: the same instruction sets.
TEST(CpuLevels, HostFlagsCarryTheInstructionSetsThereAndBack) {
  for (const CpuLevel& level : CpuLevels()) {
    const IsaSet isas = platform::DetectIsas() & level.cap;
    EXPECT_EQ(IsasOfHostFlags(HostCpuFlagsOf(isas)), isas | kScalarIsa) << level.name;
  }
  EXPECT_EQ(HostCpuFlagsOf(kEveryIsa), ~0L);
  EXPECT_EQ(HostCpuFlagsOf(0), 0L);
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_EQ(HostCpuFlagsOf(kScalarIsa | IsaBit(KernelIsa::kIsse)), CPUF_FPU | CPUF_MMX | CPUF_INTEGER_SSE | CPUF_SSE);
#endif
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
