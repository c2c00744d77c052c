/*
 * Computes one output sample per loop step for 16-bit and float rows, leaving the blend arithmetic
 * to the primitives. No function depends on another and no state is kept. The loops have no
 * minimum length, so the SSE2 kernels hand rows shorter than one block to them, and a row_size of
 * zero writes nothing.
 */
#include "kernels/primitives.h"
#include "kernels/sample_kernels.h"

namespace varkel {

void reduce_row16_c(const uint16_t* src, uint16_t* dst, int row_size) {
  // The last sample read is src[2 * row_size - 2]: a row_size of 3 takes samples 0, 2 and 4.
  for (int i = 0; i < row_size; ++i) dst[i] = src[2 * i];
}

void reduce_blend71_row16_c(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size) {
  for (int i = 0; i < row_size; ++i) dst[i] = Blend71_16(a[2 * i], b[2 * i]);
}

void reduce_blend31_row16_c(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size) {
  for (int i = 0; i < row_size; ++i) dst[i] = Blend31_16(a[2 * i], b[2 * i]);
}

void blend71_row16_c(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size) {
  for (int i = 0; i < row_size; ++i) dst[i] = Blend71_16(a[i], b[i]);
}

void reduce_row_float_c(const float* src, float* dst, int row_size) {
  for (int i = 0; i < row_size; ++i) dst[i] = src[2 * i];
}

void reduce_blend71_row_float_c(const float* a, const float* b, float* dst, int row_size) {
  for (int i = 0; i < row_size; ++i) dst[i] = Blend71F(a[2 * i], b[2 * i]);
}

void reduce_blend31_row_float_c(const float* a, const float* b, float* dst, int row_size) {
  for (int i = 0; i < row_size; ++i) dst[i] = Blend31F(a[2 * i], b[2 * i]);
}

void blend71_row_float_c(const float* a, const float* b, float* dst, int row_size) {
  for (int i = 0; i < row_size; ++i) dst[i] = Blend71F(a[i], b[i]);
}

}  // namespace varkel
