// The field conversion over plain planes: each field converted from its
// own rows alone, zimg's vector code held to its portable code byte for
// byte, and the layouts it refuses.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "conversion/field_conversion.h"

namespace varkel::test {
namespace {

// Checks a field-by-field conversion of planar pictures to 4:2:0 with one byte per sample, by
// comparing output bytes. RandomInput fills a picture from a seed, Convert runs it through a
// FieldConversion into fresh planes, and FieldRows pulls out one field for comparison. The tests
// run two code paths on one input, swap the rows of one field to see where the change lands, and
// try layouts that must be refused. A Picture owns its planes; pitch counts bytes, rows are packed
// without padding, and planes a mono input lacks stay empty.
struct Picture {
  std::vector<uint8_t> planes[3];
  int pitch[3] = {};
  int height[3] = {};
};

// The seed alone fixes the samples for a given layout, so two calls with different seeds give two
// different pictures of the same shape.
Picture RandomInput(const PlanarLayout& layout, uint32_t seed) {
  Picture picture;
  std::mt19937 random(seed);
  const int bytes = layout.bits > 8 ? 2 : 1;
  for (int p = 0; p < layout.planes; ++p) {
    const int width = p ? layout.width >> layout.subsample_w : layout.width;
    picture.height[p] = p ? layout.height >> layout.subsample_h : layout.height;
    // Pitch is in bytes, not samples: chroma of the 1920-wide 10-bit layout is 960 samples, so
    // 1920 bytes a row.
    picture.pitch[p] = width * bytes;
    picture.planes[p].resize(size_t(picture.pitch[p]) * picture.height[p]);
    for (size_t i = 0; i < picture.planes[p].size(); i += bytes) {
      // The mask keeps samples inside the layout's depth, 0 to 1023 at 10 bits. Two-byte samples
      // are stored low byte first, so 0x2A5 becomes A5, 02.
      const uint32_t value = random() & ((1u << layout.bits) - 1);
      picture.planes[p][i] = uint8_t(value);
      if (bytes == 2) picture.planes[p][i + 1] = uint8_t(value >> 8);
    }
  }
  return picture;
}

Picture Convert(FieldConversion& conversion, const PlanarLayout& layout, const Picture& input) {
  Picture output;
  ConstPlane from[3];
  WritablePlane to[3];
  for (int p = 0; p < layout.planes; ++p) from[p] = ConstPlane{input.planes[p].data(), input.pitch[p]};
  // The output has three planes whatever the input: a mono layout fills only from[0], yet both
  // chroma planes are allocated at half width and half height.
  for (int p = 0; p < 3; ++p) {
    output.pitch[p] = p ? layout.width / 2 : layout.width;
    output.height[p] = p ? layout.height / 2 : layout.height;
    output.planes[p].assign(size_t(output.pitch[p]) * output.height[p], 0);
    to[p] = WritablePlane{output.planes[p].data(), output.pitch[p]};
  }
  conversion.Convert(from, to);
  return output;
}

// The rows of one field (0 top, 1 bottom) of a plane.
std::vector<uint8_t> FieldRows(const Picture& picture, int plane, int field) {
  std::vector<uint8_t> rows;
  const int pitch = picture.pitch[plane];
  // Field 1 of a 6-row plane gives rows 1, 3 and 5, joined without gaps.
  for (int y = field; y < picture.height[plane]; y += 2)
    rows.insert(rows.end(), picture.planes[plane].begin() + ptrdiff_t(y) * pitch,
                picture.planes[plane].begin() + ptrdiff_t(y + 1) * pitch);
  return rows;
}

// Every layout and depth at sizes of real material, where random samples
// meet every code value at many dither positions, and small ones whose
// rows end in vector tails; full range too.
const PlanarLayout kLayouts[] = {
    {1920, 1080, 3, 1, 0, 10, false}, {720, 480, 3, 2, 0, 8, false},  {720, 576, 3, 0, 0, 16, false},
    {720, 576, 3, 1, 0, 12, false},   {720, 576, 3, 1, 1, 16, false}, {720, 576, 1, 0, 0, 16, false},
    {720, 576, 3, 0, 0, 16, true},    {720, 576, 3, 1, 0, 10, true},  {720, 576, 1, 0, 0, 10, true},
    {52, 24, 3, 1, 1, 12, false},     {36, 20, 3, 1, 0, 8, false},    {46, 14, 1, 0, 0, 10, false},
    {64, 32, 3, 1, 1, 14, false},     {40, 16, 3, 0, 0, 9, false},
};

// The range flag is not part of the text, so layouts that differ only in it read alike in a
// failure message.
std::string Describe(const PlanarLayout& l) {
  return std::to_string(l.width) + "x" + std::to_string(l.height) + " planes " + std::to_string(l.planes) +
         " subsampling " + std::to_string(l.subsample_w) + "," + std::to_string(l.subsample_h) + " " +
         std::to_string(l.bits) + "-bit";
}

TEST(FieldConversion, VectorCodeWritesThePortableCodesBytes) {
  for (const PlanarLayout& layout : kLayouts) {
    SCOPED_TRACE(Describe(layout));
    FieldConversion fastest(layout, ZimgCode::kFastest), portable(layout, ZimgCode::kPortable);
    const Picture input = RandomInput(layout, uint32_t(layout.width * 7 + layout.bits));
    const Picture a = Convert(fastest, layout, input), b = Convert(portable, layout, input);
    // Chroma is compared for mono layouts too, since both code paths must write those planes as
    // well.
    for (int p = 0; p < 3; ++p) EXPECT_EQ(a.planes[p], b.planes[p]) << "plane " << p;
  }
}

TEST(FieldConversion, EachFieldComesFromItsOwnRowsAlone) {
  for (const PlanarLayout& layout : kLayouts) {
    SCOPED_TRACE(Describe(layout));
    FieldConversion conversion(layout);
    const Picture input = RandomInput(layout, 1);
    const Picture output = Convert(conversion, layout, input);
    // The same conversion object serves the baseline and both altered pictures, so state carried
    // over from an earlier call would show here too.
    for (int changed = 0; changed < 2; ++changed) {
      // Another picture in the rows of one field: the other field's output
      // must not move.
      Picture altered = input;
      const Picture other = RandomInput(layout, 2);
      for (int p = 0; p < layout.planes; ++p)
        for (int y = changed; y < altered.height[p]; y += 2)
          std::copy_n(other.planes[p].begin() + ptrdiff_t(y) * other.pitch[p], other.pitch[p],
                      altered.planes[p].begin() + ptrdiff_t(y) * altered.pitch[p]);
      const Picture result = Convert(conversion, layout, altered);
      for (int p = 0; p < 3; ++p) {
        // With changed = 0 the top rows were replaced, so the bottom rows of each output plane
        // must equal the baseline.
        EXPECT_EQ(FieldRows(result, p, 1 - changed), FieldRows(output, p, 1 - changed))
            << "plane " << p << ": field " << 1 - changed << " follows field " << changed;
        // The changed field must move, or a conversion that ignored its input would pass the check
        // above. Chroma of a mono layout is left out because no input sample feeds it.
        if (p == 0 || layout.planes == 3) {
          EXPECT_NE(FieldRows(result, p, changed), FieldRows(output, p, changed)) << "plane " << p;
        }
      }
    }
  }
}

TEST(FieldConversion, RefusesLayoutsWithoutWholeFieldsOf420) {
  const struct {
    PlanarLayout layout;
    const char* problem;
  } cases[] = {
      {{64, 30, 3, 1, 0, 10, false}, "needs a height that is a multiple of 4, given 30"},
      {{64, 30, 3, 1, 1, 10, false}, "needs a height that is a multiple of 4, given 30"},
      {{63, 32, 3, 0, 0, 8, false}, "needs an even width, given 63"},
      {{64, 31, 1, 0, 0, 8, false}, "needs a height that is a multiple of 2, given 31"},
      {{64, 32, 3, 1, 0, 17, false}, "17-bit samples are not converted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Describe(c.layout));
    // The query and the constructor are held to the same verdict: a layout with a reported problem
    // must also throw.
    EXPECT_NE(FieldConversionProblem(c.layout).find(c.problem), std::string::npos) << FieldConversionProblem(c.layout);
    EXPECT_THROW(FieldConversion{c.layout}, ConversionError);
  }
  // Mono makes no chroma of its own: two rows per frame are enough.
  EXPECT_EQ(FieldConversionProblem({64, 30, 1, 0, 0, 10, false}), "");
}

}  // namespace
}  // namespace varkel::test
