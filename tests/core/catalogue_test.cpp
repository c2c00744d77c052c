// The functions' catalogue and its fraction rules, as the faces and the
// frame server's advice read them: which step of a chain refuses and why,
// what the chain makes, and when a rate or aspect is only the nearest one.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filters/fraction.h"
#include "filters/functions.h"

namespace varkel::test {
namespace {

// Checks the fraction rules and the function catalogue through tables of inputs and expected
// results, with neither a host nor a clip. Rates and aspects past a limit become the nearest
// fraction that fits and clear `exact`, while durations past it give no value. The chain tests
// look descriptors up by name and hand them to ApplyChain or ChainSizeMultiple, where each step is
// given the size the step before it made.
constexpr uint64_t kIntLimit = INT32_MAX;

// 2147483647/3 doubled is 4294967294/3, about 1431655764.67. Any denominator above 1 would push
// the numerator past kIntLimit, so 1431655765/1 is the nearest and not exact. 25/2 doubled is
// 50/2, which reduces to 25/1 and stays exact.
TEST(FractionRules, RatesPastTheLimitBecomeTheNearestFractionAndSaySo) {
  const struct {
    Fraction rate;
    uint64_t times, limit;
    Fraction expected;
    bool exact;
  } cases[] = {
      {{30000, 1001}, 2, UINT32_MAX, {60000, 1001}, true},
      {{25, 2}, 2, UINT32_MAX, {25, 1}, true},
      {{30, 1}, 1, UINT32_MAX, {30, 1}, true},
      {{2147483648u, 1}, 2, UINT32_MAX, {UINT32_MAX, 1}, false},
      {{2147483647u, 3}, 2, kIntLimit, {1431655765, 1}, false},
      {{5, 0}, 2, UINT32_MAX, {1, 0}, true},  // no divisor: kept as it is
      {{0, 0}, 2, UINT32_MAX, {0, 0}, true},
  };
  for (const auto& c : cases) {
    const FittedFraction got = MultipliedRate(c.rate, c.times, c.limit);
    EXPECT_EQ(got.value, c.expected) << c.rate.num << "/" << c.rate.den << " x" << c.times;
    EXPECT_EQ(got.exact, c.exact) << c.rate.num << "/" << c.rate.den << " x" << c.times;
  }
}

// The new aspect is sar * in_w * out_h / (in_h * out_w), so halving only the height turns 10/11
// into 5/11. In the last case 1/4000000000 does not fit; 1/2147483647 lies slightly closer to it
// than 0 does.
TEST(FractionRules, AnUnknownAspectIsSquareWhereTheShapeChanges) {
  const struct {
    const char* name;
    AspectRatio sar;
    uint64_t in_w, in_h, out_w, out_h;
    AspectRatio expected;
    bool exact;
  } cases[] = {
      {"unknown, shape kept", {0, 0}, 720, 480, 360, 240, {0, 0}, true},
      {"unknown, height halved", {0, 0}, 720, 480, 720, 240, {1, 2}, true},
      {"zero numerator, height halved", {0, 1}, 720, 480, 720, 240, {1, 2}, true},
      {"known, height halved", {10, 11}, 720, 480, 720, 240, {5, 11}, true},
      {"past the limit", {1, 2000000000}, 720, 480, 720, 240, {1, 2147483647}, false},
  };
  for (const auto& c : cases) {
    const FittedFraction got = DisplayKeepingAspect(c.sar, c.in_w, c.in_h, c.out_w, c.out_h, kIntLimit);
    EXPECT_EQ(got.value, c.expected) << c.name;
    EXPECT_EQ(got.exact, c.exact) << c.name;
  }
}

// The names must be in the catalogue: FindFunction gives null for one it does not know, and that
// null would go into the chain.
std::vector<const FunctionDescriptor*> Chain(std::initializer_list<const char*> names) {
  std::vector<const FunctionDescriptor*> steps;
  for (const char* name : names) steps.push_back(FindFunction(name));
  return steps;
}

// Steps count from 0, and -1 means that none refused. Three halvings take 720x480 to 360x240,
// 180x120 and 90x60; 90 is no multiple of 4, so step 3 refuses and the outcome reports 90x60 as
// its given size.
TEST(Catalogue, FindsTheStepThatRefusesAndTheClipItIsGiven) {
  const struct {
    const char* name;
    std::vector<const FunctionDescriptor*> steps;
    int width, height;
    bool yuv420_8bit;
    int step;
    Refusal refusal;
    int given_width, given_height;
  } cases[] = {
      {"four halvings of 720x480", Chain({"VarkelReduceBy2", "VarkelReduceBy2", "VarkelReduceBy2", "VarkelReduceBy2"}),
       720, 480, true, 3, Refusal::kSize, 90, 60},
      {"a first call given 720x486", Chain({"VarkelReduceBy2At60"}), 720, 486, true, 0, Refusal::kSize, 720, 486},
      {"size before format", Chain({"VarkelSelectTopFields"}), 722, 576, false, 0, Refusal::kSize, 722, 576},
      {"format", Chain({"varkelselecttopfields", "VarkelReduceBy2"}), 720, 576, false, 0, Refusal::kFormat, 720, 576},
      {"taken", Chain({"VarkelSelectTopFields", "VarkelReduceBy2"}), 720, 576, true, -1, Refusal::kNone, 0, 0},
  };
  for (const auto& c : cases) {
    const ChainOutcome outcome = ApplyChain(c.steps, ClipShape{c.width, c.height, 10, {25, 1}, {}},
                                            SourceFormat{c.width, c.height, c.yuv420_8bit, true}, UINT32_MAX);
    EXPECT_EQ(outcome.step, c.step) << c.name;
    EXPECT_EQ(outcome.refusal, c.refusal) << c.name;
    if (c.step >= 0) {
      EXPECT_EQ(outcome.given.width, c.given_width) << c.name;
      EXPECT_EQ(outcome.given.height, c.given_height) << c.name;
    }
  }
}

// The first step halves the height to 240 and the aspect to 5/11; the second halves both sides,
// which leaves the aspect alone, and doubles the 100 frames. The doubled rate is 2^32, one past
// UINT32_MAX, hence rate_exact is false.
TEST(Catalogue, ChainsSayWhatTheyMake) {
  const ChainOutcome outcome = ApplyChain(Chain({"VarkelSelectTopFields", "VarkelReduceBy2At60"}),
                                          ClipShape{720, 480, 100, {2147483648u, 1}, {10, 11}},
                                          SourceFormat{720, 480, true, true}, UINT32_MAX);
  EXPECT_EQ(outcome.step, -1);
  EXPECT_EQ(outcome.output.width, 360);
  EXPECT_EQ(outcome.output.height, 120);
  EXPECT_EQ(outcome.output.num_frames, 200);
  EXPECT_EQ(outcome.output.rate, (Fraction{UINT32_MAX, 1}));
  EXPECT_FALSE(outcome.rate_exact);
  EXPECT_EQ(outcome.output.aspect, (Fraction{5, 11}));

  // Doubling 2^30 frames gives 2^31, one more than an int frame count can hold.
  const ChainOutcome too_long = ApplyChain(Chain({"VarkelReduceBy2At60"}), ClipShape{720, 480, 1 << 30, {25, 1}, {}},
                                           SourceFormat{720, 480, true, true}, UINT32_MAX);
  EXPECT_EQ(too_long.refusal, Refusal::kTooLong);
}

// Each halving doubles what the steps after it need: four reductions in a row need 4, 8, 16, then
// 32. Selecting fields halves only the height, so the reduction's 4x4 becomes 4x8.
TEST(Catalogue, SizeMultiplesOfAChainCountInItsInput) {
  const struct {
    std::vector<const FunctionDescriptor*> steps;
    int width, height;
  } cases[] = {
      {Chain({"VarkelReduceBy2"}), 4, 4},
      {Chain({"VarkelReduceBy2", "VarkelReduceBy2", "VarkelReduceBy2", "VarkelReduceBy2"}), 32, 32},
      {Chain({"VarkelSelectTopFields", "VarkelReduceBy2"}), 4, 8},
  };
  for (const auto& c : cases) {
    const SizeMultiple multiple = ChainSizeMultiple(c.steps);
    EXPECT_EQ(multiple.width, c.width);
    EXPECT_EQ(multiple.height, c.height);
  }
}

// 2/50 halved is 2/100, which reduces to 1/50. INT64_MAX is odd, so its half keeps the denominator
// 2, while 1/INT64_MAX would need a denominator of twice the limit.
TEST(FractionRules, DurationsScaleExactlyOrNotAtAll) {
  const struct {
    Fraction f;
    uint64_t mul, div;
    std::optional<Fraction> expected;
  } cases[] = {
      {{1001, 30000}, 1, 2, Fraction{1001, 60000}},
      {{2, 50}, 1, 2, Fraction{1, 50}},
      {{1, 25}, 3, 2, Fraction{3, 50}},
      {{INT64_MAX, 1}, 1, 2, Fraction{INT64_MAX, 2}},
      {{1, INT64_MAX}, 1, 2, std::nullopt},  // past the limit
      {{1, 0}, 1, 2, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScaledFraction(c.f, c.mul, c.div, INT64_MAX), c.expected) << c.f.num << "/" << c.f.den;
}

// The planar checks, in their order, with each function's whole-plane
// multiples: format first, since the multiples depend on it.
TEST(Catalogue, PlanarChecksTakeEveryFormatWithWholePlanes) {
  const PlanarFormat yuv420p8 = kYuv420P8, yuv422p10{SampleKind::kInteger, 10, 2, 1, 0, 3},
                     yuv411p8{SampleKind::kInteger, 8, 1, 2, 0, 3}, gray_s{SampleKind::kFloat, 32, 4, 0, 0, 1},
                     yuv410p8{SampleKind::kInteger, 8, 1, 2, 2, 3}, yuv420ph{SampleKind::kFloat, 16, 2, 1, 1, 3};
  const auto& reduce = *FindFunction("VarkelReduceBy2");
  const auto& select = *FindFunction("VarkelSelectTopFields");
  const auto& at60 = *FindFunction("VarkelReduceBy2At60");
  // Some rows fail several checks to pin the order: 721x481 yuv410p8 without byte operations is
  // refused for its format. The multiple is the function's own halving times the chroma
  // subsampling: reducing 4:1:1 needs 2*4 = 8 across and 2 down.
  const struct {
    const FunctionDescriptor* function;
    PlanarFormat format;
    int width, height;
    bool byte_operations;
    Refusal expected;
    SizeMultiple multiple;
  } cases[] = {
      {&reduce, yuv420p8, 720, 480, true, Refusal::kNone, {4, 4}},
      {&reduce, yuv420p8, 722, 480, true, Refusal::kSize, {4, 4}},
      {&select, yuv420p8, 722, 480, true, Refusal::kNone, {2, 4}},
      {&at60, yuv422p10, 722, 482, true, Refusal::kSize, {4, 2}},
      {&at60, yuv422p10, 720, 482, true, Refusal::kNone, {4, 2}},
      {&reduce, yuv411p8, 716, 480, true, Refusal::kSize, {8, 2}},
      {&select, gray_s, 721, 480, true, Refusal::kNone, {1, 2}},
      {&reduce, gray_s, 720, 480, false, Refusal::kProcessor, {2, 2}},
      {&reduce, yuv410p8, 721, 481, false, Refusal::kFormat, {8, 8}},
      {&select, yuv420ph, 720, 480, true, Refusal::kFormat, {2, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function->name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(CheckPlanarSource(*c.function, c.format, c.width, c.height, c.byte_operations), c.expected);
    // The multiple is answered for refused formats too, such as 8x8 for yuv410p8.
    const SizeMultiple multiple = WholePlaneMultiple(*c.function, c.format);
    EXPECT_EQ(multiple.width, c.multiple.width);
    EXPECT_EQ(multiple.height, c.multiple.height);
  }
}

TEST(Catalogue, NamesEveryFunctionOnEveryFace) {
  for (const FunctionDescriptor& function : Functions()) {
    // Compares addresses, so a lookup must return the catalogue's own entry and not a copy.
    EXPECT_EQ(FindFunction(function.name), &function);
    EXPECT_EQ(std::string("Varkel") + function.short_name, function.name);
    // One character stands for each listed parameter, plus one more; a longer spelling of a
    // parameter would break this count.
    EXPECT_EQ(std::string(function.module_parameters).size(), function.parameters.size() + 1);
    for (Refusal refusal : {Refusal::kSize, Refusal::kFormat, Refusal::kProcessor})
      EXPECT_NE(ModuleMessage(function, refusal), nullptr) << function.name;
  }
  EXPECT_EQ(FindFunction("Crop"), nullptr);
}

}  // namespace
}  // namespace varkel::test
