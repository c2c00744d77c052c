// Integer-SSE row kernels on 64-bit MMX registers: 8 output bytes per block
// (16 for the full-width blend, as two 8-byte halves). Built with -mmmx
// -msse and without SSE2, so they run on every processor with integer SSE.
// They leave the MMX state set; the caller clears it once after its last
// kernel (ClearMmxState), before any x87 floating point.
#include <xmmintrin.h>

#include <cstring>

#include "kernels/row_kernels.h"

namespace varkel {
namespace {

constexpr int kBlock = 8;

// Rows carry no alignment: 8-byte loads and the tail's store go through
// memcpy, which compiles to one unaligned move.
__m64 Load(const uint8_t* p) {
  __m64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Store(uint8_t* p, __m64 v) { std::memcpy(p, &v, sizeof v); }
void Stream(uint8_t* p, __m64 v) { _mm_stream_pi(reinterpret_cast<__m64*>(p), v); }

// Bytes 0, 2, ..., 14 of the 16 bytes at p.
__m64 EvenSamples(const uint8_t* p) {
  const __m64 low_bytes = _mm_set1_pi16(0x00FF);
  return _mm_packs_pu16(_mm_and_si64(Load(p), low_bytes), _mm_and_si64(Load(p + 8), low_bytes));
}

__m64 Blend31(__m64 a, __m64 b) {
  const __m64 one = _mm_set1_pi8(1);
  return _mm_avg_pu8(a, _mm_subs_pu8(_mm_avg_pu8(a, b), one));
}

__m64 Blend71(__m64 a, __m64 b) { return _mm_avg_pu8(a, Blend31(a, b)); }

// The tail block first with an ordinary store, then the main blocks from
// the row start with non-temporal stores. `block_bytes` is a multiple of 8;
// `make(x)` gives output bytes x .. x + 7.
template <class MakeHalf>
void WriteRow(uint8_t* dst, int row_size, int block_bytes, MakeHalf make) {
  if (row_size % block_bytes != 0) {
    const int tail = row_size - block_bytes;
    for (int x = tail; x < row_size; x += kBlock) Store(dst + x, make(x));
  }
  const int main_bytes = row_size / block_bytes * block_bytes;
  for (int x = 0; x < main_bytes; x += kBlock) Stream(dst + x, make(x));
}

}  // namespace

void reduce_row_isse(const uint8_t* src, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return reduce_row_c(src, dst, row_size);
  WriteRow(dst, row_size, kBlock, [=](int x) { return EvenSamples(src + 2 * x); });
}

void reduce_blend71_row_isse(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return reduce_blend71_row_c(a, b, dst, row_size);
  WriteRow(dst, row_size, kBlock, [=](int x) { return Blend71(EvenSamples(a + 2 * x), EvenSamples(b + 2 * x)); });
}

void reduce_blend31_row_isse(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  if (row_size < kBlock) return reduce_blend31_row_c(a, b, dst, row_size);
  WriteRow(dst, row_size, kBlock, [=](int x) { return Blend31(EvenSamples(a + 2 * x), EvenSamples(b + 2 * x)); });
}

void blend71_row_isse(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  constexpr int kFullWidthBlock = 2 * kBlock;
  if (row_size < kFullWidthBlock) return blend71_row_c(a, b, dst, row_size);
  WriteRow(dst, row_size, kFullWidthBlock, [=](int x) { return Blend71(Load(a + x), Load(b + x)); });
}

}  // namespace varkel
