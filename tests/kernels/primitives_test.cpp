// The byte formulas every kernel computes: the worked values, and how far
// each blend may stray from the exact weighted mean, over every input pair.
#include <gtest/gtest.h>

#include <cstdint>

#include "kernels/primitives.h"

namespace varkel {
namespace {

struct Worked {
  uint8_t a, b, expected;
};

TEST(Primitives, Blend71WorkedValues) {
  for (const Worked& w : {Worked{200, 0, 175}, Worked{240, 16, 212}, Worked{0, 255, 32}, Worked{100, 200, 113},
                          Worked{11, 10, 11}, Worked{10, 11, 10}})
    EXPECT_EQ(int(Blend71(w.a, w.b)), int(w.expected)) << "Blend71(" << int(w.a) << ", " << int(w.b) << ")";
}

TEST(Primitives, Blend31WorkedValues) {
  for (const Worked& w : {Worked{200, 100, 175}, Worked{100, 200, 125}, Worked{0, 255, 64}, Worked{255, 0, 191},
                          Worked{2, 1, 2}, Worked{1, 2, 1}, Worked{3, 0, 2}, Worked{0, 3, 1}})
    EXPECT_EQ(int(Blend31(w.a, w.b)), int(w.expected)) << "Blend31(" << int(w.a) << ", " << int(w.b) << ")";
}

// |Blend31 - (3a + b) / 4| <= 0.5 and |Blend71 - (7a + b) / 8| <= 0.625,
// compared in whole numbers; a blend of a value with itself is that value.
TEST(Primitives, BlendsStayWithinTheirBoundsOfTheWeightedMean) {
  for (int a = 0; a < 256; ++a) {
    EXPECT_EQ(int(Blend31(uint8_t(a), uint8_t(a))), a);
    EXPECT_EQ(int(Blend71(uint8_t(a), uint8_t(a))), a);
    EXPECT_EQ(int(RoundedAverage(uint8_t(a), uint8_t(a))), a);
    for (int b = 0; b < 256; ++b) {
      const int error31 = 4 * Blend31(uint8_t(a), uint8_t(b)) - (3 * a + b);
      const int error71 = 8 * Blend71(uint8_t(a), uint8_t(b)) - (7 * a + b);
      if (error31 < -2 || error31 > 2) ADD_FAILURE() << "Blend31(" << a << ", " << b << ") off by " << error31 << "/4";
      if (error71 < -5 || error71 > 5) ADD_FAILURE() << "Blend71(" << a << ", " << b << ") off by " << error71 << "/8";
    }
  }
}

TEST(Primitives, SaturatingDecrementStopsAtZero) {
  EXPECT_EQ(int(SaturatingDecrement(0)), 0);
  for (int x = 1; x < 256; ++x) EXPECT_EQ(int(SaturatingDecrement(uint8_t(x))), x - 1);
}

}  // namespace
}  // namespace varkel
