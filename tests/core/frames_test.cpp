// Frames through the loaded module: every function and kernel variant
// against the plain references, on frames whose planes are surrounded by
// guard bytes, and the field rules the references rest on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kernels/primitives.h"
#include "tests/test_host.h"

namespace varkel::test {
namespace {

// Runs the module's functions through a test host and compares the frames they return with plain
// reference results or worked values. The parameterised test pairs each function and size with
// each available kernel variant; Expected, NameOf and FrameShowing translate a Function value into
// its reference, its script name and the frame to request. The FieldRules tests instead alter
// chosen source samples and check which output bytes move. Two Function values stand for one
// double-rate function, because its top-field and bottom-field frames need different references.
enum class Function { kReduceBy2, kSelectTopFields, kReduceBy2At60Top, kReduceBy2At60Bottom };

// Both double-rate values fall to the default and share one name; they differ in the frame
// requested, not in the function called.
const char* NameOf(Function f) {
  switch (f) {
    case Function::kReduceBy2: return "VarkelReduceBy2";
    case Function::kSelectTopFields: return "VarkelSelectTopFields";
    default: return "VarkelReduceBy2At60";
  }
}

Frame Expected(Function f, const Frame& source) {
  switch (f) {
    case Function::kReduceBy2: return ExpectedReduceBy2(source);
    case Function::kSelectTopFields: return ExpectedSelectTopFields(source);
    case Function::kReduceBy2At60Top: return ExpectedReduceBy2At60(source, false);
    case Function::kReduceBy2At60Bottom: return ExpectedReduceBy2At60(source, true);
  }
  // Reached only for a value outside the enumerators, since each of the four cases returns.
  return {};
}

// Frame layouts with pitches wider than the rows and guard bytes around
// every plane, so that a stray read or write shows.
FrameLayoutOptions GuardedLayout() { return FrameLayoutOptions{64, 40, 64, 0xA5, 0xA5}; }

// With field order 1, even frames show the top field and odd frames the
// bottom field of source frame n / 2.
int FrameShowing(Function f) { return f == Function::kReduceBy2At60Bottom ? 3 : 2; }

struct FrameCase {
  Function function;
  int width, height;
};

// GoogleTest needs unique names within a suite. NameOf gives both double-rate cases the same name,
// so the Top or Bottom suffix keeps them apart, as in VarkelReduceBy2At60Top_720x480_ followed by
// the variant.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<FrameCase, Variant>>& info) {
  const auto& [c, variant] = info.param;
  const char* suffix = c.function == Function::kReduceBy2At60Top      ? "Top"
                       : c.function == Function::kReduceBy2At60Bottom ? "Bottom"
                                                                      : "";
  return std::string(NameOf(c.function)) + suffix + "_" + std::to_string(c.width) + "x" +
         std::to_string(c.height) + "_" + variant.name;
}

class FrameBytes : public ::testing::TestWithParam<std::tuple<FrameCase, Variant>> {};

TEST_P(FrameBytes, EqualTheReferenceAndStayInsideThePlanes) {
  const auto& [c, variant] = GetParam();
  PluginHost host(variant.cpu_mask, GuardedLayout());
  // Three source frames are enough for both rates: the single-rate functions are asked for frame
  // 2, the last one, and the double-rate function for frame 2 or 3, which both come from source
  // frame 1.
  const VideoInfo vi = ClipInfo(c.width, c.height, CS_YV12, 3);
  ClipRef filter = host.Apply(NameOf(c.function), NewRandomClip(vi, 99), 1);
  const int n = FrameShowing(c.function);
  const bool double_rate = c.function == Function::kReduceBy2At60Top || c.function == Function::kReduceBy2At60Bottom;
  const Frame actual = ReadFrame(filter->Frame(n, host.env));
  // The reference is built from the same seed, 99, and the source frame behind output frame n. For
  // the bottom field n is 3, and 3 / 2 gives source frame 1; single-rate functions use n itself.
  EXPECT_EQ(FirstDifference(Expected(c.function, RandomFrame(vi, 99, double_rate ? n / 2 : n)), actual), "");
  // Checked after the frame has been produced, so that writes outside the planes during filtering
  // are caught even when the picture itself is right.
  EXPECT_TRUE(host.env.frames().GuardsIntact());
}

std::vector<FrameCase> AllSizes() {
  // Main blocks only, tail blocks, rows narrower than any block, a 32 x 4
  // source with one chroma row, and for the double-rate function more
  // sizes whose halves are odd.
  const std::pair<int, int> sizes[] = {{720, 480}, {704, 16}, {724, 12}, {36, 8},  {32, 4},
                                       {16, 8},    {8, 4},    {1920, 8}, {64, 20}};
  // Used with the double-rate function alone. Halving 28 gives 14, whose chroma is 7 wide.
  const std::pair<int, int> odd_sizes[] = {{24, 8}, {28, 4}, {12, 12}, {44, 20}};
  std::vector<FrameCase> cases;
  // Nine sizes with four functions give 36 cases; the four odd sizes below add two each, 44 in
  // all, before they are combined with the variants.
  for (auto [w, h] : sizes)
    for (Function f : {Function::kReduceBy2, Function::kSelectTopFields, Function::kReduceBy2At60Top,
                       Function::kReduceBy2At60Bottom})
      cases.push_back({f, w, h});
  for (auto [w, h] : odd_sizes)
    for (Function f : {Function::kReduceBy2At60Top, Function::kReduceBy2At60Bottom}) cases.push_back({f, w, h});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllFunctions, FrameBytes,
                         ::testing::Combine(::testing::ValuesIn(AllSizes()), ::testing::ValuesIn(AvailableVariants())),
                         CaseName);

// A change to `source` that no output byte may depend on.
using SourceChange = void (*)(Frame&);

// XOR with a nonzero constant alters each byte it touches, so a dependence cannot hide behind an
// unchanged value. Odd rows are the bottom field, in chroma as in luma.
void ChangeOddRows(Frame& f) {
  for (Plane* p : {&f.y, &f.u, &f.v})
    for (int y = 1; y < p->height; y += 2)
      for (int x = 0; x < p->width; ++x) p->at(x, y) ^= 0x5A;
}

void ChangeOddBytes(Frame& f) {
  for (Plane* p : {&f.y, &f.u, &f.v})
    for (int y = 0; y < p->height; ++y)
      for (int x = 1; x < p->width; x += 2) p->at(x, y) ^= 0xC3;
}

// The chroma row after the last top-field row used, H/2 - 1, and all rows
// below the luma rows used.
void ChangeLastChromaRow(Frame& f) {
  // In the 48-line clip used below chroma has 24 rows, so this is row 23.
  for (Plane* p : {&f.u, &f.v})
    for (int x = 0; x < p->width; ++x) p->at(x, p->height - 1) = uint8_t(~p->at(x, p->height - 1));
}

// VarkelSelectTopFields has no odd-bytes case because it keeps the full width, so odd bytes do
// belong in its output.
TEST(FieldRules, TheBottomFieldAndOddSamplesNeverReachTheOutput) {
  struct Case {
    const char* function;
    SourceChange change;
    const char* what;
  } cases[] = {
      {"VarkelReduceBy2", ChangeOddRows, "odd rows"},
      {"VarkelReduceBy2", ChangeOddBytes, "odd bytes"},
      {"VarkelReduceBy2", ChangeLastChromaRow, "last chroma row"},
      {"VarkelSelectTopFields", ChangeOddRows, "odd rows"},
      {"VarkelSelectTopFields", ChangeLastChromaRow, "last chroma row"},
  };
  for (const Variant& variant : AvailableVariants()) {
    PluginHost host(variant.cpu_mask);
    for (const Case& c : cases) {
      const VideoInfo vi = ClipInfo(720, 48, CS_YV12, 1);
      ClipRef plain = host.Apply(c.function, NewClip(vi, nullptr));
      // Both clips start from the same default content, so the change is the sole difference
      // between them. The lambda refers to c, which outlives the clip.
      ClipRef changed = host.Apply(c.function, NewClip(vi, [&](int, Frame& f) { c.change(f); }));
      EXPECT_EQ(FirstDifference(ReadFrame(plain->Frame(0, host.env)), ReadFrame(changed->Frame(0, host.env))),
                "")
          << c.function << " changed with " << c.what << " (" << variant.name << ")";
    }
  }
}

TEST(FieldRules, ChromaRowKDependsOnRows2kAnd2kPlus2Only) {
  PluginHost host;
  const VideoInfo vi = ClipInfo(64, 32, CS_YV12, 1);  // chroma 32 x 16, output chroma rows 0..3 (reduce)
  for (const char* function : {"VarkelReduceBy2", "VarkelSelectTopFields"}) {
    const Frame base = ReadFrame(host.Apply(function, NewClip(vi, nullptr))->Frame(0, host.env));
    // Only even rows are tried: they form the top field, and the test above covers the odd ones.
    for (int changed_row = 0; changed_row < 16; changed_row += 2) {
      ClipRef clip = host.Apply(function, NewClip(vi, [&](int, Frame& f) {
        // Only U is altered, which lets the V comparison at the end show that the two chroma
        // planes do not mix.
        for (int x = 0; x < f.u.width; ++x) f.u.at(x, changed_row) ^= 0xFF;
      }));
      const Frame out = ReadFrame(clip->Frame(0, host.env));
      for (int k = 0; k < out.u.height; ++k) {
        // Changing source row 6 must move output row 3, which starts from it, and output row 2,
        // which blends rows 4 and 6. The last output row has no following row to blend and depends
        // on row 2k alone.
        const bool depends = changed_row == 2 * k || (changed_row == 2 * k + 2 && k != out.u.height - 1);
        const bool differs = !std::equal(out.u.bytes.begin() + k * out.u.width,
                                         out.u.bytes.begin() + (k + 1) * out.u.width,
                                         base.u.bytes.begin() + k * base.u.width);
        EXPECT_EQ(differs, depends) << function << ": output row " << k << ", source row " << changed_row;
      }
      EXPECT_EQ(out.v, base.v) << function;
    }
  }
}

// Chroma row 0 holds a, row 2 holds b, across the whole row.
Frame TwoRowChroma(const VideoInfo& vi, const std::vector<std::pair<uint8_t, uint8_t>>& pairs) {
  Frame f = RandomFrame(vi, 5, 0);
  for (Plane* p : {&f.u, &f.v})
    for (int x = 0; x < p->width; ++x) {
      // Each pair covers two neighbouring bytes, so x = 4 and 5 both take pairs[2]. A function
      // that drops odd bytes then still yields one result per pair.
      p->at(x, 0) = pairs[size_t(x / 2) % pairs.size()].first;
      p->at(x, 2) = pairs[size_t(x / 2) % pairs.size()].second;
    }
  return f;
}

TEST(FieldRules, ChromaFollowsTheWorkedBlends) {
  const std::vector<std::pair<uint8_t, uint8_t>> pairs = {{200, 0}, {240, 16}, {0, 255}, {100, 200}, {90, 90},
                                                          {200, 100}, {255, 0}, {16, 240}, {11, 10}, {10, 11},
                                                          {128, 128}, {0, 0}, {255, 255}};
  // Entry i belongs to pairs[i] and equals (7a + b + 4) >> 3. For 200 and 0 that is 1404 >> 3 =
  // 175; for 0 and 255 it is 259 >> 3 = 32, where leaving out the 4 would give 31. Keep both lists
  // in step when adding a pair.
  const uint8_t blend71[] = {175, 212, 32, 113, 90, 188, 223, 44, 11, 10, 128, 0, 255};
  for (const Variant& variant : AvailableVariants()) {
    PluginHost host(variant.cpu_mask);
    // The 13 pairs repeat four times across the 52 positions, so the same blend is met at several
    // places in a row.
    const VideoInfo vi = ClipInfo(208, 12, CS_YV12, 1);  // chroma rows of 104: 52 pairs
    const Frame source = TwoRowChroma(vi, pairs);
    ClipRef reduce = host.Apply("VarkelReduceBy2", std::make_shared<MemoryClip>(vi, [&](int, VideoFrame& f) { WriteFrame(source, f); }));
    ClipRef select =
        host.Apply("VarkelSelectTopFields", std::make_shared<MemoryClip>(vi, [&](int, VideoFrame& f) { WriteFrame(source, f); }));
    const Frame reduced = ReadFrame(reduce->Frame(0, host.env));
    const Frame selected = ReadFrame(select->Frame(0, host.env));
    for (int i = 0; i < reduced.u.width; ++i)
      EXPECT_EQ(reduced.u.at(i, 0), blend71[size_t(i) % pairs.size()]) << "reduce byte " << i << " " << variant.name;
    // At full width both bytes of a pair carry its blend, hence i / 2. V is read here and U above,
    // so both planes are covered.
    for (int i = 0; i < selected.u.width; ++i)
      EXPECT_EQ(selected.v.at(i, 0), blend71[size_t(i / 2) % pairs.size()])
          << "select byte " << i << " " << variant.name;
  }
}

// Blend weights must add up to one and rounding must not drift: for 255, (7 * 255 + 255 + 4) >> 3
// is 255 again. The values at both ends of the range would expose an overflow or a bias.
TEST(FieldRules, APlaneOfOneValueStaysThatValue) {
  PluginHost host;
  for (int value : {0, 1, 127, 254, 255}) {
    const VideoInfo vi = ClipInfo(724, 20, CS_YV12, 1);
    auto flat = [value](int, Frame& f) {
      for (Plane* p : {&f.y, &f.u, &f.v}) std::fill(p->bytes.begin(), p->bytes.end(), uint8_t(value));
    };
    for (auto [function, order] : {std::pair{"VarkelReduceBy2", 1}, std::pair{"VarkelSelectTopFields", 1},
                                   std::pair{"VarkelReduceBy2At60", 0}, std::pair{"VarkelReduceBy2At60", 1}}) {
      ClipRef clip = host.Apply(function, NewClip(vi, flat), order);
      // The double-rate function makes frames 0 and 1 from the two fields of the single source
      // frame, so both fields are covered under either field order.
      for (int n : {0, 1}) {
        const Frame out = ReadFrame(clip->Frame(n, host.env));
        for (const Plane* p : {&out.y, &out.u, &out.v})
          EXPECT_THAT(p->bytes, ::testing::Each(uint8_t(value))) << function << " frame " << n;
      }
    }
  }
}

}  // namespace
}  // namespace varkel::test
