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

// A float rounded to float. x87 code (32-bit x86 without SSE arithmetic)
// holds intermediates in 80 bits until they are stored, which would round
// a blend once where SSE and NEON round each step; storing each step makes
// it round as they do (the extended step first loses nothing that a
// float's rounding would keep, 64 bits being more than twice 24).
constexpr float Rounded(float x) {
#if (defined(__i386__) || defined(_M_IX86)) && !defined(__SSE_MATH__)
  if (!__builtin_is_constant_evaluated()) {
    volatile float stored = x;
    return stored;
  }
#endif
  return x;
}

// Float samples need no rounding chain: the exact weights, rounded to float
// after each step in this order, as every variant computes them; no variant
// may fuse the multiply and the add into one rounding (the build turns
// contraction off).
constexpr float Blend31F(float a, float b) { return Rounded(Rounded(Rounded(a * 3.0f) + b) * 0.25f); }

constexpr float Blend71F(float a, float b) { return Rounded(Rounded(Rounded(a * 7.0f) + b) * 0.125f); }

static_assert(Blend31F(1.0f, 0.0f) == 0.75f && Blend71F(-0.5f, 0.5f) == -0.375f && Blend71F(0.3f, 0.3f) == 0.3f);

}  // namespace varkel
