#pragma once

#include <optional>
#include <string_view>

namespace varkel {

// The CPUF_* flags of this processor.
long DetectCpuFlags();

// The flags a cap lets through: "auto" all, "none" nothing (the filters
// then refuse to run), "isse" integer SSE alone, "sse2" up to SSE2, "avx2"
// up to AVX2, "neon" NEON; on a processor of the other family a cap leaves
// the scalar kernels. nullopt for any other name.
std::optional<long> CpuCapMask(std::string_view name);

}  // namespace varkel
