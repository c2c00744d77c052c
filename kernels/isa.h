// The kernels' own words for processors: the instruction sets their
// variants are written in, and the caps a user may put on them. Every face
// translates its host's way of saying what a processor has into these.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace varkel {

enum class KernelIsa { kScalar, kIsse, kSse2, kAvx2, kNeon };

// A set of instruction sets, one bit per KernelIsa.
using IsaSet = unsigned;

constexpr IsaSet IsaBit(KernelIsa isa) { return IsaSet(1) << unsigned(isa); }
constexpr IsaSet kEveryIsa = ~IsaSet(0);
constexpr IsaSet kScalarIsa = IsaBit(KernelIsa::kScalar);

// Whether a variant written in `isa` may run where `available` holds. The
// AVX2 variants hand rows shorter than one of their blocks to SSE2, so they
// need both.
constexpr bool IsaAllowed(KernelIsa isa, IsaSet available) {
  if (isa == KernelIsa::kScalar) return true;
  if (isa == KernelIsa::kAvx2 && !(available & IsaBit(KernelIsa::kSse2))) return false;
  return (available & IsaBit(isa)) != 0;
}

// Whether the processor has the byte operations the functions were written
// for: integer SSE on x86, NEON on AArch64. The scalar reference makes the
// same bytes on any other processor, so there it is always so.
constexpr bool HasByteOperations(IsaSet available) {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_IX86) || defined(_M_X64)
  return (available & IsaBit(KernelIsa::kIsse)) != 0;
#elif defined(__aarch64__) || defined(_M_ARM64)
  return (available & IsaBit(KernelIsa::kNeon)) != 0;
#else
  return true;
#endif
}

// A cap of --max-cpu, as every front end offers it.
struct CpuLevel {
  const char* name;
  // Whether this build's processor family has kernels of its own for it:
  // the element and the CLI offer only these.
  bool native;
  IsaSet cap;  // the instruction sets the level lets through
};

// Every level, in the order they are listed; a level's place in the list is
// its number, the same in every build: "auto" (everything), "none" (nothing:
// the functions then refuse to run), "isse", "sse2", "avx2", "neon". A level
// of the other processor family leaves the narrowest kernels on x86 and caps
// nothing on AArch64, where NEON alone has the byte operations.
std::span<const CpuLevel> CpuLevels();

// The instruction sets a level's name lets through; nullopt for any other
// name.
std::optional<IsaSet> CpuCap(std::string_view name);

}  // namespace varkel
