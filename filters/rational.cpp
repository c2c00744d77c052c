#include "filters/rational.h"

#include <algorithm>
#include <compare>
#include <cstdint>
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

}  // namespace varkel
