// Row kernels: each writes one output row of `row_size` bytes. Every kernel
// exists as a scalar reference (_c) and, where the build has them, as SIMD
// variants named for their instruction set; all variants of a kernel share
// one signature and give the same bytes for every input.
//
// SIMD variants write each row as the filters' block structure asks: when
// the row is not a whole number of blocks, one block aligned to the row's
// end goes first with an ordinary store, then the blocks from the row start
// follow with non-temporal stores. Rows shorter than one block are handed to
// the next narrower variant, down to the scalar reference.
#pragma once

#include <cstdint>
#include <span>

#include "kernels/isa.h"

namespace varkel {

// dst[i] = src[2i]: the even samples of a source row twice as wide.
using ReduceRowFn = void (*)(const uint8_t* src, uint8_t* dst, int row_size);
// dst[i] = blend(a[2i], b[2i]) for the reducing blends, or blend(a[i], b[i])
// at full width; `a` is the heavier weighted row.
using BlendRowFn = void (*)(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);

struct RowKernels {
  KernelIsa isa;
  const char* name;
  ReduceRowFn reduce_row;          // EvenSamples
  BlendRowFn reduce_blend71_row;   // Blend71 of EvenSamples
  BlendRowFn reduce_blend31_row;   // Blend31 of EvenSamples
  BlendRowFn blend71_row;          // Blend71 at full width
};

void reduce_row_c(const uint8_t* src, uint8_t* dst, int row_size);
void reduce_blend71_row_c(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);
void reduce_blend31_row_c(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);
void blend71_row_c(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);

#if defined(VARKEL_HAVE_X86)
void reduce_row_isse(const uint8_t* src, uint8_t* dst, int row_size);
void reduce_blend71_row_isse(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);
void reduce_blend31_row_isse(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);
void blend71_row_isse(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);

void reduce_row_sse2(const uint8_t* src, uint8_t* dst, int row_size);
void reduce_blend71_row_sse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);
void reduce_blend31_row_sse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);
void blend71_row_sse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);

void reduce_row_avx2(const uint8_t* src, uint8_t* dst, int row_size);
void reduce_blend71_row_avx2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);
void reduce_blend31_row_avx2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);
void blend71_row_avx2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);
#endif

#if defined(VARKEL_HAVE_AARCH64)
void reduce_row_neon(const uint8_t* src, uint8_t* dst, int row_size);
void reduce_blend71_row_neon(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);
void reduce_blend31_row_neon(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);
void blend71_row_neon(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size);
#endif

// Every variant this build has, the scalar reference first.
std::span<const RowKernels> AllRowKernels();

// The fastest variant `available` allows; the scalar reference when it
// allows no SIMD variant.
const RowKernels& SelectRowKernels(IsaSet available);

// Asks for the `bytes` from `row` ahead of a kernel reading them. A kernel
// works through a row faster than one core's misses come back from memory;
// plane loops call this for a row a few rows ahead so that its misses
// overlap the rows in hand. A hint only: it changes no bytes.
void PrefetchRow(const uint8_t* row, int bytes);

// After a frame's last kernel: makes the non-temporal stores visible to any
// thread the frame is handed to.
void FinishStreamingStores();

// Leaves the MMX registers to the x87 unit again (emms on x86): the isse
// kernels use them, and hosts compute in floating point between calls, so
// every frame procedure that ran kernels calls this once after its last.
void ClearMmxState();

}  // namespace varkel
