#include "filters/fraction.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace varkel::test {
namespace {

// |p/q - n/d| scaled by q * d * other_q, so that two candidates over other
// denominators compare exactly in 64 bits for the small terms below.
uint64_t ScaledDistance(uint64_t p, uint64_t q, uint64_t n, uint64_t d, uint64_t other_q) {
  const uint64_t pd = p * d, nq = n * q;
  return (pd > nq ? pd - nq : nq - pd) * other_q;
}

TEST(NearestBoundedFraction, NoFractionWithinTheLimitIsCloser) {
  // Every fraction of small terms against every candidate of the limit,
  // either side of 1 and at it.
  for (uint64_t limit = 1; limit <= 12; ++limit)
    for (uint64_t n = 0; n <= 40; ++n)
      for (uint64_t d = 1; d <= 40; ++d) {
        uint64_t p = 0, q = 0;
        NearestBoundedFraction(n, d, limit, p, q);
        ASSERT_LE(p, limit) << n << "/" << d << " within " << limit;
        ASSERT_GE(q, 1u) << n << "/" << d << " within " << limit;
        ASSERT_LE(q, limit) << n << "/" << d << " within " << limit;
        for (uint64_t r = 0; r <= limit; ++r)
          for (uint64_t s = 1; s <= limit; ++s)
            ASSERT_LE(ScaledDistance(p, q, n, d, s), ScaledDistance(r, s, n, d, q))
                << n << "/" << d << " within " << limit << ": " << r << "/" << s << " is closer than " << p << "/"
                << q;
      }
}

TEST(NearestBoundedFraction, KeepsLargeTermsExact) {
  struct Case {
    uint64_t n, d, limit, p, q;
  } cases[] = {
      {6, 4, 100, 3, 2},  // a fraction within the limit comes back in lowest terms
      {100000000000000, 314159265358979, 1000000, 265381, 833719},
      {(uint64_t(1) << 40) + 1, 3486784401, 1000, 946, 3},  // the numerator binds
      {8589934590, 1, 4294967295, 4294967295, 1},
      {5, 0, 10, 1, 0},
  };
  for (const Case& c : cases) {
    uint64_t p = 0, q = 0;
    NearestBoundedFraction(c.n, c.d, c.limit, p, q);
    EXPECT_EQ(p, c.p) << c.n << "/" << c.d << " within " << c.limit;
    EXPECT_EQ(q, c.q) << c.n << "/" << c.d << " within " << c.limit;
  }
}

}  // namespace
}  // namespace varkel::test
