// Pixel primitives on unsigned bytes. These are the formulas every row
// kernel computes; the SIMD kernels evaluate them on many lanes at once with
// byte averages and saturating subtraction and must give the same bytes.
#pragma once

#include <cstdint>

namespace varkel {

constexpr uint8_t RoundedAverage(uint8_t a, uint8_t b) { return uint8_t((unsigned(a) + b + 1) >> 1); }

constexpr uint8_t SaturatingDecrement(uint8_t x) { return x == 0 ? 0 : uint8_t(x - 1); }

// Within 0.5 of (3a + b) / 4; a carries weight 3.
constexpr uint8_t Blend31(uint8_t a, uint8_t b) {
  return RoundedAverage(a, SaturatingDecrement(RoundedAverage(a, b)));
}

// Within 0.625 of (7a + b) / 8; a carries weight 7.
constexpr uint8_t Blend71(uint8_t a, uint8_t b) { return RoundedAverage(a, Blend31(a, b)); }

static_assert(Blend71(200, 0) == 175 && Blend71(0, 255) == 32 && Blend71(11, 10) == 11);
static_assert(Blend31(200, 100) == 175 && Blend31(0, 3) == 1 && Blend31(3, 0) == 2);

}  // namespace varkel
