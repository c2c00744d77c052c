/*
 * Holds a constant table of kernel variants per sample type and picks from it by the instruction
 * sets the caller allows. Each Select function passes its table to one shared scan, which returns
 * a reference into that table. The last two functions are for after the kernels have run: one
 * orders their streamed writes before later stores, the other releases the MMX registers.
 */
#include <atomic>

#include "kernels/row_kernels.h"
#include "kernels/sample_kernels.h"

#if defined(VARKEL_HAVE_X86)
#include <immintrin.h>
#endif

namespace varkel {
namespace {

// Fastest keeps the last allowed entry, so a new variant must go after every slower one. Fields
// are filled by position, and the three blend functions share one signature: swapping two of them
// still compiles.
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

constexpr Row16Kernels kVariants16[] = {
    {KernelIsa::kScalar, "c", reduce_row16_c, reduce_blend71_row16_c, reduce_blend31_row16_c, blend71_row16_c},
#if defined(VARKEL_HAVE_X86)
    {KernelIsa::kSse2, "sse2", reduce_row16_sse2, reduce_blend71_row16_sse2, reduce_blend31_row16_sse2,
     blend71_row16_sse2},
    {KernelIsa::kAvx2, "avx2", reduce_row16_avx2, reduce_blend71_row16_avx2, reduce_blend31_row16_avx2,
     blend71_row16_avx2},
#endif
#if defined(VARKEL_HAVE_AARCH64)
    {KernelIsa::kNeon, "neon", reduce_row16_neon, reduce_blend71_row16_neon, reduce_blend31_row16_neon,
     blend71_row16_neon},
#endif
};

constexpr RowFloatKernels kVariantsFloat[] = {
    {KernelIsa::kScalar, "c", reduce_row_float_c, reduce_blend71_row_float_c, reduce_blend31_row_float_c,
     blend71_row_float_c},
#if defined(VARKEL_HAVE_X86)
    {KernelIsa::kSse2, "sse2", reduce_row_float_sse2, reduce_blend71_row_float_sse2, reduce_blend31_row_float_sse2,
     blend71_row_float_sse2},
    {KernelIsa::kAvx2, "avx2", reduce_row_float_avx2, reduce_blend71_row_float_avx2, reduce_blend31_row_float_avx2,
     blend71_row_float_avx2},
#endif
#if defined(VARKEL_HAVE_AARCH64)
    {KernelIsa::kNeon, "neon", reduce_row_float_neon, reduce_blend71_row_float_neon, reduce_blend31_row_float_neon,
     blend71_row_float_neon},
#endif
};

template <class Variant>
const Variant& Fastest(std::span<const Variant> variants, IsaSet available) {
  // The first entry is the answer if the scan allows nothing, so a table must not be empty.
  const Variant* best = &variants[0];
  // There is no early exit: with SSE2 allowed and AVX2 not, best ends on the sse2 entry.
  for (const Variant& variant : variants)
    if (IsaAllowed(variant.isa, available)) best = &variant;
  return *best;
}

}  // namespace

std::span<const RowKernels> AllRowKernels() { return kVariants; }
std::span<const Row16Kernels> AllRow16Kernels() { return kVariants16; }
std::span<const RowFloatKernels> AllRowFloatKernels() { return kVariantsFloat; }

const RowKernels& SelectRowKernels(IsaSet available) { return Fastest(AllRowKernels(), available); }
const Row16Kernels& SelectRow16Kernels(IsaSet available) { return Fastest(AllRow16Kernels(), available); }
const RowFloatKernels& SelectRowFloatKernels(IsaSet available) { return Fastest(AllRowFloatKernels(), available); }

void FinishStreamingStores() {
#if defined(VARKEL_HAVE_X86)
  // Streaming stores are weakly ordered: without the fence, another thread could see a later "row
  // done" flag before the row's own bytes.
  _mm_sfence();
#else
  std::atomic_thread_fence(std::memory_order_release);
#endif
}

void ClearMmxState() {
#if defined(VARKEL_HAVE_X86)
  // MMX registers share storage with the x87 stack, which x87 code would find occupied until this
  // marks it empty.
  _mm_empty();
#endif
}

}  // namespace varkel
