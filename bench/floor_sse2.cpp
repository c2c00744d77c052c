// Built with -msse2, the floor of every x86 processor the benchmarks run on.
#include <emmintrin.h>

#include "bench/floor.h"
#include "kernels/x86/write_row_sse2.h"

namespace varkel::bench {

namespace {

constexpr int kBlock = x86::kSse2Block;

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Keeps a load that feeds no store.
void Consume(__m128i v) { asm volatile("" : : "x"(v)); }

void FloorReduce(const uint8_t* src, uint8_t* dst, int row_size) {
  x86::WriteRowSse2(dst, row_size, [=](int x) {
    Consume(Load(src + 2 * x + 16));
    return Load(src + 2 * x);
  });
}

void FloorReduceBlend(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  x86::WriteRowSse2(dst, row_size, [=](int x) {
    Consume(Load(a + 2 * x + 16));
    Consume(Load(b + 2 * x));
    Consume(Load(b + 2 * x + 16));
    return Load(a + 2 * x);
  });
}

void FloorBlend(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  x86::WriteRowSse2(dst, row_size, [=](int x) {
    Consume(Load(b + x));
    return Load(a + x);
  });
}

// Through the cache, as the memcpy of VarkelSelectTopFields' luma writes.
void FloorCopy(const uint8_t* src, uint8_t* dst, int row_size) {
  int x = 0;
  for (; x + kBlock <= row_size; x += kBlock) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), Load(src + x));
  if (x < row_size) {
    x = row_size - kBlock;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), Load(src + x));
  }
}

}  // namespace

const FloorRows kFloorSse2 = {"floor", FloorReduce, FloorReduceBlend, FloorBlend, FloorCopy};

}  // namespace varkel::bench
