#pragma once

#include <optional>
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

}  // namespace varkel
