#include <atomic>

#include "kernels/row_kernels.h"

#if defined(VARKEL_HAVE_X86)
#include <immintrin.h>
#endif

namespace varkel {
namespace {

constexpr RowKernels kVariants[] = {
    {KernelIsa::kScalar, "c", reduce_row_c, reduce_blend71_row_c, reduce_blend31_row_c, blend71_row_c},
#if defined(VARKEL_HAVE_X86)
    {KernelIsa::kIsse, "isse", reduce_row_isse, reduce_blend71_row_isse, reduce_blend31_row_isse,
     blend71_row_isse},
    {KernelIsa::kSse2, "sse2", reduce_row_sse2, reduce_blend71_row_sse2, reduce_blend31_row_sse2,
     blend71_row_sse2},
    {KernelIsa::kAvx2, "avx2", reduce_row_avx2, reduce_blend71_row_avx2, reduce_blend31_row_avx2,
     blend71_row_avx2},
#endif
#if defined(VARKEL_HAVE_AARCH64)
    {KernelIsa::kNeon, "neon", reduce_row_neon, reduce_blend71_row_neon, reduce_blend31_row_neon, blend71_row_neon},
#endif
};

}  // namespace

std::span<const RowKernels> AllRowKernels() { return kVariants; }

const RowKernels& SelectRowKernels(IsaSet available) {
  const RowKernels* best = &kVariants[0];
  for (const RowKernels& variant : kVariants)
    if (IsaAllowed(variant.isa, available)) best = &variant;
  return *best;
}

void FinishStreamingStores() {
#if defined(VARKEL_HAVE_X86)
  _mm_sfence();
#else
  std::atomic_thread_fence(std::memory_order_release);
#endif
}

void ClearMmxState() {
#if defined(VARKEL_HAVE_X86)
  _mm_empty();
#endif
}

}  // namespace varkel
