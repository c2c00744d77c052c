// AVX2 row kernels for 16-bit and float samples: 32 output bytes per block
// (16 or 8 samples). Built with -mavx2 (without FMA, and with the build's
// -ffp-contract=off besides); rows shorter than a block go to SSE2.
#include <immintrin.h>

#include "kernels/sample_kernels.h"
#include "kernels/x86/write_row_avx2.h"

namespace varkel {
namespace {

constexpr int kBlock = x86::kAvx2Block;
constexpr int kSamples16 = kBlock / 2, kSamplesF = kBlock / 4;

uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

__m256i Load16(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Samples 0, 2, ..., 30 of the 32 at p, their 8-byte quarters in the order
// 0, 2, 1, 3 (the pack works within 128-bit lanes): each 32-bit lane masked
// to its low sample, which the unsigned pack then keeps as it is.
__m256i EvenSamples16LaneOrder(const uint16_t* p) {
  const __m256i low_samples = _mm256_set1_epi32(0xFFFF);
  return _mm256_packus_epi32(_mm256_and_si256(Load16(p), low_samples), _mm256_and_si256(Load16(p + 16), low_samples));
}

__m256i InRowOrder(__m256i lane_order) { return _mm256_permute4x64_epi64(lane_order, _MM_SHUFFLE(3, 1, 2, 0)); }

__m256i Blend31(__m256i a, __m256i b) {
  const __m256i one = _mm256_set1_epi16(1);
  return _mm256_avg_epu16(a, _mm256_subs_epu16(_mm256_avg_epu16(a, b), one));
}

__m256i Blend71(__m256i a, __m256i b) { return _mm256_avg_epu16(a, Blend31(a, b)); }

__m256 LoadF(const float* p) { return _mm256_loadu_ps(p); }

// Samples 0, 2, ..., 14 of the 16 at p, in the quarter order 0, 2, 1, 3.
__m256 EvenSamplesFLaneOrder(const float* p) {
  return _mm256_shuffle_ps(LoadF(p), LoadF(p + 8), _MM_SHUFFLE(2, 0, 2, 0));
}

__m256i InRowOrder(__m256 lane_order) { return InRowOrder(_mm256_castps_si256(lane_order)); }

__m256 Blend31(__m256 a, __m256 b) {
  return _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(a, _mm256_set1_ps(3.0f)), b), _mm256_set1_ps(0.25f));
}

__m256 Blend71(__m256 a, __m256 b) {
  return _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(a, _mm256_set1_ps(7.0f)), b), _mm256_set1_ps(0.125f));
}

}  // namespace

void reduce_row16_avx2(const uint16_t* src, uint16_t* dst, int row_size) {
  if (row_size < kSamples16) return reduce_row16_sse2(src, dst, row_size);
  x86::WriteRowAvx2(Bytes(dst), 2 * row_size, [=](int x) { return InRowOrder(EvenSamples16LaneOrder(src + x)); });
}

void reduce_blend71_row16_avx2(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size) {
  if (row_size < kSamples16) return reduce_blend71_row16_sse2(a, b, dst, row_size);
  x86::WriteRowAvx2(Bytes(dst), 2 * row_size, [=](int x) {
    return InRowOrder(Blend71(EvenSamples16LaneOrder(a + x), EvenSamples16LaneOrder(b + x)));
  });
}

void reduce_blend31_row16_avx2(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size) {
  if (row_size < kSamples16) return reduce_blend31_row16_sse2(a, b, dst, row_size);
  x86::WriteRowAvx2(Bytes(dst), 2 * row_size, [=](int x) {
    return InRowOrder(Blend31(EvenSamples16LaneOrder(a + x), EvenSamples16LaneOrder(b + x)));
  });
}

void blend71_row16_avx2(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size) {
  if (row_size < kSamples16) return blend71_row16_sse2(a, b, dst, row_size);
  x86::WriteRowAvx2(Bytes(dst), 2 * row_size, [=](int x) { return Blend71(Load16(a + x / 2), Load16(b + x / 2)); });
}

// Block byte offset x is output sample x / 4 and source sample x / 2.
void reduce_row_float_avx2(const float* src, float* dst, int row_size) {
  if (row_size < kSamplesF) return reduce_row_float_sse2(src, dst, row_size);
  x86::WriteRowAvx2(Bytes(dst), 4 * row_size, [=](int x) { return InRowOrder(EvenSamplesFLaneOrder(src + x / 2)); });
}

void reduce_blend71_row_float_avx2(const float* a, const float* b, float* dst, int row_size) {
  if (row_size < kSamplesF) return reduce_blend71_row_float_sse2(a, b, dst, row_size);
  x86::WriteRowAvx2(Bytes(dst), 4 * row_size, [=](int x) {
    return InRowOrder(Blend71(EvenSamplesFLaneOrder(a + x / 2), EvenSamplesFLaneOrder(b + x / 2)));
  });
}

void reduce_blend31_row_float_avx2(const float* a, const float* b, float* dst, int row_size) {
  if (row_size < kSamplesF) return reduce_blend31_row_float_sse2(a, b, dst, row_size);
  x86::WriteRowAvx2(Bytes(dst), 4 * row_size, [=](int x) {
    return InRowOrder(Blend31(EvenSamplesFLaneOrder(a + x / 2), EvenSamplesFLaneOrder(b + x / 2)));
  });
}

void blend71_row_float_avx2(const float* a, const float* b, float* dst, int row_size) {
  if (row_size < kSamplesF) return blend71_row_float_sse2(a, b, dst, row_size);
  x86::WriteRowAvx2(Bytes(dst), 4 * row_size,
                    [=](int x) { return _mm256_castps_si256(Blend71(LoadF(a + x / 4), LoadF(b + x / 4))); });
}

}  // namespace varkel
