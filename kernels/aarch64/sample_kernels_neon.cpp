// NEON row kernels for 16-bit and float samples: 16 output bytes per block
// (8 or 4 samples), written by the 8-bit kernels' WriteRowNeon. AArch64
// always has a fused multiply-add; the build's -ffp-contract=off keeps a
// blend's multiply and add apart, each rounded, as in the reference.
#include <arm_neon.h>

#include "kernels/aarch64/write_row_neon.h"
#include "kernels/sample_kernels.h"

namespace varkel {
namespace {

constexpr int kBlock = aarch64::kNeonBlock;
constexpr int kSamples16 = kBlock / 2, kSamplesF = kBlock / 4;

uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

// The de-interleaving loads' first registers: samples 0, 2, 4, ...
uint16x8_t EvenSamples16(const uint16_t* p) { return vld2q_u16(p).val[0]; }
float32x4_t EvenSamplesF(const float* p) { return vld2q_f32(p).val[0]; }

uint16x8_t Blend31(uint16x8_t a, uint16x8_t b) {
  return vrhaddq_u16(a, vqsubq_u16(vrhaddq_u16(a, b), vdupq_n_u16(1)));
}

uint16x8_t Blend71(uint16x8_t a, uint16x8_t b) { return vrhaddq_u16(a, Blend31(a, b)); }

float32x4_t Blend31(float32x4_t a, float32x4_t b) {
  return vmulq_f32(vaddq_f32(vmulq_f32(a, vdupq_n_f32(3.0f)), b), vdupq_n_f32(0.25f));
}

float32x4_t Blend71(float32x4_t a, float32x4_t b) {
  return vmulq_f32(vaddq_f32(vmulq_f32(a, vdupq_n_f32(7.0f)), b), vdupq_n_f32(0.125f));
}

uint8x16_t AsBlock(uint16x8_t v) { return vreinterpretq_u8_u16(v); }
uint8x16_t AsBlock(float32x4_t v) { return vreinterpretq_u8_f32(v); }

}  // namespace

// Block byte offset x is output sample x / 2 and source sample x.
void reduce_row16_neon(const uint16_t* src, uint16_t* dst, int row_size) {
  if (row_size < kSamples16) return reduce_row16_c(src, dst, row_size);
  aarch64::WriteRowNeon(Bytes(dst), 2 * row_size, [=](int x) { return AsBlock(EvenSamples16(src + x)); });
}

void reduce_blend71_row16_neon(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size) {
  if (row_size < kSamples16) return reduce_blend71_row16_c(a, b, dst, row_size);
  aarch64::WriteRowNeon(Bytes(dst), 2 * row_size,
                        [=](int x) { return AsBlock(Blend71(EvenSamples16(a + x), EvenSamples16(b + x))); });
}

void reduce_blend31_row16_neon(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size) {
  if (row_size < kSamples16) return reduce_blend31_row16_c(a, b, dst, row_size);
  aarch64::WriteRowNeon(Bytes(dst), 2 * row_size,
                        [=](int x) { return AsBlock(Blend31(EvenSamples16(a + x), EvenSamples16(b + x))); });
}

void blend71_row16_neon(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size) {
  if (row_size < kSamples16) return blend71_row16_c(a, b, dst, row_size);
  aarch64::WriteRowNeon(Bytes(dst), 2 * row_size,
                        [=](int x) { return AsBlock(Blend71(vld1q_u16(a + x / 2), vld1q_u16(b + x / 2))); });
}

// Block byte offset x is output sample x / 4 and source sample x / 2.
void reduce_row_float_neon(const float* src, float* dst, int row_size) {
  if (row_size < kSamplesF) return reduce_row_float_c(src, dst, row_size);
  aarch64::WriteRowNeon(Bytes(dst), 4 * row_size, [=](int x) { return AsBlock(EvenSamplesF(src + x / 2)); });
}

void reduce_blend71_row_float_neon(const float* a, const float* b, float* dst, int row_size) {
  if (row_size < kSamplesF) return reduce_blend71_row_float_c(a, b, dst, row_size);
  aarch64::WriteRowNeon(Bytes(dst), 4 * row_size,
                        [=](int x) { return AsBlock(Blend71(EvenSamplesF(a + x / 2), EvenSamplesF(b + x / 2))); });
}

void reduce_blend31_row_float_neon(const float* a, const float* b, float* dst, int row_size) {
  if (row_size < kSamplesF) return reduce_blend31_row_float_c(a, b, dst, row_size);
  aarch64::WriteRowNeon(Bytes(dst), 4 * row_size,
                        [=](int x) { return AsBlock(Blend31(EvenSamplesF(a + x / 2), EvenSamplesF(b + x / 2))); });
}

void blend71_row_float_neon(const float* a, const float* b, float* dst, int row_size) {
  if (row_size < kSamplesF) return blend71_row_float_c(a, b, dst, row_size);
  aarch64::WriteRowNeon(Bytes(dst), 4 * row_size,
                        [=](int x) { return AsBlock(Blend71(vld1q_f32(a + x / 4), vld1q_f32(b + x / 4))); });
}

}  // namespace varkel
