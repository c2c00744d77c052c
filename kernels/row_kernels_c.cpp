/*
 * Computes each output byte by itself with the scalar blend formulas, for rows too short for a
 * SIMD block, and prefetches rows by cache line.
 */
#include "kernels/row_kernels.h"

#include "kernels/primitives.h"

namespace varkel {

void reduce_row_c(const uint8_t* src, uint8_t* dst, int row_size) {
  for (int i = 0; i < row_size; ++i) dst[i] = src[2 * i];
}

void reduce_blend71_row_c(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  for (int i = 0; i < row_size; ++i) dst[i] = Blend71(a[2 * i], b[2 * i]);
}

void reduce_blend31_row_c(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  for (int i = 0; i < row_size; ++i) dst[i] = Blend31(a[2 * i], b[2 * i]);
}

void blend71_row_c(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  for (int i = 0; i < row_size; ++i) dst[i] = Blend71(a[i], b[i]);
}

void PrefetchRow(const uint8_t* row, int bytes) {
  constexpr uintptr_t kLine = 64;
  if (bytes <= 0) return;
  const uintptr_t end = reinterpret_cast<uintptr_t>(row) + uintptr_t(bytes);
  for (uintptr_t line = reinterpret_cast<uintptr_t>(row) & ~(kLine - 1); line < end; line += kLine)
    __builtin_prefetch(reinterpret_cast<const void*>(line), 0, 3);
}

}  // namespace varkel
