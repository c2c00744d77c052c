#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace varkel {

// The CPUF_* flags of this processor, as the platform's hosts report them:
// the x86 bits on x86, CPUF_ARM_NEON on AArch64.
long DetectCpuFlags();

// The flags a cap lets through: "auto" all, "none" nothing (the filters
// then refuse to run), "isse" up to integer SSE, "sse2" up to SSE2 (the
// SSE3 to AVX bits with it), "avx2" up to AVX2, "neon" NEON. On x86 "neon"
// leaves the integer-SSE kernels; on AArch64 the x86 levels cap nothing,
// since NEON alone has the byte operations. nullopt for any other name.
std::optional<long> CpuCapMask(std::string_view name);

// A cap of --max-cpu, as `varkel` and the element's max-cpu property both
// offer it.
struct CpuLevel {
  const char* name;
  const char* description;  // the element's words for it
  // Whether this build's processor family has kernels of its own for it:
  // the element and the CLI offer only these.
  bool native;
  long mask;  // what CpuCapMask gives for the name
};

// Every level, in the order they are listed; a level's place in the list is
// its number, the same in every build.
std::span<const CpuLevel> CpuLevels();

}  // namespace varkel
