// SSE2 row kernels for 16-bit and float samples: 16 output bytes per block
// (8 or 4 samples), written by the 8-bit kernels' WriteRowSse2, whose block
// offsets are bytes.
#include <emmintrin.h>

#include "kernels/sample_kernels.h"
#include "kernels/x86/write_row_sse2.h"

namespace varkel {
namespace {

constexpr int kBlock = x86::kSse2Block;

uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

__m128i Load16(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Samples 0, 2, ..., 14 of the 16 at p. SSE2 packs 32-bit lanes only with
// signed saturation: sign-extending each lane's low half first makes the
// pack keep those 16 bits exactly.
__m128i EvenSamples16(const uint16_t* p) {
  // A lane of 0x1234F000 becomes 0xF0000000, then 0xFFFFF000 (-4096), which fits a signed 16-bit
  // value and packs to 0xF000. Without the sign extension, 0x0000F000 would saturate to 0x7FFF.
  const __m128i low = _mm_srai_epi32(_mm_slli_epi32(Load16(p), 16), 16);
  const __m128i high = _mm_srai_epi32(_mm_slli_epi32(Load16(p + 8), 16), 16);
  return _mm_packs_epi32(low, high);
}

// Approximates (3a + b) / 4 with averages that round up; taking 1 off the inner one offsets part
// of that. For a = 10, b = 20: 15, then 14, then 12 (exactly 12.5). The subtraction saturates so
// that an average of 0 stays 0 instead of wrapping to 65535.
__m128i Blend31(__m128i a, __m128i b) {
  const __m128i one = _mm_set1_epi16(1);
  return _mm_avg_epu16(a, _mm_subs_epu16(_mm_avg_epu16(a, b), one));
}

// Averaging a in once more gives it 7/8 of the weight: a = 10, b = 20 gives avg(10, 12) = 11,
// where the exact value is 11.25.
__m128i Blend71(__m128i a, __m128i b) { return _mm_avg_epu16(a, Blend31(a, b)); }

__m128 LoadF(const float* p) { return _mm_loadu_ps(p); }

// Samples 0, 2, 4, 6 of the 8 at p.
__m128 EvenSamplesF(const float* p) { return _mm_shuffle_ps(LoadF(p), LoadF(p + 4), _MM_SHUFFLE(2, 0, 2, 0)); }

// Nothing is rounded to an integer: a = 10, b = 20 gives 12.5. Keep the order of operations, since
// another grouping such as a * 0.75 + b * 0.25 can round differently and break the exact match
// with the scalar reference.
__m128 Blend31(__m128 a, __m128 b) {
  return _mm_mul_ps(_mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(3.0f)), b), _mm_set1_ps(0.25f));
}

__m128 Blend71(__m128 a, __m128 b) {
  return _mm_mul_ps(_mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(7.0f)), b), _mm_set1_ps(0.125f));
}

// Reinterprets the bits without converting them, so the integer stores in WriteRowSse2 write the
// floats unchanged.
__m128i AsBlock(__m128 v) { return _mm_castps_si128(v); }

constexpr int kSamples16 = kBlock / 2, kSamplesF = kBlock / 4;

}  // namespace

void reduce_row16_sse2(const uint16_t* src, uint16_t* dst, int row_size) {
  // WriteRowSse2 places its tail block at the row's byte count minus 16: 5 samples are 10 bytes,
  // and the block would start 6 bytes before dst.
  if (row_size < kSamples16) return reduce_row16_c(src, dst, row_size);
  // Byte offset x is output sample x / 2, whose source is twice as far along. For 11 samples (22
  // bytes) the tail has x = 6: it reads source samples 6 to 21 and writes outputs 3 to 10. So src
  // must hold 2 * row_size samples, one more than the scalar loop reads, and must not overlap dst,
  // as the tail is written before the first block is read.
  x86::WriteRowSse2(Bytes(dst), 2 * row_size, [=](int x) { return EvenSamples16(src + 2 * (x / 2)); });
}

void reduce_blend71_row16_sse2(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size) {
  if (row_size < kSamples16) return reduce_blend71_row16_c(a, b, dst, row_size);
  x86::WriteRowSse2(Bytes(dst), 2 * row_size, [=](int x) {
    return Blend71(EvenSamples16(a + 2 * (x / 2)), EvenSamples16(b + 2 * (x / 2)));
  });
}

void reduce_blend31_row16_sse2(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size) {
  if (row_size < kSamples16) return reduce_blend31_row16_c(a, b, dst, row_size);
  x86::WriteRowSse2(Bytes(dst), 2 * row_size, [=](int x) {
    return Blend31(EvenSamples16(a + 2 * (x / 2)), EvenSamples16(b + 2 * (x / 2)));
  });
}

void blend71_row16_sse2(const uint16_t* a, const uint16_t* b, uint16_t* dst, int row_size) {
  if (row_size < kSamples16) return blend71_row16_c(a, b, dst, row_size);
  // At full width the source and output offsets are equal, so exactly row_size samples of each
  // input are read.
  x86::WriteRowSse2(Bytes(dst), 2 * row_size, [=](int x) { return Blend71(Load16(a + x / 2), Load16(b + x / 2)); });
}

void reduce_row_float_sse2(const float* src, float* dst, int row_size) {
  if (row_size < kSamplesF) return reduce_row_float_c(src, dst, row_size);
  // Float samples take 4 bytes: for 6 samples (24 bytes) the tail has x = 8, which is output
  // sample 2 and source sample 4.
  x86::WriteRowSse2(Bytes(dst), 4 * row_size, [=](int x) { return AsBlock(EvenSamplesF(src + 2 * (x / 4))); });
}

void reduce_blend71_row_float_sse2(const float* a, const float* b, float* dst, int row_size) {
  if (row_size < kSamplesF) return reduce_blend71_row_float_c(a, b, dst, row_size);
  x86::WriteRowSse2(Bytes(dst), 4 * row_size, [=](int x) {
    return AsBlock(Blend71(EvenSamplesF(a + 2 * (x / 4)), EvenSamplesF(b + 2 * (x / 4))));
  });
}

void reduce_blend31_row_float_sse2(const float* a, const float* b, float* dst, int row_size) {
  if (row_size < kSamplesF) return reduce_blend31_row_float_c(a, b, dst, row_size);
  x86::WriteRowSse2(Bytes(dst), 4 * row_size, [=](int x) {
    return AsBlock(Blend31(EvenSamplesF(a + 2 * (x / 4)), EvenSamplesF(b + 2 * (x / 4))));
  });
}

void blend71_row_float_sse2(const float* a, const float* b, float* dst, int row_size) {
  if (row_size < kSamplesF) return blend71_row_float_c(a, b, dst, row_size);
  x86::WriteRowSse2(Bytes(dst), 4 * row_size,
                    [=](int x) { return AsBlock(Blend71(LoadF(a + x / 4), LoadF(b + x / 4))); });
}

}  // namespace varkel
