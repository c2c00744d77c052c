// Built with -mavx2 and reached only when the processor has AVX2.
#include <immintrin.h>

#include "bench/floor.h"
#include "kernels/x86/write_row_avx2.h"

namespace varkel::bench {
namespace {

constexpr int kBlock = x86::kAvx2Block;

__m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// Keeps a load that feeds no store.
void Consume(__m256i v) { asm volatile("" : : "x"(v)); }

void FloorReduce(const uint8_t* src, uint8_t* dst, int row_size) {
  x86::WriteRowAvx2(dst, row_size, [=](int x) {
    Consume(Load(src + 2 * x + 32));
    return Load(src + 2 * x);
  });
}

void FloorReduceBlend(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  x86::WriteRowAvx2(dst, row_size, [=](int x) {
    Consume(Load(a + 2 * x + 32));
    Consume(Load(b + 2 * x));
    Consume(Load(b + 2 * x + 32));
    return Load(a + 2 * x);
  });
}

void FloorBlend(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  x86::WriteRowAvx2(dst, row_size, [=](int x) {
    Consume(Load(b + x));
    return Load(a + x);
  });
}

// Through the cache, as the memcpy of VarkelSelectTopFields' luma writes.
void FloorCopy(const uint8_t* src, uint8_t* dst, int row_size) {
  int x = 0;
  for (; x + kBlock <= row_size; x += kBlock) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), Load(src + x));
  if (x < row_size) {
    x = row_size - kBlock;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), Load(src + x));
  }
}

}  // namespace

const FloorRows kFloorAvx2 = {"floor", FloorReduce, FloorReduceBlend, FloorBlend, FloorCopy};

}  // namespace varkel::bench
