// Every function over the geometries where row kernels change shape: rows
// around each variant's block width, one- and two-row planes, odd sizes the
// double-rate filter accepts, tight and padded source pitches, and frame
// numbers outside the clip. Source reads outside a plane row fail under
// AddressSanitizer; writes outside an output plane fail the guard check.
#include <gtest/gtest.h>

#include <climits>

#include "tests/hardening/filter_case.h"

namespace varkel::test {
namespace {

void LoadModule(Environment& env) { env.LoadPlugin(VARKEL_PLUGIN_PATH); }

TEST(Geometry, EveryFunctionOverRowAndPlaneEdges) {
  // Luma output rows of 15, 16, 17, 31, 32, 33 and chroma rows around 16
  // and 32 for the reducing and the full-width functions.
  const int widths[] = {0, 1, 2, 3, 4, 6, 8, 12, 30, 32, 34, 36, 62, 64, 66, 68, 124, 128, 132, 136, 260};
  const int heights[] = {0, 1, 2, 3, 4, 5, 6, 8, 12};
  const struct {
    int padding;
    bool aligned;
  } pitches[] = {{0, false}, {3, false}, {0, true}, {17, true}};
  for (FilterFunction function :
       {FilterFunction::kReduceBy2, FilterFunction::kSelectTopFields, FilterFunction::kReduceBy2At60})
    for (int width : widths)
      for (int height : heights)
        for (const auto& pitch : pitches) {
          FilterCase c;
          c.function = function;
          c.width = width;
          c.height = height;
          c.source_padding = pitch.padding;
          c.source_pitch_aligned = pitch.aligned;
          c.output_extra_pitch = pitch.padding * 3;
          c.num_frames = 3;
          c.frame = 1;
          c.content = {0, 255, 1, 254, 128, 127, 3, 250, 77};
          EXPECT_EQ(CheckFilterCase(c, LoadModule), "");
        }
}

TEST(Geometry, FrameNumbersAndFieldOrdersAtTheEdges) {
  struct Case {
    FilterFunction function;
    int field_order;
    int frame;
    int num_frames;
  } cases[] = {
      {FilterFunction::kReduceBy2, 1, -1, 4},        {FilterFunction::kReduceBy2, 1, INT_MIN, 4},
      {FilterFunction::kReduceBy2, 1, INT_MAX, 4},   {FilterFunction::kReduceBy2, 1, 7, 0},
      {FilterFunction::kSelectTopFields, 1, 4, 4},   {FilterFunction::kSelectTopFields, 1, -5, 0},
      {FilterFunction::kReduceBy2At60, 1, 7, 4},     {FilterFunction::kReduceBy2At60, 0, 8, 4},
      {FilterFunction::kReduceBy2At60, 0, -1, 4},    {FilterFunction::kReduceBy2At60, -1, -3, 4},
      {FilterFunction::kReduceBy2At60, 1, INT_MIN, 4}, {FilterFunction::kReduceBy2At60, 1, INT_MAX, 0},
      {FilterFunction::kReduceBy2At60, 127, 3, 4},
  };
  for (const Case& k : cases) {
    FilterCase c;
    c.function = k.function;
    c.field_order = k.field_order;
    c.width = 72;
    c.height = 20;
    c.frame = k.frame;
    c.num_frames = k.num_frames;
    EXPECT_EQ(CheckFilterCase(c, LoadModule), "");
  }
}

TEST(Geometry, RefusedClipsOfEveryOtherPixelType) {
  for (unsigned type : kCasePixelTypes)
    for (FilterFunction function :
         {FilterFunction::kReduceBy2, FilterFunction::kSelectTopFields, FilterFunction::kReduceBy2At60}) {
      FilterCase c;
      c.function = function;
      c.pixel_type = type;
      c.width = 64;
      c.height = 32;
      EXPECT_EQ(CheckFilterCase(c, LoadModule), "");
    }
}

// The encoding the fuzzer reads: a case survives the round trip, so a
// crash file can be decoded into a row of the tables above.
TEST(Geometry, FuzzerCasesDecodeAsEncoded) {
  FilterCase c;
  c.function = FilterFunction::kReduceBy2At60;
  c.field_order = -2;
  c.width = 700;
  c.height = 259;
  c.pixel_type = CS_I420;
  c.source_padding = 33;
  c.source_pitch_aligned = true;
  c.output_extra_pitch = 200;
  c.output_alignment = 128;
  c.guard_value = 0x3F;
  c.frame = INT_MIN + 5;
  c.num_frames = 200;
  c.content = {1, 2, 3};
  const FilterCase d = DecodeFilterCase(EncodeFilterCase(c));
  EXPECT_EQ(Describe(d), Describe(c));
  EXPECT_EQ(d.content, c.content);
  EXPECT_EQ(d.guard_value, c.guard_value);
}

}  // namespace
}  // namespace varkel::test
