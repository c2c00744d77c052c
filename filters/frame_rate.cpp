/*
 * Doubles a rate in 64-bit arithmetic, then reduces it, approximating only when the numerator
 * outgrows 32 bits.
 */
#include "filters/frame_rate.h"

#include <cstdint>
#include <limits>
#include <numeric>

#include "filters/rational.h"

namespace varkel {

void DoubleFrameRate(unsigned& numerator, unsigned& denominator) {
  const uint64_t n = 2 * uint64_t(numerator);
  const uint64_t d = denominator;
  if (d == 0) {
    if (n != 0) numerator = 1;  // 0/0 has no divisor and stays as it is
    return;
  }
  const uint64_t divisor = std::gcd(n, d);
  uint64_t p = n / divisor, q = d / divisor;
  constexpr uint64_t kLimit = std::numeric_limits<unsigned>::max();
  // Only p can be too large, since q never exceeds the original denominator; 4294967295/2 becomes
  // 4294967295/1 exactly.
  if (p > kLimit) NearestBoundedFraction(p, q, kLimit, p, q);
  numerator = unsigned(p);
  denominator = unsigned(q);
}

}  // namespace varkel
