// Row kernels for samples wider than a byte: 16-bit integer samples (every
// depth from 9 to 16 bits) and 32-bit float samples. Each family has the
// four kernels of the 8-bit one (row_kernels.h), the same signatures on its
// own sample type, with `row_size` counted in samples; the same block
// structure (an end-aligned tail block first, then the blocks from the row
// start, streamed where the row start allows); and a scalar reference that
// every variant matches sample for sample. Rows shorter than a block go to
// the next narrower variant, down to the reference.
#pragma once

#include <cstdint>
#include <span>

#include "kernels/row_kernels.h"

namespace varkel {

template <class Sample>
struct SampleRowKernels {
  using ReduceFn = void (*)(const Sample* src, Sample* dst, int row_size);
  using BlendFn = void (*)(const Sample* a, const Sample* b, Sample* dst, int row_size);
  KernelIsa isa;
  const char* name;
  ReduceFn reduce_row;          // EvenSamples
  BlendFn reduce_blend71_row;   // Blend71 of EvenSamples
  BlendFn reduce_blend31_row;   // Blend31 of EvenSamples
  BlendFn blend71_row;          // Blend71 at full width
};

using Row16Kernels = SampleRowKernels<uint16_t>;
using RowFloatKernels = SampleRowKernels<float>;

void reduce_row16_c(const uint16_t* src, uint16_t* dst, int row_size);
void reduce_blend71_row16_c(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size);
void reduce_blend31_row16_c(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size);
void blend71_row16_c(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size);

void reduce_row_float_c(const float* src, float* dst, int row_size);
void reduce_blend71_row_float_c(const float* a, const float* b, float* dst, int row_size);
void reduce_blend31_row_float_c(const float* a, const float* b, float* dst, int row_size);
void blend71_row_float_c(const float* a, const float* b, float* dst, int row_size);

#if defined(VARKEL_HAVE_X86)
void reduce_row16_sse2(const uint16_t* src, uint16_t* dst, int row_size);
void reduce_blend71_row16_sse2(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size);
void reduce_blend31_row16_sse2(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size);
void blend71_row16_sse2(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size);
void reduce_row_float_sse2(const float* src, float* dst, int row_size);
void reduce_blend71_row_float_sse2(const float* a, const float* b, float* dst, int row_size);
void reduce_blend31_row_float_sse2(const float* a, const float* b, float* dst, int row_size);
void blend71_row_float_sse2(const float* a, const float* b, float* dst, int row_size);

void reduce_row16_avx2(const uint16_t* src, uint16_t* dst, int row_size);
void reduce_blend71_row16_avx2(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size);
void reduce_blend31_row16_avx2(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size);
void blend71_row16_avx2(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size);
void reduce_row_float_avx2(const float* src, float* dst, int row_size);
void reduce_blend71_row_float_avx2(const float* a, const float* b, float* dst, int row_size);
void reduce_blend31_row_float_avx2(const float* a, const float* b, float* dst, int row_size);
void blend71_row_float_avx2(const float* a, const float* b, float* dst, int row_size);
#endif

#if defined(VARKEL_HAVE_AARCH64)
void reduce_row16_neon(const uint16_t* src, uint16_t* dst, int row_size);
void reduce_blend71_row16_neon(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size);
void reduce_blend31_row16_neon(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size);
void blend71_row16_neon(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size);
void reduce_row_float_neon(const float* src, float* dst, int row_size);
void reduce_blend71_row_float_neon(const float* a, const float* b, float* dst, int row_size);
void reduce_blend31_row_float_neon(const float* a, const float* b, float* dst, int row_size);
void blend71_row_float_neon(const float* a, const float* b, float* dst, int row_size);
#endif

// Every variant this build has of each family, the scalar reference first.
std::span<const Row16Kernels> AllRow16Kernels();
std::span<const RowFloatKernels> AllRowFloatKernels();

// The fastest variant `available` allows (IsaAllowed); the scalar reference
// when it allows none. These families have no integer-SSE variant: a
// processor with nothing more runs the reference.
const Row16Kernels& SelectRow16Kernels(IsaSet available);
const RowFloatKernels& SelectRowFloatKernels(IsaSet available);

}  // namespace varkel
