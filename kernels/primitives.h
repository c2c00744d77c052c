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

// The same chains on 16-bit samples, which hold every depth from 9 to 16
// bits: the lanes are twice as wide and the steps the same, so no depth
// needs a formula of its own and a sample never leaves its depth's range.
constexpr uint16_t RoundedAverage16(uint16_t a, uint16_t b) { return uint16_t((unsigned(a) + b + 1) >> 1); }

constexpr uint16_t SaturatingDecrement16(uint16_t x) { return x == 0 ? 0 : uint16_t(x - 1); }

constexpr uint16_t Blend31_16(uint16_t a, uint16_t b) {
  return RoundedAverage16(a, SaturatingDecrement16(RoundedAverage16(a, b)));
}

constexpr uint16_t Blend71_16(uint16_t a, uint16_t b) { return RoundedAverage16(a, Blend31_16(a, b)); }

static_assert(Blend71_16(200, 0) == 175 && Blend71_16(0, 65535) == 8192 && Blend71_16(1023, 1023) == 1023);
static_assert(Blend31_16(65535, 0) == 49151 && Blend31_16(0, 3) == 1 && Blend31_16(3, 0) == 2);

// Float samples need no rounding chain: the exact weights, rounded to float
// after each step in this order, as every variant computes them. Each step
// is a variable of its own so that x87 code (32-bit x86 without SSE) rounds
// it as SSE does, and no variant may fuse the multiply and the add into one
// rounding.
constexpr float Blend31F(float a, float b) {
  const float weighted = a * 3.0f;
  const float sum = weighted + b;
  return sum * 0.25f;
}

constexpr float Blend71F(float a, float b) {
  const float weighted = a * 7.0f;
  const float sum = weighted + b;
  return sum * 0.125f;
}

static_assert(Blend31F(1.0f, 0.0f) == 0.75f && Blend71F(-0.5f, 0.5f) == -0.375f && Blend71F(0.3f, 0.3f) == 0.3f);

}  // namespace varkel
