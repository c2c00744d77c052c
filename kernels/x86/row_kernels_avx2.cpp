// AVX2 row kernels: 32 output bytes per block. Built with -mavx2, so this
// file calls nothing inline from headers that other sources share (an
// inline function compiled here could be linked into them, AVX2 and all);
// rows shorter than a block go to the SSE2 variants.
#include <immintrin.h>

#include "kernels/row_kernels.h"
#include "kernels/x86/write_row_avx2.h"

namespace varkel {
namespace {

constexpr int kBlock = x86::kAvx2Block;

__m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Bytes 0, 2, ..., 62 of the 64 bytes at p, with their 8-byte quarters in
// the order 0, 2, 1, 3: the pack works within 128-bit lanes.
__m256i EvenSamplesLaneOrder(const uint8_t* p) {
  const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
  return _mm256_packus_epi16(_mm256_and_si256(Load(p), low_bytes), _mm256_and_si256(Load(p + 32), low_bytes));
}

__m256i InRowOrder(__m256i lane_order) { return _mm256_permute4x64_epi64(lane_order, _MM_SHUFFLE(3, 1, 2, 0)); }

// The blends work byte by byte, so they run on samples in lane order and
// one permute per block puts the result in row order.
__m256i Blend31(__m256i a, __m256i b) {
  const __m256i one = _mm256_set1_epi8(1);
  return _mm256_avg_epu8(a, _mm256_subs_epu8(_mm256_avg_epu8(a, b), one));
}

__m256i Blend71(__m256i a, __m256i b) { return _mm256_avg_epu8(a, Blend31(a, b)); }


}  // namespace

void reduce_row_avx2(const uint8_t* src, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return reduce_row_sse2(src, dst, row_size);
  x86::WriteRowAvx2(dst, row_size, [=](int x) { return InRowOrder(EvenSamplesLaneOrder(src + 2 * x)); });
}

void reduce_blend71_row_avx2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return reduce_blend71_row_sse2(a, b, dst, row_size);
  x86::WriteRowAvx2(dst, row_size, [=](int x) {
    return InRowOrder(Blend71(EvenSamplesLaneOrder(a + 2 * x), EvenSamplesLaneOrder(b + 2 * x)));
  });
}

void reduce_blend31_row_avx2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return reduce_blend31_row_sse2(a, b, dst, row_size);
  x86::WriteRowAvx2(dst, row_size, [=](int x) {
    return InRowOrder(Blend31(EvenSamplesLaneOrder(a + 2 * x), EvenSamplesLaneOrder(b + 2 * x)));
  });
}

void blend71_row_avx2(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return blend71_row_sse2(a, b, dst, row_size);
  x86::WriteRowAvx2(dst, row_size, [=](int x) { return Blend71(Load(a + x), Load(b + x)); });
}

}  // namespace varkel
