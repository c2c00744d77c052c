// NEON row kernels: 16 output bytes per block. NEON is part of every
// AArch64 processor, so this source needs no flags of its own.
#include <arm_neon.h>

#include "kernels/aarch64/write_row_neon.h"
#include "kernels/row_kernels.h"

namespace varkel {
namespace {

constexpr int kBlock = aarch64::kNeonBlock;

// Bytes 0, 2, ..., 30 of the 32 bytes at p: the de-interleaving load's
// first register.
uint8x16_t EvenSamples(const uint8_t* p) { return vld2q_u8(p).val[0]; }

uint8x16_t Blend31(uint8x16_t a, uint8x16_t b) {
  return vrhaddq_u8(a, vqsubq_u8(vrhaddq_u8(a, b), vdupq_n_u8(1)));
}

uint8x16_t Blend71(uint8x16_t a, uint8x16_t b) { return vrhaddq_u8(a, Blend31(a, b)); }

}  // namespace

void reduce_row_neon(const uint8_t* src, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return reduce_row_c(src, dst, row_size);
  aarch64::WriteRowNeon(dst, row_size, [=](int x) { return EvenSamples(src + 2 * x); });
}

void reduce_blend71_row_neon(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return reduce_blend71_row_c(a, b, dst, row_size);
  aarch64::WriteRowNeon(dst, row_size, [=](int x) { return Blend71(EvenSamples(a + 2 * x), EvenSamples(b + 2 * x)); });
}

void reduce_blend31_row_neon(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return reduce_blend31_row_c(a, b, dst, row_size);
  aarch64::WriteRowNeon(dst, row_size, [=](int x) { return Blend31(EvenSamples(a + 2 * x), EvenSamples(b + 2 * x)); });
}

void blend71_row_neon(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return blend71_row_c(a, b, dst, row_size);
  aarch64::WriteRowNeon(dst, row_size, [=](int x) { return Blend71(vld1q_u8(a + x), vld1q_u8(b + x)); });
}

}  // namespace varkel
