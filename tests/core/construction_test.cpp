// Construction of all three functions through the loaded module: the checks
// in their order with their messages, the child's references after failure
// and success, and the output descriptions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <utility>

#include "filters/fraction.h"
#include "runtime/module_clip.h"
#include "runtime/script_error.h"
#include "tests/test_host.h"

namespace varkel::test {
namespace {

// Builds each function through a PluginHost and checks what a script would see: the exact error
// text of the first failing check, or the output's description. Reference counts taken before and
// after each call show that a refusal keeps nothing of the child and that a filter holds exactly
// one reference until it is destroyed. The last tests call DoubleFrameRate directly, as its
// rounding is easier to pin down without a clip.
constexpr long kNoIntegerSse = CPUF_SSE2 | CPUF_AVX2;

// The clip, and for the double-rate function its int as well.
std::span<const Value> ArgumentsOf(const std::string& function, const Value (&clip_and_int)[2]) {
  // The span only borrows the caller's array, so the array has to outlive the call it is passed
  // to.
  return std::span(clip_and_int, function == "VarkelReduceBy2At60" ? 2 : 1);
}

// The whole message is compared, so wording that differs between the functions, such as "color
// format" and "color formats", has to match to the letter. In cpu_mask, ~0L sets every flag and 0
// none.
struct RefusalCase {
  const char* function;
  int width, height;
  unsigned pixel_type;
  long cpu_mask;
  const char* message;
};

// In this file Refusal is the test fixture, not the enumeration of that name which
// catalogue_test.cpp uses.
class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, RaisesTheFirstFailingCheckAndLeavesTheChildAsItWas) {
  const RefusalCase& c = GetParam();
  PluginHost host(c.cpu_mask);
  {
    // The inner scope ends the lives of the clip and the arguments before the host is asked for
    // its live frames.
    ClipRef child = NewRandomClip(ClipInfo(c.width, c.height, c.pixel_type));
    const Value args[] = {child, 1};
    // Counted after `args` is built, so that any share the array holds is in both counts and only
    // a reference left behind by the call shows.
    const int before = child.use_count();
    try {
      host.env.Call(c.function, ArgumentsOf(c.function, args));
      ADD_FAILURE() << c.function << " accepted the clip";
    } catch (const ScriptError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(child.use_count(), before);
  }
  EXPECT_EQ(host.env.frames().LiveFrames(), 0);
}

// Rows with several faults fix the order of size, format, processor. 722x480 in BGR32 with no CPU
// flags fails all three and must report the size, as 722 leaves 2 when divided by 4; 640x480 in
// YV16 with no flags must report the format. kNoIntegerSse shows that SSE2 and AVX2 flags alone do
// not satisfy the processor check.
INSTANTIATE_TEST_SUITE_P(
    AllFunctions, Refusal,
    ::testing::Values(
        RefusalCase{"VarkelReduceBy2", 722, 480, CS_YV12, ~0L, "Sorry, VarkelReduceBy2 needs size multiples of 4x4"},
        RefusalCase{"VarkelReduceBy2", 720, 482, CS_BGR32, ~0L, "Sorry, VarkelReduceBy2 needs size multiples of 4x4"},
        RefusalCase{"VarkelReduceBy2", 722, 480, CS_BGR32, 0, "Sorry, VarkelReduceBy2 needs size multiples of 4x4"},
        RefusalCase{"VarkelReduceBy2", 640, 480, CS_BGR32, ~0L, "VarkelReduceBy2: Supports YV12 color format only"},
        RefusalCase{"VarkelReduceBy2", 640, 480, CS_YV16, 0, "VarkelReduceBy2: Supports YV12 color format only"},
        RefusalCase{"VarkelReduceBy2", 720, 480, CS_YV12, kNoIntegerSse, "VarkelReduceBy2 requires SSEMMX support"},
        RefusalCase{"VarkelSelectTopFields", 722, 480, CS_BGR32, ~0L,
                    "Sorry, VarkelSelectTopFields needs size multiples of 4x4"},
        RefusalCase{"VarkelSelectTopFields", 720, 482, CS_YV12, 0,
                    "Sorry, VarkelSelectTopFields needs size multiples of 4x4"},
        RefusalCase{"VarkelSelectTopFields", 640, 480, CS_BGR32, 0,
                    "VarkelSelectTopFields: Supports YV12 color format only"},
        RefusalCase{"VarkelSelectTopFields", 640, 480, CS_YV24, ~0L,
                    "VarkelSelectTopFields: Supports YV12 color format only"},
        RefusalCase{"VarkelSelectTopFields", 640, 480, CS_YV12, kNoIntegerSse,
                    "VarkelSelectTopFields requires SSEMMX support"},
        // Sizes first, as for its siblings: a half size that is odd would ask
        // hosts for frames they cannot make.
        RefusalCase{"VarkelReduceBy2At60", 722, 480, CS_YV12, ~0L,
                    "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4"},
        RefusalCase{"VarkelReduceBy2At60", 720, 482, CS_YV12, ~0L,
                    "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4"},
        RefusalCase{"VarkelReduceBy2At60", 720, 486, CS_I420, ~0L,
                    "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4"},
        RefusalCase{"VarkelReduceBy2At60", 2, 4, CS_YV12, ~0L,
                    "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4"},
        RefusalCase{"VarkelReduceBy2At60", 4, 2, CS_YV12, ~0L,
                    "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4"},
        RefusalCase{"VarkelReduceBy2At60", 722, 482, CS_BGR32, 0,
                    "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4"},
        RefusalCase{"VarkelReduceBy2At60", 720, 480, CS_BGR32, 0,
                    "VarkelReduceBy2At60: Supports YV12 color formats only"},
        RefusalCase{"VarkelReduceBy2At60", 720, 480, CS_Y8, ~0L,
                    "VarkelReduceBy2At60: Supports YV12 color formats only"},
        RefusalCase{"VarkelReduceBy2At60", 720, 480, CS_YV12, kNoIntegerSse,
                    "VarkelReduceBy2At60: Only SSEMMX CPU's currently supported"}));

// The sizes the size check lets through, the same for all three.
class AcceptedSize : public ::testing::TestWithParam<const char*> {};

// 0x0 passes because 0 is a multiple of 4. 724x484 is 4*181 by 4*121, so it would fail if the
// check asked for multiples of 8.
TEST_P(AcceptedSize, IsEveryMultipleOfFourUpFromNothing) {
  PluginHost host;
  for (const auto& [width, height] : {std::pair{0, 0}, std::pair{4, 4}, std::pair{4, 8}, std::pair{724, 484}}) {
    ClipRef child = NewRandomClip(ClipInfo(width, height, CS_YV12));
    const Value args[] = {child, 1};
    EXPECT_NO_THROW(host.env.Call(GetParam(), ArgumentsOf(GetParam(), args))) << width << "x" << height;
  }
}

INSTANTIATE_TEST_SUITE_P(AllFunctions, AcceptedSize,
                         ::testing::Values("VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"));

TEST(Construction, SuccessAddsOneReferenceToTheChildAndDestructionDropsIt) {
  PluginHost host;
  for (const char* function : {"VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"}) {
    ClipRef child = NewRandomClip(ClipInfo(720, 480, CS_I420));
    const int before = child.use_count();
    {
      ClipRef filter = host.Apply(function, child, 1);
      ASSERT_TRUE(filter) << function;
      // The test must be the sole owner, or leaving the scope would not destroy the filter and the
      // child's count would not fall back.
      EXPECT_EQ(filter.use_count(), 1) << function;
      EXPECT_EQ(child.use_count(), before + 1) << function;
    }
    // Destroyed without serving a frame: only the child is released.
    EXPECT_EQ(child.use_count(), before) << function;
  }
  EXPECT_EQ(host.env.frames().LiveFrames(), 0);
}

// A clip whose description cannot be had: allocation fails while the
// factory builds the filter on it.
class ClipOutOfMemory : public MemoryClip {
 public:
  // 64x32 passes the size rule, so what stops construction is the exception from info() and not an
  // ordinary refusal.
  ClipOutOfMemory() : MemoryClip(ClipInfo(64, 32), nullptr) {}
  const VideoInfo& info() const override { throw std::bad_alloc(); }
};

// The std::bad_alloc has to arrive as a ScriptError that names the function; only that type is
// caught here. The final count of 1 shows that a half-built filter left no reference to the child.
TEST(Construction, AllocationFailureIsTheHostsClearErrorAndLeavesTheChildAsItWas) {
  PluginHost host;
  for (const char* function : {"VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"}) {
    ClipRef child = std::make_shared<ClipOutOfMemory>();
    try {
      host.Apply(function, child, 1);
      ADD_FAILURE() << function << " returned a filter";
    } catch (const ScriptError& e) {
      EXPECT_EQ(std::string(e.what()), std::string(function) + ": out of memory");
    }
    EXPECT_EQ(child.use_count(), 1) << function;
  }
}

// 1500000000 frames doubled are 3000000000, past INT_MAX (2147483647). The last line tries the
// largest count that still fits: 1073741823 doubles to 2147483646.
TEST(Construction, TooManyFramesToDoubleIsRefused) {
  PluginHost host;
  ClipRef child = NewRandomClip(ClipInfo(64, 32, CS_YV12, 1500000000));
  try {
    host.Apply("VarkelReduceBy2At60", child, 1);
    ADD_FAILURE() << "accepted";
  } catch (const ScriptError& e) {
    EXPECT_STREQ(e.what(), "VarkelReduceBy2At60: a clip of 1500000000 frames is too long to double");
  }
  EXPECT_EQ(child.use_count(), 1);
  EXPECT_NO_THROW(host.Apply("VarkelReduceBy2At60", NewRandomClip(ClipInfo(64, 32, CS_YV12, INT_MAX / 2)), 1));
}

// The first fields describe the child, and those starting with out_ what the filter must report
// for it.
struct DescriptionCase {
  const char* function;
  int width, height, frames;
  unsigned fps_numerator, fps_denominator;
  int out_width, out_height, out_frames;
  unsigned out_fps_numerator, out_fps_denominator;
};

class Description : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(Description, IsTheChildsWithTheFunctionsChanges) {
  const DescriptionCase& c = GetParam();
  PluginHost host;
  for (unsigned pixel_type : {unsigned(CS_YV12), unsigned(CS_I420)}) {
    VideoInfo in = ClipInfo(c.width, c.height, pixel_type, c.frames);
    in.fps_numerator = c.fps_numerator;
    in.fps_denominator = c.fps_denominator;
    // Sets a definite field order, so that the comparison below shows it carried over even by the
    // function that selects top fields.
    in.image_type = IT_BFF;
    ClipRef child = NewRandomClip(in);
    const Value args[] = {child, 1};
    ClipRef filter = host.env.Call(c.function, ArgumentsOf(c.function, args));
    const VideoInfo& out = filter->info();
    EXPECT_EQ(out.width, c.out_width);
    EXPECT_EQ(out.height, c.out_height);
    EXPECT_EQ(out.num_frames, c.out_frames);
    EXPECT_EQ(out.fps_numerator, c.out_fps_numerator);
    EXPECT_EQ(out.fps_denominator, c.out_fps_denominator);
    EXPECT_EQ(unsigned(out.pixel_type), pixel_type);
    EXPECT_EQ(out.image_type, in.image_type);
    EXPECT_EQ(out.audio_samples_per_second, in.audio_samples_per_second);
    EXPECT_EQ(out.num_audio_samples, in.num_audio_samples);
    EXPECT_EQ(out.nchannels, in.nchannels);
    EXPECT_EQ(out.sample_type, in.sample_type);
    EXPECT_EQ(ModuleClipVersion(filter), 2);
    // The child keeps its own description.
    EXPECT_EQ(child->info().width, c.width);
  }
}

// Only the double-rate function changes frame count and rate: 7 frames at 25/2 become 14 at 50/2,
// which reduces to 25/1. 724x484 halves to 362x242, still even on both sides as 4:2:0 chroma
// needs.
INSTANTIATE_TEST_SUITE_P(
    AllFunctions, Description,
    ::testing::Values(DescriptionCase{"VarkelReduceBy2", 720, 480, 100, 30000, 1001, 360, 240, 100, 30000, 1001},
                      DescriptionCase{"VarkelSelectTopFields", 720, 480, 100, 25, 1, 720, 240, 100, 25, 1},
                      DescriptionCase{"VarkelReduceBy2At60", 720, 480, 100, 30, 1, 360, 240, 200, 60, 1},
                      DescriptionCase{"VarkelReduceBy2At60", 724, 484, 7, 25, 2, 362, 242, 14, 25, 1}));

// The doubling must not wrap at 32 bits before the fraction is reduced: 2^31/2 becomes 2^32/2,
// which reduces to 2^31/1 and fits. 15/4 becomes 30/4, then 15/2.
TEST(DoubleFrameRate, ReducesTheDoubledRate) {
  struct Case {
    unsigned n, d, out_n, out_d;
  } cases[] = {
      {30, 1, 60, 1},     {25, 1, 50, 1},          {25, 2, 25, 1}, {15, 4, 15, 2},
      {7, 6, 7, 3},       {0, 1, 0, 1},            {30000, 1001, 60000, 1001},
      {5, 0, 1, 0},       {0, 0, 0, 0},  // no divisor: kept as it is
      {1u << 31, 1, 4294967295u, 1},  // doubles past 32 bits: the nearest fraction that fits
      {1u << 31, 2, 1u << 31, 1},     {4294967295u, 2, 4294967295u, 1},
  };
  for (const Case& c : cases) {
    // DoubleFrameRate changes its arguments in place; working on copies keeps the inputs for the
    // failure messages.
    unsigned n = c.n, d = c.d;
    DoubleFrameRate(n, d);
    EXPECT_EQ(n, c.out_n) << c.n << "/" << c.d;
    EXPECT_EQ(d, c.out_d) << c.n << "/" << c.d;
  }
}

// For 4294967295/7 the exact double is 8589934590/7, about 1227133512.857. From denominator 4 up
// the numerator passes 32 bits, and 1 to 3 come no closer than 1227133513/1, which is 1/7 off. The
// inner loop searches for a better fraction by trying denominators in turn, up to 4999 at most to
// bound the work.
TEST(DoubleFrameRate, TakesTheNearestFractionThatFitsWhenTheExactOneDoesNot) {
  for (unsigned d : {7u, 11u, 13u, 1000003u}) {
    for (unsigned n : {4294967295u, 4294967291u, 3000000019u}) {
      unsigned p = n, q = d;
      DoubleFrameRate(p, q);
      const long double exact = 2.0L * n / d;
      const long double error = std::fabs(static_cast<long double>(p) / q - exact);
      // No fraction with a smaller denominator, nor with the same one, is closer.
      for (uint64_t den = 1; den <= q + 2 && den < 5000; ++den) {
        const long double num = std::roundl(exact * den);
        // A candidate whose numerator does not fit in 32 bits is no rival, however close it is.
        if (num > 4294967295.0L) continue;
        // The 1e-12 absorbs long double rounding when a candidate equals the result.
        EXPECT_GE(std::fabs(num / den - exact) + 1e-12L, error) << n << "/" << d << " vs " << num << "/" << den;
      }
      // A bound that does not rest on the search: each exact value here is small enough for the
      // nearest whole number to fit, and that is at most 0.5 away.
      EXPECT_LT(error, 1.0L) << n << "/" << d;
    }
  }
}

}  // namespace
}  // namespace varkel::test
