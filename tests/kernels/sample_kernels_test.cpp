// Every variant of the 16-bit and float row kernels against their scalar
// reference, sample for sample (bit for bit for floats), as the 8-bit
// kernels are held in row_kernels_test.cpp: guarded and prefilled rows,
// seeded random samples with the rounding and saturation edges, misaligned
// rows and every width up to past the widest block's tail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/varkel_host.h"
#include "platform/processor.h"
#include "plugin/cpu_flags.h"
#include "kernels/primitives.h"
#include "kernels/sample_kernels.h"

namespace varkel {
namespace {

// The guard is counted in samples, so it must stay a multiple of 64 bytes for both types (32
// samples are 64 bytes of uint16_t, 128 of float). GuardedRow::data() relies on that to keep its
// distance from a 64-byte boundary equal to the offset alone.
constexpr int kGuard = 32;  // samples

// Widths are output samples. A reducing kernel reads twice as many, so 1920 here means 3840 source
// samples. Zero is not tried.
std::vector<int> Widths() {
  std::vector<int> widths;
  for (int w = 1; w <= 160; ++w) widths.push_back(w);
  for (int w : {352, 360, 362, 720, 960, 1920}) widths.push_back(w);
  return widths;
}

// Left undefined, so that using the harness with another sample type fails to compile until it has
// a family of its own.
template <class Sample>
struct Family;

template <>
struct Family<uint16_t> {
  static constexpr const char* kName = "16-bit";
  static std::span<const Row16Kernels> Variants() { return AllRow16Kernels(); }
  // Output rows hold kOutputFill inside as well as in their guards, so a sample a variant skips
  // shows as a mismatch unless the right result happens to be that very value.
  static constexpr uint16_t kSourceGuard = 0x5A5A, kOutputFill = 0xA5A5;
  // Uniform 16-bit samples, or one of the edges, or a 10-bit sample.
  static uint16_t Random(std::mt19937& rng) {
    // 1023 and 1024 straddle the top of 10 bits, 32767 and 32768 the sign bit of a signed 16-bit
    // lane.
    static constexpr uint16_t kEdges[] = {0, 1, 2, 3, 1023, 1024, 32767, 32768, 65533, 65534, 65535};
    switch (rng() % 8) {
      case 0: return kEdges[rng() % std::size(kEdges)];
      case 1: return uint16_t(rng() % 1024);
      default: return uint16_t(rng());
    }
  }
  // Three draws in five land within one step of a, where rounding alone decides the result. The
  // casts wrap, so 65535 + 1 gives 0 and 0 - 1 gives 65535, which adds pairs from opposite ends of
  // the range.
  static uint16_t Near(std::mt19937& rng, uint16_t a) {
    switch (rng() % 5) {
      case 0: return a;
      case 1: return uint16_t(a + 1);
      case 2: return uint16_t(a - 1);
      default: return Random(rng);
    }
  }
};

template <>
struct Family<float> {
  static constexpr const char* kName = "float";
  static std::span<const RowFloatKernels> Variants() { return AllRowFloatKernels(); }
  static constexpr float kSourceGuard = 12345.0f, kOutputFill = -54321.0f;
  // Luma-like [0, 1], chroma-like [-0.5, 0.5], edges, and any finite float.
  static float Random(std::mt19937& rng) {
    // Same() tells -0.0f from 0.0f. 1e-38f is subnormal, and two of 3e38f add up to infinity in
    // float.
    static constexpr float kEdges[] = {0.0f, -0.0f, 1.0f, 0.5f, -0.5f, 1e-38f, 3e38f, -3e38f};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    switch (rng() % 8) {
      case 0: return kEdges[rng() % std::size(kEdges)];
      case 1: {
        // The mask clears the exponent's lowest bit too, so its field is at most 126 and the
        // magnitude stays below 1. A field of 0 gives zeros and subnormals.
        const uint32_t bits = rng() & 0xBF7FFFFFu;  // finite: the exponent's top bit clear
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      case 2: return unit(rng) - 0.5f;
      default: return unit(rng);
    }
  }
  static float Near(std::mt19937& rng, float a) {
    switch (rng() % 4) {
      case 0: return a;
      // One representable step towards 2: upwards for a below 2, downwards for 3e38f.
      case 1: return std::nextafter(a, 2.0f);
      default: return Random(rng);
    }
  }
};

template <class Sample>
bool Same(Sample a, Sample b) {
  // Comparing bytes keeps 0.0f and -0.0f apart and lets a NaN match a NaN of the same bits,
  // neither of which == would do.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class Sample>
std::string Text(Sample value) {
  std::ostringstream out;
  // Nine significant digits tell any two different finite floats apart, so a mismatch in the last
  // bit still prints as two different numbers.
  out.precision(9);
  out << +value;
  return out.str();
}

// A row `offset` bytes past a 64-byte boundary (an odd offset misaligns
// the samples themselves, as no plane does, so offsets are whole samples)
// with guard samples on both sides.
template <class Sample>
class GuardedRow {
 public:
  GuardedRow(int length, int offset, Sample fill)
      : length_(length), offset_(offset), fill_(fill), storage_(size_t(2 * kGuard + 64 + offset + length), fill) {}

  Sample* data() { return Base() + kGuard + offset_; }
  // The index counts from the row's first sample: -1 is the one just before it, length_ the one
  // just after.
  std::optional<long> FirstStrayWrite() {
    for (long i = -kGuard; i < length_ + kGuard; ++i)
      if ((i < 0 || i >= length_) && !Same(data()[i], fill_)) return i;
    return std::nullopt;
  }

 private:
  Sample* Base() {
    // Skips to the next 64-byte boundary: an address 16 bytes past one skips 48 bytes, 24 uint16_t
    // or 12 floats. The outer % 64 makes the skip 0 when the storage is already aligned. The 64
    // spare samples in storage_ pay for it.
    const auto address = reinterpret_cast<uintptr_t>(storage_.data());
    return storage_.data() + (64 - address % 64) % 64 / sizeof(Sample);
  }
  int length_, offset_;
  Sample fill_;
  std::vector<Sample> storage_;
};

// One kernel of a family as the harness sees it.
template <class Sample>
struct Kernel {
  using Variant = SampleRowKernels<Sample>;
  const char* name;
  int source_factor;
  // Exactly one of reduce and blend is set in each entry, and Run() picks the call by it. A reduce
  // kernel never sees b.
  typename Variant::ReduceFn Variant::*reduce;
  typename Variant::BlendFn Variant::*blend;

  void Run(const Variant& variant, const Sample* a, const Sample* b, Sample* dst, int row_size) const {
    if (reduce) (variant.*reduce)(a, dst, row_size);
    else (variant.*blend)(a, b, dst, row_size);
  }
};

template <class Sample>
std::vector<Kernel<Sample>> Kernels() {
  using V = SampleRowKernels<Sample>;
  // A kernel is tested only if it is listed here. The factor sizes the source rows, so one too
  // small would let the kernel read past them.
  return {{"reduce_row", 2, &V::reduce_row, nullptr},
          {"reduce_blend71_row", 2, nullptr, &V::reduce_blend71_row},
          {"reduce_blend31_row", 2, nullptr, &V::reduce_blend31_row},
          {"blend71_row", 1, nullptr, &V::blend71_row}};
}

template <class Sample>
void ExpectEveryVariantMatchesTheReference(int src_offset, int dst_offset) {
  using F = Family<Sample>;
  // variants[0] serves as the reference, so the scalar kernels must come first in the span.
  const auto variants = F::Variants();
  const IsaSet available = platform::DetectIsas();
  for (const Kernel<Sample>& kernel : Kernels<Sample>())
    for (const auto& variant : variants.subspan(1)) {
      // Running a variant the processor lacks would end the test program with an illegal
      // instruction.
      if (!IsaAllowed(variant.isa, available)) continue;
      // Keeps b aligned differently from a: source offsets 0, 1, 7 and 17 give 3, 4, 10 and 4.
      const int b_offset = (src_offset + 3) % 16;
      for (int width : Widths()) {
        // Built from the width and offsets only, so every kernel and variant meets the same
        // samples and a failure repeats exactly.
        const uint32_t seed = uint32_t(width * 2654435761u) ^ uint32_t(src_offset << 20) ^ uint32_t(dst_offset << 26);
        std::mt19937 rng(seed);
        const int length = width * kernel.source_factor;
        GuardedRow<Sample> a(length, src_offset, F::kSourceGuard), b(length, b_offset, F::kSourceGuard);
        GuardedRow<Sample> expected(width, 0, F::kOutputFill), actual(width, dst_offset, F::kOutputFill);
        for (int i = 0; i < length; ++i) {
          a.data()[i] = F::Random(rng);
          b.data()[i] = F::Near(rng, a.data()[i]);
        }
        kernel.Run(variants[0], a.data(), b.data(), expected.data(), width);
        kernel.Run(variant, a.data(), b.data(), actual.data(), width);
        FinishStreamingStores();

        std::ostringstream where;
        where << F::kName << " " << kernel.name << " " << variant.name << " width " << width << " src offset "
              << src_offset << " (b " << b_offset << ") dst offset " << dst_offset << " seed 0x" << std::hex << seed;
        for (int i = 0; i < width; ++i) {
          if (Same(expected.data()[i], actual.data()[i])) continue;
          ADD_FAILURE() << where.str() << ": first mismatch at " << i << ", expected " << Text(expected.data()[i])
                        << ", got " << Text(actual.data()[i]);
          break;
        }
        if (auto stray = actual.FirstStrayWrite()) ADD_FAILURE() << where.str() << ": wrote outside the row at " << *stray;
        if (auto stray = a.FirstStrayWrite()) ADD_FAILURE() << where.str() << ": changed source a at " << *stray;
        if (auto stray = b.FirstStrayWrite()) ADD_FAILURE() << where.str() << ": changed source b at " << *stray;
        // Stops at the first failing width instead of flooding the log; the remaining variants and
        // kernels then go unrun for these offsets.
        if (::testing::Test::HasFailure()) return;
      }
    }
}

using Offsets = std::tuple<int, int>;  // source and destination offsets, in samples

class SampleKernelTest : public ::testing::TestWithParam<Offsets> {};

TEST_P(SampleKernelTest, Every16BitVariantMatchesTheReference) {
  ExpectEveryVariantMatchesTheReference<uint16_t>(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

TEST_P(SampleKernelTest, EveryFloatVariantMatchesTheReference) {
  ExpectEveryVariantMatchesTheReference<float>(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

// Sixteen offset pairs for each test. Offset 17 is 34 bytes for uint16_t but 68 for float, 4 past
// a 64-byte boundary.
INSTANTIATE_TEST_SUITE_P(, SampleKernelTest,
                         ::testing::Combine(::testing::Values(0, 1, 7, 17), ::testing::Values(0, 1, 8, 15)),
                         [](const ::testing::TestParamInfo<Offsets>& info) {
                           return "src" + std::to_string(std::get<0>(info.param)) + "_dst" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The references compute the formulas: the 8-bit chains on wider lanes,
// equal rows unchanged at every depth, and the float weights exact.
TEST(SampleKernelReferences, BlendAsTheFormulasSay) {
  struct Case16 {
    uint16_t a, b, blend31, blend71;
  };
  // For {200, 0} the average is 100, less one 99; averaging with 200 gives 150, and once more 175,
  // halves rounding up.
  const Case16 cases16[] = {
      {200, 0, 150, 175},        {0, 255, 64, 32},          {65535, 0, 49151, 57343},
      {0, 65535, 16384, 8192},   {1023, 1023, 1023, 1023},  {0, 1, 0, 0},
      {65535, 65535, 65535, 65535}, {512, 513, 512, 512},
  };
  for (const Case16& c : cases16) {
    // The reducing kernels consume two samples per output, and the second must not affect the
    // result.
    const uint16_t a[2] = {c.a, 0}, b[2] = {c.b, 0};
    uint16_t out31 = 0, out71 = 0, full71 = 0;
    reduce_blend31_row16_c(a, b, &out31, 1);
    reduce_blend71_row16_c(a, b, &out71, 1);
    blend71_row16_c(a, b, &full71, 1);
    EXPECT_EQ(out31, c.blend31) << c.a << ", " << c.b;
    EXPECT_EQ(out71, c.blend71) << c.a << ", " << c.b;
    EXPECT_EQ(full71, c.blend71) << c.a << ", " << c.b;
  }
  // Every 8-bit pair gives the 8-bit chain's value on 16-bit lanes.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      ASSERT_EQ(Blend71_16(uint16_t(a), uint16_t(b)), Blend71(uint8_t(a), uint8_t(b))) << a << ", " << b;
      ASSERT_EQ(Blend31_16(uint16_t(a), uint16_t(b)), Blend31(uint8_t(a), uint8_t(b))) << a << ", " << b;
    }
  // Only even positions count: -0.5 * 3/4 + 0.5 * 1/4 = -0.25. Every value is a binary fraction,
  // so exact comparison holds.
  const float a[] = {1.0f, 0.0f, -0.5f, 0.0f, 0.25f, 0.0f}, b[] = {0.0f, 0.0f, 0.5f, 0.0f, 0.25f, 0.0f};
  float out31[3], out71[3];
  reduce_blend31_row_float_c(a, b, out31, 3);
  reduce_blend71_row_float_c(a, b, out71, 3);
  EXPECT_EQ(out31[0], 0.75f);
  EXPECT_EQ(out71[0], 0.875f);
  EXPECT_EQ(out31[1], -0.25f);
  EXPECT_EQ(out71[1], -0.375f);
  EXPECT_EQ(out31[2], 0.25f);
  EXPECT_EQ(out71[2], 0.25f);
}

TEST(SelectSampleKernels, TakesTheWidestVariantTheFlagsAllow) {
  struct Case {
    long flags;
    const char* expected;
  };
  // Only names are compared and no kernel runs, so the avx2 rows hold on a processor without AVX2.
  const Case cases[] = {
      {0, "c"},
#if defined(VARKEL_HAVE_X86)
      {CPUF_INTEGER_SSE, "c"},  // no integer-SSE variant of these
      {CPUF_INTEGER_SSE | CPUF_SSE2, "sse2"},
      {CPUF_INTEGER_SSE | CPUF_SSE2 | CPUF_AVX2, "avx2"},
      {~0L, "avx2"},
#endif
#if defined(VARKEL_HAVE_AARCH64)
      {CPUF_ARM_NEON, "neon"},
      {CPUF_INTEGER_SSE | CPUF_SSE2 | CPUF_AVX2, "c"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(SelectRow16Kernels(IsasOfHostFlags(c.flags)).name, c.expected) << "cpu flags 0x" << std::hex << c.flags;
    EXPECT_STREQ(SelectRowFloatKernels(IsasOfHostFlags(c.flags)).name, c.expected)
        << "cpu flags 0x" << std::hex << c.flags;
  }
}

}  // namespace
}  // namespace varkel
