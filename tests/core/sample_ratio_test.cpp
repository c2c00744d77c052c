// The sample aspect ratio that keeps the display aspect: exact in lowest
// terms where it fits, and either refused or brought near within a limit
// where it does not.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "filters/fraction.h"

namespace varkel::test {
namespace {

constexpr uint64_t kIntLimit = INT32_MAX;

struct Sizes {
  uint64_t in_w, in_h, out_w, out_h;
};

TEST(DisplayAspect, ExactRatioInLowestTermsOrNone) {
  const struct {
    const char* name;
    AspectRatio sar;
    Sizes sizes;
    std::optional<AspectRatio> expected;
  } cases[] = {
      {"height halved", {10, 11}, {720, 480, 720, 240}, AspectRatio{5, 11}},
      {"both halved", {10, 11}, {720, 480, 360, 240}, AspectRatio{10, 11}},
      {"square pixels, height halved", {1, 1}, {1920, 1080, 1920, 540}, AspectRatio{1, 2}},
      {"unreduced input", {32, 30}, {704, 576, 352, 144}, AspectRatio{8, 15}},
      {"zero numerator", {0, 7}, {720, 480, 720, 240}, AspectRatio{0, 1}},
      // par * in_w / out_w alone passes the limit; the whole product does not.
      {"large on the way, small at the end", {1000000, 1}, {4000, 4000, 1, 1}, AspectRatio{1000000, 1}},
      {"at the limit", {kIntLimit, 1}, {1, 1, 1, 1}, AspectRatio{kIntLimit, 1}},
      {"past the limit", {kIntLimit, 1}, {2, 1, 1, 1}, std::nullopt},
      {"past 64 bits", {UINT32_MAX, 1}, {UINT32_MAX, 1, 1, UINT32_MAX}, std::nullopt},
      {"zero denominator", {1, 0}, {720, 480, 720, 240}, std::nullopt},
      {"zero input width", {1, 1}, {0, 480, 720, 240}, std::nullopt},
      {"zero output height", {1, 1}, {720, 480, 720, 0}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KeptSampleAspect(c.sar, c.sizes.in_w, c.sizes.in_h, c.sizes.out_w, c.sizes.out_h, kIntLimit),
              c.expected)
        << c.name;
}

TEST(DisplayAspect, NearestRatioIsExactWithinTheLimitAndTheNearestFractionPastIt) {
  const struct {
    const char* name;
    AspectRatio sar;
    Sizes sizes;
    AspectRatio expected;
  } cases[] = {
      {"height halved", {10, 11}, {720, 480, 720, 240}, {5, 11}},
      {"large on the way, small at the end", {1000000, 1}, {4000, 4000, 1, 1}, {1000000, 1}},
      // 9000000000/7 = 1285714285.714..., where 3857142857/3 = 1285714285.667.
      {"past the limit", {3000000000, 7}, {3, 1, 1, 1}, {3857142857, 3}},
      {"past the limit at the largest term", {UINT32_MAX, 1}, {2, 1, 1, 1}, {UINT32_MAX, 1}},
      {"zero denominator", {1, 0}, {720, 480, 720, 240}, {0, 0}},
      {"zero output width", {1, 1}, {720, 480, 0, 240}, {0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NearestSampleAspect(c.sar, c.sizes.in_w, c.sizes.in_h, c.sizes.out_w, c.sizes.out_h, UINT32_MAX),
              c.expected)
        << c.name;
}

// Terms whose product passes 64 bits still give a ratio within the limit,
// close to the exact one.
TEST(DisplayAspect, NearestRatioPast64BitsStaysClose) {
  const AspectRatio sar{4294967291, 4294967279};
  const Sizes sizes{2147483647, 2147483629, 65521, 65537};  // every factor coprime to the other side's
  const AspectRatio near = NearestSampleAspect(sar, sizes.in_w, sizes.in_h, sizes.out_w, sizes.out_h, UINT32_MAX);
  ASSERT_LE(near.num, UINT32_MAX);
  ASSERT_LE(near.den, UINT32_MAX);
  ASSERT_GT(near.den, 0u);
  const long double exact = (static_cast<long double>(sar.num) * sizes.in_w * sizes.out_h) /
                            (static_cast<long double>(sar.den) * sizes.in_h * sizes.out_w);
  const long double got = static_cast<long double>(near.num) / near.den;
  EXPECT_NEAR(static_cast<double>(got / exact), 1.0, 1e-6);
}

}  // namespace
}  // namespace varkel::test
