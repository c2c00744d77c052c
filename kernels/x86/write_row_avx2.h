// How the AVX2 kernels write a row of 32-byte blocks, as WriteRowSse2 does
// with 16-byte ones. Include only from sources built with -mavx2.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace varkel::x86 {

constexpr int kAvx2Block = 32;

template <class MakeBlock>
inline void WriteRowAvx2(uint8_t* dst, int row_size, MakeBlock make_block) {
  if (row_size % kAvx2Block != 0) {
    const int tail = row_size - kAvx2Block;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + tail), make_block(tail));
  }
  const int blocks = row_size / kAvx2Block;
  if (reinterpret_cast<uintptr_t>(dst) % kAvx2Block == 0) {
    for (int i = 0; i < blocks; ++i)
      _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i * kAvx2Block), make_block(i * kAvx2Block));
  } else {
    // A streaming store needs an aligned address; an unaligned row is
    // written through the cache rather than split into partial blocks.
    for (int i = 0; i < blocks; ++i)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * kAvx2Block), make_block(i * kAvx2Block));
  }
}

}  // namespace varkel::x86
