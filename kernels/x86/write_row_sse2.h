// How the SSE2 kernels write a row of 16-byte blocks: when the row is not a
// whole number of blocks, one block aligned to its end goes first with an
// ordinary store; then the blocks from the row start, streamed past the
// cache where the row start allows it. `make_block(x)` gives the block of
// output bytes x .. x + 15. The benchmarks' access-pattern floor writes
// through the same code.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace varkel::x86 {

constexpr int kSse2Block = 16;

template <class MakeBlock>
inline void WriteRowSse2(uint8_t* dst, int row_size, MakeBlock make_block) {
  if (row_size % kSse2Block != 0) {
    const int tail = row_size - kSse2Block;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + tail), make_block(tail));
  }
  const int blocks = row_size / kSse2Block;
  if (reinterpret_cast<uintptr_t>(dst) % kSse2Block == 0) {
    for (int i = 0; i < blocks; ++i)
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i * kSse2Block), make_block(i * kSse2Block));
  } else {
    for (int i = 0; i < blocks; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * kSse2Block), make_block(i * kSse2Block));
  }
}

}  // namespace varkel::x86
