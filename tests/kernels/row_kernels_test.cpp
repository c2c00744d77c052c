// Every variant of every row kernel against the scalar reference, checkasm
// style: guarded and prefilled buffers, seeded random rows, misaligned
// sources and destinations, and every width a plane loop may hand over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/varkel_host.h"
#include "kernels/row_kernels.h"
#include "platform/processor.h"
#include "plugin/cpu_flags.h"
#include "tests/fenced_pages.h"

namespace varkel {
namespace {

constexpr int kGuard = 64;
constexpr uint8_t kSourceGuard = 0x5A;
constexpr uint8_t kOutputFill = 0xA5;

std::vector<int> Widths() {
  std::vector<int> widths;
  for (int w = 1; w <= 320; ++w) widths.push_back(w);
  for (int w : {704, 720, 724, 1440, 1920}) widths.push_back(w);
  return widths;
}

// One kernel as the harness sees it: one or two source rows, each
// `source_factor` times as wide as the output row.
struct Kernel {
  const char* name;
  int sources;
  int source_factor;
  ReduceRowFn RowKernels::*reduce;
  BlendRowFn RowKernels::*blend;

  void Run(const RowKernels& variant, const uint8_t* a, const uint8_t* b, uint8_t* dst, int row_size) const {
    if (reduce) (variant.*reduce)(a, dst, row_size);
    else (variant.*blend)(a, b, dst, row_size);
  }
};

const Kernel kKernels[] = {
    {"reduce_row", 1, 2, &RowKernels::reduce_row, nullptr},
    {"reduce_blend71_row", 2, 2, nullptr, &RowKernels::reduce_blend71_row},
    {"reduce_blend31_row", 2, 2, nullptr, &RowKernels::reduce_blend31_row},
    {"blend71_row", 2, 1, nullptr, &RowKernels::blend71_row},
};

const RowKernels& Reference() { return AllRowKernels()[0]; }

// VARKEL_SEED reproduces a reported failure with another base seed.
uint32_t BaseSeed() {
  const char* text = std::getenv("VARKEL_SEED");
  return text ? uint32_t(std::strtoul(text, nullptr, 0)) : 0x5eed1234u;
}

uint32_t SeedFor(const Kernel& kernel, const RowKernels& variant, int width, int src_offset, int dst_offset) {
  uint32_t h = BaseSeed();
  for (const char* s : {kernel.name, variant.name})
    for (; *s; ++s) h = h * 31 + uint8_t(*s);
  return h ^ uint32_t(width * 2654435761u) ^ uint32_t(src_offset << 20) ^ uint32_t(dst_offset << 26);
}

// Uniform bytes with the saturation and rounding edges over-represented,
// and the second row often equal or next to the first.
void FillRows(std::mt19937& rng, uint8_t* a, uint8_t* b, int length) {
  static constexpr uint8_t kEdges[] = {0, 1, 2, 3, 127, 128, 253, 254, 255};
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 7), edge(0, std::size(kEdges) - 1);
  for (int i = 0; i < length; ++i) {
    a[i] = pick(rng) == 0 ? kEdges[edge(rng)] : uint8_t(byte(rng));
    if (!b) continue;
    switch (pick(rng)) {
      case 0: b[i] = a[i]; break;
      case 1: b[i] = uint8_t(a[i] + 1); break;
      case 2: b[i] = uint8_t(a[i] - 1); break;
      case 3: b[i] = kEdges[edge(rng)]; break;
      default: b[i] = uint8_t(byte(rng));
    }
  }
}

// A row with `offset` bytes of misalignment from a 64-byte boundary and
// guard bytes on both sides.
class GuardedRow {
 public:
  GuardedRow(int length, int offset, uint8_t fill)
      : length_(length), offset_(offset), fill_(fill), storage_(size_t(2 * kGuard + 64 + offset + length), fill) {}

  uint8_t* data() { return Base() + kGuard + offset_; }
  // The first byte outside [0, length) that lost its fill, as an offset
  // from data(), negative before the row.
  std::optional<long> FirstStrayWrite() {
    uint8_t* const begin = Base();
    uint8_t* const end = data() + length_ + kGuard;
    for (uint8_t* p = begin; p < end; ++p) {
      if (p >= data() && p < data() + length_) continue;
      if (*p != fill_) return long(p - data());
    }
    return std::nullopt;
  }

 private:
  uint8_t* Base() {
    const auto address = reinterpret_cast<uintptr_t>(storage_.data());
    return storage_.data() + (64 - address % 64) % 64;
  }
  int length_, offset_;
  uint8_t fill_;
  std::vector<uint8_t> storage_;
};

bool VariantRuns(const RowKernels& variant) { return IsaAllowed(variant.isa, platform::DetectIsas()); }

using Param = std::tuple<int, int, int, int>;  // kernel, variant, source offset, destination offset

class RowKernelTest : public ::testing::TestWithParam<Param> {
 protected:
  const Kernel& kernel() const { return kKernels[std::get<0>(GetParam())]; }
  const RowKernels& variant() const { return AllRowKernels()[std::get<1>(GetParam())]; }
};

TEST_P(RowKernelTest, MatchesReferenceWithinItsRow) {
  const auto [k, v, src_offset, dst_offset] = GetParam();
  if (!VariantRuns(variant())) GTEST_SKIP() << variant().name << " is not supported by this processor";
  // The second source row sits at its own misalignment.
  const int b_offset = (src_offset + 7) % 64;

  for (int width : Widths()) {
    const uint32_t seed = SeedFor(kernel(), variant(), width, src_offset, dst_offset);
    const int source_length = width * kernel().source_factor;
    GuardedRow a(source_length, src_offset, kSourceGuard), b(source_length, b_offset, kSourceGuard);
    GuardedRow expected(width, 0, kOutputFill), actual(width, dst_offset, kOutputFill);
    std::mt19937 rng(seed);
    FillRows(rng, a.data(), kernel().sources == 2 ? b.data() : nullptr, source_length);

    kernel().Run(Reference(), a.data(), b.data(), expected.data(), width);
    kernel().Run(variant(), a.data(), b.data(), actual.data(), width);
    ClearMmxState();
    FinishStreamingStores();

    std::ostringstream where;
    where << kernel().name << " " << variant().name << " width " << width << " src offset " << src_offset;
    if (kernel().sources == 2) where << " (b " << b_offset << ")";
    where << " dst offset " << dst_offset << " seed 0x" << std::hex << seed << std::dec;
    for (int i = 0; i < width; ++i) {
      if (expected.data()[i] == actual.data()[i]) continue;
      ADD_FAILURE() << where.str() << ": first mismatch at " << i << ", expected " << int(expected.data()[i])
                    << ", got " << int(actual.data()[i]);
      break;
    }
    if (auto stray = actual.FirstStrayWrite())
      ADD_FAILURE() << where.str() << ": wrote outside the row at " << *stray;
    if (auto stray = a.FirstStrayWrite()) ADD_FAILURE() << where.str() << ": changed source a at " << *stray;
    if (auto stray = b.FirstStrayWrite()) ADD_FAILURE() << where.str() << ": changed source b at " << *stray;
    if (HasFailure()) return;
  }
}

// Source rows that end at, or start right after, an inaccessible page: a
// kernel reading one byte outside the rows it is given faults.
class FencedRows {
 public:
  explicit FencedRows(int length) : pages_(size_t(length)), length_(length) {}
  bool ok() const { return pages_.ok(); }
  uint8_t* AtStart() { return pages_.begin(); }
  uint8_t* AtEnd() { return pages_.end() - length_; }

 private:
  test::FencedPages pages_;
  int length_;
};

using ReadParam = std::tuple<int, int>;  // kernel, variant

class RowKernelReadTest : public ::testing::TestWithParam<ReadParam> {};

TEST_P(RowKernelReadTest, ReadsNothingOutsideItsSourceRows) {
  const Kernel& kernel = kKernels[std::get<0>(GetParam())];
  const RowKernels& variant = AllRowKernels()[std::get<1>(GetParam())];
  if (!VariantRuns(variant)) GTEST_SKIP() << variant.name << " is not supported by this processor";
  for (int width : Widths()) {
    const int length = width * kernel.source_factor;
    FencedRows a(length), b(length);
    ASSERT_TRUE(a.ok() && b.ok());
    std::mt19937 rng(SeedFor(kernel, variant, width, 0, 0));
    std::vector<uint8_t> dst(size_t(width) + 64);
    for (bool at_end : {false, true}) {
      uint8_t* ra = at_end ? a.AtEnd() : a.AtStart();
      uint8_t* rb = at_end ? b.AtEnd() : b.AtStart();
      FillRows(rng, ra, rb, length);
      SCOPED_TRACE(std::string(kernel.name) + " " + variant.name + " width " + std::to_string(width));
      kernel.Run(variant, ra, rb, dst.data(), width);
      ClearMmxState();
    }
  }
  FinishStreamingStores();
}

std::string VariantName(int v) { return AllRowKernels()[v].name; }

std::string RowKernelTestName(const ::testing::TestParamInfo<Param>& info) {
  const auto [k, v, s, d] = info.param;
  return std::string(kKernels[k].name) + "_" + VariantName(v) + "_src" + std::to_string(s) + "_dst" +
         std::to_string(d);
}

std::string ReadTestName(const ::testing::TestParamInfo<ReadParam>& info) {
  const auto [k, v] = info.param;
  return std::string(kKernels[k].name) + "_" + VariantName(v);
}

const auto kKernelIndices = ::testing::Range(0, int(std::size(kKernels)));
const auto kVariantIndices = ::testing::Range(0, int(AllRowKernels().size()));

INSTANTIATE_TEST_SUITE_P(, RowKernelTest,
                         ::testing::Combine(kKernelIndices, kVariantIndices, ::testing::Values(0, 1, 15, 33),
                                            ::testing::Values(0, 1, 16, 31)),
                         RowKernelTestName);

INSTANTIATE_TEST_SUITE_P(, RowKernelReadTest, ::testing::Combine(kKernelIndices, kVariantIndices), ReadTestName);

TEST(SelectRowKernels, TakesTheWidestVariantTheFlagsAllow) {
  struct Case {
    long flags;
    const char* expected;
  };
  const Case cases[] = {
      {0, "c"},
#if defined(VARKEL_HAVE_X86)
      {CPUF_INTEGER_SSE, "isse"},
      {CPUF_SSE2, "sse2"},
      {CPUF_INTEGER_SSE | CPUF_SSE2, "sse2"},
      {CPUF_INTEGER_SSE | CPUF_SSE2 | CPUF_AVX2, "avx2"},
      {CPUF_INTEGER_SSE | CPUF_AVX2, "isse"},  // AVX2 rows shorter than a block fall back on SSE2
      {~0L, "avx2"},
      // A later host on a processor with SSSE3 and no AVX2.
      {CPUF_FPU | CPUF_MMX | CPUF_INTEGER_SSE | CPUF_SSE | CPUF_SSE2 | CPUF_SSE3 | CPUF_SSSE3, "sse2"},
      {CPUF_ARM_NEON, "c"},  // 0x01 is CPUF_FORCE to an x86 host
#endif
#if defined(VARKEL_HAVE_AARCH64)
      {CPUF_ARM_NEON, "neon"},
      {CPUF_ARM_I8MM, "c"},  // 0x08, integer SSE to an x86 host
      {CPUF_INTEGER_SSE | CPUF_SSE2 | CPUF_AVX2, "c"},  // the x86 flags reach no variant here
      {~0L, "neon"},
#endif
  };
  for (const Case& c : cases)
    EXPECT_STREQ(SelectRowKernels(IsasOfHostFlags(c.flags)).name, c.expected) << "cpu flags 0x" << std::hex << c.flags;
}

}  // namespace
}  // namespace varkel
