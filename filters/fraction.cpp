#include "filters/fraction.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <limits>
#include <numeric>
#include <utility>

namespace varkel {

namespace {

// An unsigned 128-bit integer, enough for the products below; 32-bit
// targets have no native one.
struct Wide {
  uint64_t high, low;
  friend auto operator<=>(const Wide&, const Wide&) = default;
};

Wide Multiply(uint64_t a, uint64_t b) {
  const uint64_t a0 = uint32_t(a), a1 = a >> 32, b0 = uint32_t(b), b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t middle = (p00 >> 32) + uint32_t(p01) + uint32_t(p10);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | uint32_t(p00)};
}

// Only for products that fit 128 bits.
Wide Multiply(Wide a, uint64_t b) {
  Wide product = Multiply(a.low, b);
  product.high += a.high * b;
  return product;
}

Wide Distance(Wide a, Wide b) {
  if (a < b) std::swap(a, b);
  return {a.high - b.high - (a.low < b.low ? 1 : 0), a.low - b.low};
}

// |p/q - n/d| < |r/s - n/d|, compared exactly.
bool Closer(uint64_t p, uint64_t q, uint64_t r, uint64_t s, uint64_t n, uint64_t d) {
  auto distance = [&](uint64_t a, uint64_t b, uint64_t other_b) {  // |a/b - n/d| * b * d * other_b
    return Multiply(Distance(Multiply(a, d), Multiply(n, b)), other_b);
  };
  return distance(p, q, s) < distance(r, s, q);
}

}  // namespace

void NearestBoundedFraction(uint64_t n, uint64_t d, uint64_t limit, uint64_t& p, uint64_t& q) {
  uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  uint64_t x = n, y = d;
  while (y != 0) {
    const uint64_t a = x / y;
    // p1 is 0 only after a first term of 0 (n < d), as q1 is before any.
    const uint64_t room_p = p1 == 0 ? a : (limit - p0) / p1;
    const uint64_t room_q = q1 == 0 ? a : (limit - q0) / q1;
    if (a > room_p || a > room_q) {
      const uint64_t k = std::min(room_p, room_q);
      const uint64_t sp = p0 + k * p1, sq = q0 + k * q1;
      if (sq != 0 && Closer(sp, sq, p1, q1, n, d)) p1 = sp, q1 = sq;
      break;
    }
    const uint64_t p2 = p0 + a * p1, q2 = q0 + a * q1;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const uint64_t r = x - a * y;
    x = y, y = r;
  }
  p = p1, q = q1;
}


namespace {

// The factors of an aspect's numerator and denominator, each pair coprime:
// a prime that divides both products divides a factor of each, so once
// every pair is coprime the products are too.
struct Factors {
  uint64_t num[3];
  uint64_t den[3];
};

Factors CoprimeFactors(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w, uint64_t out_h) {
  Factors f{{sar.num, in_w, out_h}, {sar.den, in_h, out_w}};
  for (uint64_t& x : f.num)
    for (uint64_t& y : f.den) {
      const uint64_t divisor = std::gcd(x, y);
      x /= divisor, y /= divisor;
    }
  return f;
}

std::optional<Fraction> ExactProduct(const Factors& f) {
  Fraction product{1, 1};
  for (int i = 0; i < 3; ++i)
    if (__builtin_mul_overflow(product.num, f.num[i], &product.num) ||
        __builtin_mul_overflow(product.den, f.den[i], &product.den))
      return std::nullopt;
  return product;
}

// Past 64 bits the terms are halved together in a wider type until both
// fit 62 bits, which moves the ratio by far less than any limit the hosts
// use can show, and leaves NearestBoundedFraction its exact comparisons.
Fraction ShortenedProduct(const Factors& f) {
  constexpr long double kBound = static_cast<long double>(uint64_t(1) << 62);
  long double num = 1, den = 1;
  for (int i = 0; i < 3; ++i) num *= f.num[i], den *= f.den[i];
  while (num > kBound || den > kBound) num /= 2, den /= 2;
  return Fraction{uint64_t(num), uint64_t(den)};
}

bool Computable(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w, uint64_t out_h) {
  return sar.den != 0 && in_w != 0 && in_h != 0 && out_w != 0 && out_h != 0;
}

FittedFraction Fitted(Fraction exact, uint64_t limit) {
  if (exact.num <= limit && exact.den <= limit) return {exact, true};
  Fraction near;
  NearestBoundedFraction(exact.num, exact.den, limit, near.num, near.den);
  return {near, false};
}

FittedFraction FittedSampleAspect(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w, uint64_t out_h,
                                  uint64_t limit) {
  if (!Computable(sar, in_w, in_h, out_w, out_h)) return {AspectRatio{}, true};
  const Factors f = CoprimeFactors(sar, in_w, in_h, out_w, out_h);
  if (const auto exact = ExactProduct(f)) return Fitted(*exact, limit);
  return {Fitted(ShortenedProduct(f), limit).value, false};
}

}  // namespace

FittedFraction MultipliedRate(Fraction rate, uint64_t times, uint64_t limit) {
  if (rate.den == 0) return {Fraction{rate.num != 0 ? 1u : 0u, 0}, true};
  return FittedSampleAspect(rate, times, 1, 1, 1, limit);
}

bool DoubleFrameRate(unsigned& numerator, unsigned& denominator) {
  if (denominator == 0) {
    if (numerator != 0) numerator = 1;  // 0/0 has no divisor and stays as it is
    return true;
  }
  const FittedFraction doubled =
      MultipliedRate(Fraction{numerator, denominator}, 2, std::numeric_limits<unsigned>::max());
  numerator = unsigned(doubled.value.num);
  denominator = unsigned(doubled.value.den);
  return doubled.exact;
}

std::optional<AspectRatio> KeptSampleAspect(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w,
                                            uint64_t out_h, uint64_t limit) {
  if (!Computable(sar, in_w, in_h, out_w, out_h)) return std::nullopt;
  const auto exact = ExactProduct(CoprimeFactors(sar, in_w, in_h, out_w, out_h));
  if (!exact || exact->num > limit || exact->den > limit) return std::nullopt;
  return exact;
}

std::optional<Fraction> ScaledFraction(Fraction f, uint64_t mul, uint64_t div, uint64_t limit) {
  return KeptSampleAspect(f, mul, div, 1, 1, limit);
}

AspectRatio NearestSampleAspect(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w, uint64_t out_h,
                                uint64_t limit) {
  return FittedSampleAspect(sar, in_w, in_h, out_w, out_h, limit).value;
}

FittedFraction DisplayKeepingAspect(AspectRatio sar, uint64_t in_w, uint64_t in_h, uint64_t out_w, uint64_t out_h,
                                    uint64_t limit) {
  if (in_w == 0 || in_h == 0 || out_w == 0 || out_h == 0) return {AspectRatio{}, true};
  if (!sar.known()) {
    const bool same_shape = in_w * out_h == in_h * out_w;
    if (same_shape) return {sar, true};
    sar = AspectRatio{1, 1};
  }
  return FittedSampleAspect(sar, in_w, in_h, out_w, out_h, limit);
}

}  // namespace varkel
