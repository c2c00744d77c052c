// SSE2 row kernels: 16 output bytes per block.
#include <emmintrin.h>

#include "kernels/row_kernels.h"
#include "kernels/x86/write_row_sse2.h"

namespace varkel {
namespace {

constexpr int kBlock = x86::kSse2Block;

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Bytes 0, 2, ..., 30 of the 32 bytes at p.
__m128i EvenSamples(const uint8_t* p) {
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  // The pack reads signed 16-bit lanes and saturates, so the odd byte must be masked off first:
  // 0x0A05 unmasked would give 255 instead of 5.
  return _mm_packus_epi16(_mm_and_si128(Load(p), low_bytes), _mm_and_si128(Load(p + 16), low_bytes));
}

__m128i Blend31(__m128i a, __m128i b) {
  const __m128i one = _mm_set1_epi8(1);
  // Taking one off offsets the upward rounding of the two averages: for 3 and 0 the steps give 2,
  // 1, 2, where without it the result would be 3. The subtraction saturates so that 0 stays 0
  // rather than wrapping to 255.
  return _mm_avg_epu8(a, _mm_subs_epu8(_mm_avg_epu8(a, b), one));
}

__m128i Blend71(__m128i a, __m128i b) { return _mm_avg_epu8(a, Blend31(a, b)); }

}  // namespace

void reduce_row_sse2(const uint8_t* src, uint8_t* dst, int row_size) {
  // The tail block starts at row_size - 16, which for a shorter row would lie before dst.
  if (row_size < kBlock) return reduce_row_c(src, dst, row_size);
  // For a row of 20 the tail call has x = 4 and reads source bytes 8 to 39, just up to the row's
  // end.
  x86::WriteRowSse2(dst, row_size, [=](int x) { return EvenSamples(src + 2 * x); });
}

void reduce_blend71_row_sse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return reduce_blend71_row_c(a, b, dst, row_size);
  x86::WriteRowSse2(dst, row_size, [=](int x) { return Blend71(EvenSamples(a + 2 * x), EvenSamples(b + 2 * x)); });
}

void reduce_blend31_row_sse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return reduce_blend31_row_c(a, b, dst, row_size);
  x86::WriteRowSse2(dst, row_size, [=](int x) { return Blend31(EvenSamples(a + 2 * x), EvenSamples(b + 2 * x)); });
}

void blend71_row_sse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return blend71_row_c(a, b, dst, row_size);
  x86::WriteRowSse2(dst, row_size, [=](int x) { return Blend71(Load(a + x), Load(b + x)); });
}

}  // namespace varkel
