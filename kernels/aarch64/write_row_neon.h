// How the NEON kernels write a row of 16-byte blocks, as WriteRowSse2 does
// on x86: when the row is not a whole number of blocks, one block aligned to
// its end goes first with an ordinary store; then the blocks from the row
// start, each with a non-temporal pair store (STNP) of its two halves where
// the row start is block aligned. `make_block(x)` gives the block of output
// bytes x .. x + 15. The benchmarks' access-pattern floor writes through
// the same code.
#pragma once

#include <arm_neon.h>

#include <cstdint>

namespace varkel::aarch64 {

constexpr int kNeonBlock = 16;

// STNP takes a pair of registers; the pair of 8-byte halves of one block
// keeps the block at 16 bytes, as on SSE2. The memory operand tells the
// compiler exactly which bytes the store writes.
inline void StoreNonTemporal(uint8_t* dst, uint8x16_t block) {
  struct Bytes {
    uint8_t b[kNeonBlock];
  };
  asm("stnp %d1, %d2, %0" : "=Q"(*reinterpret_cast<Bytes*>(dst)) : "w"(vget_low_u8(block)), "w"(vget_high_u8(block)));
}

template <class MakeBlock>
inline void WriteRowNeon(uint8_t* dst, int row_size, MakeBlock make_block) {
  if (row_size % kNeonBlock != 0) {
    const int tail = row_size - kNeonBlock;
    vst1q_u8(dst + tail, make_block(tail));
  }
  const int blocks = row_size / kNeonBlock;
  if (reinterpret_cast<uintptr_t>(dst) % kNeonBlock == 0) {
    for (int i = 0; i < blocks; ++i) StoreNonTemporal(dst + i * kNeonBlock, make_block(i * kNeonBlock));
  } else {
    // A block that straddles two cache lines gains nothing from bypassing
    // the cache; an unaligned row goes through it, as on x86.
    for (int i = 0; i < blocks; ++i) vst1q_u8(dst + i * kNeonBlock, make_block(i * kNeonBlock));
  }
}

}  // namespace varkel::aarch64
