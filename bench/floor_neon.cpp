// The access-pattern floor on AArch64: plain 16-byte loads of the bytes the
// NEON kernels read, and their row writer.
#include <arm_neon.h>

#include "bench/floor.h"
#include "kernels/aarch64/write_row_neon.h"

namespace varkel::bench {
namespace {

constexpr int kBlock = aarch64::kNeonBlock;

// Keeps a load that feeds no store.
void Consume(uint8x16_t v) { asm volatile("" : : "w"(v)); }

void FloorReduce(const uint8_t* src, uint8_t* dst, int row_size) {
  aarch64::WriteRowNeon(dst, row_size, [=](int x) {
    Consume(vld1q_u8(src + 2 * x + 16));
    return vld1q_u8(src + 2 * x);
  });
}

void FloorReduceBlend(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  aarch64::WriteRowNeon(dst, row_size, [=](int x) {
    Consume(vld1q_u8(a + 2 * x + 16));
    Consume(vld1q_u8(b + 2 * x));
    Consume(vld1q_u8(b + 2 * x + 16));
    return vld1q_u8(a + 2 * x);
  });
}

void FloorBlend(const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) {
  aarch64::WriteRowNeon(dst, row_size, [=](int x) {
    Consume(vld1q_u8(b + x));
    return vld1q_u8(a + x);
  });
}

// Through the cache, as the memcpy of VarkelSelectTopFields' luma writes.
void FloorCopy(const uint8_t* src, uint8_t* dst, int row_size) {
  int x = 0;
  for (; x + kBlock <= row_size; x += kBlock) vst1q_u8(dst + x, vld1q_u8(src + x));
  if (x < row_size) {
    x = row_size - kBlock;
    vst1q_u8(dst + x, vld1q_u8(src + x));
  }
}

}  // namespace

const FloorRows kFloorNeon = {"floor", FloorReduce, FloorReduceBlend, FloorBlend, FloorCopy};

}  // namespace varkel::bench
