// Every function on every format the plugin takes, against the plain
// references written from the functions' rules (tests/planar_reference.h),
// and a frame of two colours, one per field, through each.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/planar_reference.h"
#include "tests/vapoursynth/plugin_fixture.h"
#include "tests/vapoursynth/vs_host.h"

namespace varkel::vstest {
namespace {

// The table is indexed by the two subsampling shifts, so 1 across and 0 down at 10 bits reads
// "YUV422P10". The shifts must lie in 0 to 2, and "?" marks pairs without a name here. Float
// formats show "S" in place of the depth.
std::string NameOf(const Format& f) {
  static const char* kSubsampling[3][3] = {{"444", "440", "?"}, {"422", "420", "?"}, {"411", "?", "410"}};
  const std::string depth = f.sample_type == 1 ? "S" : std::to_string(f.bits_per_sample);
  if (f.color_family == kGray) return "Gray" + depth;
  return std::string("YUV") + kSubsampling[f.sub_sampling_w][f.sub_sampling_h] + "P" + depth;
}

// Seven depths with five YUV subsamplings and gray give 42 formats. In this list 32 bits always
// means float; the other depths are integers.
std::vector<Format> EveryFormatTaken() {
  std::vector<Format> formats;
  const std::pair<int, int> subsamplings[] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}, {2, 0}};
  for (int bits : {8, 9, 10, 12, 14, 16, 32}) {
    auto make = [&](int family, int ssw, int ssh) {
      return bits == 32 ? FloatFormatOf(family, 32, ssw, ssh) : FormatOf(family, bits, ssw, ssh);
    };
    for (auto [ssw, ssh] : subsamplings) formats.push_back(make(kYuv, ssw, ssh));
    formats.push_back(make(kGray, 0, 0));
  }
  return formats;
}

using test::Samples;

// This and BytesOf bridge the host's PlaneBytes and the shared reference's Plane, which carry the
// same width, height and bytes. `Sample` must match how the format stores a sample, or the bytes
// are split wrongly.
template <class Sample>
Samples<Sample> SamplesOf(const PlaneBytes& plane) {
  return test::SamplesOf<Sample>(test::Plane{plane.width, plane.height, plane.bytes});
}

template <class Sample>
PlaneBytes BytesOf(const Samples<Sample>& s) {
  const test::Plane plane = test::PlaneOf(s);
  return PlaneBytes{plane.width, plane.height, plane.bytes};
}

// The fields are filled by position, so their order must follow SampleLayout. Only the vertical
// subsampling is handed over; the horizontal one shows in the plane widths.
test::SampleLayout LayoutOf(const Format& format) {
  return {format.sample_type == 1, format.bits_per_sample, format.bytes_per_sample, format.sub_sampling_h};
}

std::vector<test::Plane> AsPlanes(const std::vector<PlaneBytes>& planes) {
  std::vector<test::Plane> out;
  for (const PlaneBytes& p : planes) out.push_back({p.width, p.height, p.bytes});
  return out;
}

std::vector<PlaneBytes> AsPlaneBytes(const std::vector<test::Plane>& planes) {
  std::vector<PlaneBytes> out;
  for (const test::Plane& p : planes) out.push_back({p.width, p.height, p.bytes});
  return out;
}

using test::Rule;

// `in` holds the source frame's planes, and the result has the planes of the one output frame that
// `rule` describes. A function that makes two frames from one is checked with two rules.
std::vector<PlaneBytes> Expected(Rule rule, const Format& format, const std::vector<PlaneBytes>& in) {
  return AsPlaneBytes(test::ExpectedPlanes(rule, LayoutOf(format), AsPlanes(in)));
}

// The incoming planes supply the sizes and their samples are repainted. The seed mixes frame and
// format: frame 1 of YUV420P10 gives 977 + 310 + 7 + 1 = 1295, so a failing case gets the same
// content on the next run.
void PaintRandom(const Format& format, int n, std::vector<PlaneBytes>& planes) {
  std::vector<test::Plane> painted = AsPlanes(planes);
  test::PaintRandomSamples(LayoutOf(format), uint32_t(n * 977 + format.bits_per_sample * 31 +
                                                      format.sub_sampling_w * 7 + format.sub_sampling_h),
                           painted);
  planes = AsPlaneBytes(painted);
}

// Sizes with and without a tail past the widest block in every plane, and
// the smallest each format takes.
std::vector<std::pair<int, int>> SizesFor(const Format& format) {
  // Sizes are multiples of twice the subsampling, so that the halved picture still divides into
  // whole chroma samples. For 4:2:0 both steps are 4 and the sizes become 4x4, 36x12, 100x8 and
  // 744x8; for 4:4:4 the steps are 2 and the last is 742x6.
  const int mw = 1 << (format.sub_sampling_w + 1), mh = 1 << (format.sub_sampling_h + 1);
  auto round_up = [](int v, int m) { return (v + m - 1) / m * m; };
  return {{mw, mh}, {round_up(36, mw), round_up(12, mh)}, {round_up(100, mw), round_up(8, mh)},
          {round_up(742, mw), round_up(6, mh)}};
}

class FormatsTest : public PluginTest {};

TEST_F(FormatsTest, EveryFunctionOnEveryFormatMatchesTheReference) {
  for (const Format& format : EveryFormatTaken())
    for (auto [width, height] : SizesFor(format)) {
      const std::string where = NameOf(format) + " " + std::to_string(width) + "x" + std::to_string(height);
      SCOPED_TRACE(where);
      // One source serves every cpu setting and all four calls, so their results are compared
      // against the same input. The lambda copies `format` because frames are painted later, when
      // they are asked for.
      HostNode* source = PaintedSource(Clip(width, height, 2, format),
                                       [format](int n, std::vector<PlaneBytes>& planes, Properties&) {
                                         PaintRandom(format, n, planes);
                                       });
      for (const std::string& cpu : CpuCaps()) {
        SCOPED_TRACE("cpu=" + cpu);
        HostNode* reduced = Apply("ReduceBy2", source, {{"cpu", Data(cpu)}});
        HostNode* selected = Apply("SelectTopFields", source, {{"cpu", Data(cpu)}});
        HostNode* top_first = Apply("ReduceBy2At60", source, {{"tff", Int(1)}, {"cpu", Data(cpu)}});
        HostNode* bottom_first = Apply("ReduceBy2At60", source, {{"tff", Int(0)}, {"cpu", Data(cpu)}});
        ASSERT_TRUE(reduced && selected && top_first && bottom_first);
        for (int n = 0; n < 2; ++n) {
          // The input is read back through the host, so the reference works from the very samples
          // the functions were given.
          const std::vector<PlaneBytes> in = PlanesAt(source, n);
          EXPECT_EQ(PlanesAt(reduced, n), Expected(Rule::kReduceBy2, format, in)) << "ReduceBy2 frame " << n;
          EXPECT_EQ(PlanesAt(selected, n), Expected(Rule::kSelectTopFields, format, in))
              << "SelectTopFields frame " << n;
          // Source frame n becomes output frames 2n and 2n + 1. With tff=1 the top field comes
          // first, with tff=0 the bottom one, so the two clips hold the same pictures with each
          // pair swapped.
          EXPECT_EQ(PlanesAt(top_first, 2 * n), Expected(Rule::kTopField, format, in)) << "tff=1 frame " << 2 * n;
          EXPECT_EQ(PlanesAt(top_first, 2 * n + 1), Expected(Rule::kBottomField, format, in))
              << "tff=1 frame " << 2 * n + 1;
          EXPECT_EQ(PlanesAt(bottom_first, 2 * n), Expected(Rule::kBottomField, format, in))
              << "tff=0 frame " << 2 * n;
          EXPECT_EQ(PlanesAt(bottom_first, 2 * n + 1), Expected(Rule::kTopField, format, in))
              << "tff=0 frame " << 2 * n + 1;
        }
        // Stops at the first size that fails, after all its cpu settings have run. Otherwise one
        // mistake could be reported again for every remaining format and size.
        if (HasFailure()) return;
      }
    }
}

// SelectTopFields keeps the width, so it takes widths that are odd
// multiples of the subsampling across, whose chroma rows are odd.
TEST_F(FormatsTest, SelectTopFieldsTakesWidthsTheOthersDoNot) {
  for (const Format& format : EveryFormatTaken()) {
    // `height` is the least that leaves whole chroma rows after halving, and three times that is
    // used. For 4:2:0 this is 12 luma rows and 6 of chroma, which become 6 and 3.
    const int step = 1 << format.sub_sampling_w, height = 2 << format.sub_sampling_h;
    // Dividing these widths by `step` gives chroma rows of 1, 37 and 371 samples, all odd. With
    // 4:1:1 the step is 4 and the luma widths are 4, 148 and 1484.
    for (int width : {step, 37 * step, 371 * step}) {
      SCOPED_TRACE(NameOf(format) + " " + std::to_string(width) + "x" + std::to_string(height * 3));
      HostNode* source = PaintedSource(Clip(width, height * 3, 1, format),
                                       [format](int n, std::vector<PlaneBytes>& planes, Properties&) {
                                         PaintRandom(format, n, planes);
                                       });
      for (const std::string& cpu : CpuCaps()) {
        HostNode* selected = Apply("SelectTopFields", source, {{"cpu", Data(cpu)}});
        ASSERT_TRUE(selected) << "cpu=" << cpu;
        EXPECT_EQ(PlanesAt(selected, 0), Expected(Rule::kSelectTopFields, format, PlanesAt(source, 0))) << "cpu=" << cpu;
      }
      if (HasFailure()) return;
    }
  }
}

TEST_F(FormatsTest, DescribesTheOutputInTheSourcesFormat) {
  for (const Format& format : EveryFormatTaken()) {
    // The third size is 100x8 for 4:2:0, so the halving functions must announce 50x4 and
    // SelectTopFields 100x4. Only ReduceBy2At60 doubles the frame count, from 3 to 6.
    const auto [width, height] = SizesFor(format)[2];
    HostNode* source = Source(Clip(width, height, 3, format));
    const std::tuple<const char*, int, int, int> cases[] = {
        {"ReduceBy2", width / 2, height / 2, 3}, {"SelectTopFields", width, height / 2, 3},
        {"ReduceBy2At60", width / 2, height / 2, 6}};
    for (auto [function, out_width, out_height, frames] : cases) {
      const bool at60 = std::string(function) == "ReduceBy2At60";
      HostNode* out = at60 ? Apply(function, source, {{"tff", Int(1)}}) : Apply(function, source);
      ASSERT_TRUE(out) << NameOf(format) << " " << function;
      const ClipInfo vi = host_->InfoOf(out);
      // Comparing names checks family, depth and subsampling at once and prints readably on
      // failure. The name does not carry the bytes per sample, so those are compared separately.
      EXPECT_EQ(NameOf(vi.format), NameOf(format)) << function;
      EXPECT_EQ(vi.format.bytes_per_sample, format.bytes_per_sample) << NameOf(format) << " " << function;
      EXPECT_EQ(vi.width, out_width) << NameOf(format) << " " << function;
      EXPECT_EQ(vi.height, out_height) << NameOf(format) << " " << function;
      EXPECT_EQ(vi.num_frames, frames) << NameOf(format) << " " << function;
    }
  }
}

// A frame whose top field is red and whose bottom field is blue: every
// output frame must be its own field's colour, in every plane, exactly.
struct Colour {
  double y, u, v;  // BT.709, limited range at 8 bits; floats full scale
};
// The 8-bit values are the float ones scaled and rounded: red has Y = 16 + 219 * 0.2126 = 62.6, so
// 63, and U = 128 - 224 * 0.1146 = 102.3, so 102. The two colours differ in every plane, so a mix
// of fields shows in each of them.
constexpr Colour kRed8{63, 102, 240}, kBlue8{32, 240, 118};
constexpr Colour kRedF{0.2126, -0.1146, 0.5}, kBlueF{0.0722, 0.5, -0.0458};

template <class Sample>
Sample SampleOf(const Format& format, const Colour& colour8, const Colour& colour_float, int plane) {
  const double v8 = plane == 0 ? colour8.y : plane == 1 ? colour8.u : colour8.v;
  if (format.sample_type == 1) return Sample(plane == 0 ? colour_float.y : plane == 1 ? colour_float.u : colour_float.v);
  // Deeper integer formats shift the 8-bit value up: red's 63 becomes 252 at 10 bits and 16128 at
  // 16. The shift needs a depth of at least 8, and float formats have returned before it.
  return Sample(v8 * double(1 << (format.bits_per_sample - 8)));
}

template <class Sample>
void PaintFields(const Format& format, std::vector<PlaneBytes>& planes) {
  for (size_t p = 0; p < planes.size(); ++p) {
    Samples<Sample> s = SamplesOf<Sample>(planes[p]);
    // Fields alternate by each plane's own row number, so even chroma rows are red and odd ones
    // blue even where chroma has half the rows of luma.
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        s(x, y) = y % 2 == 0 ? SampleOf<Sample>(format, kRed8, kRedF, int(p))
                             : SampleOf<Sample>(format, kBlue8, kBlueF, int(p));
    planes[p] = BytesOf(s);
  }
}

// Only the sizes of `like` matter, as every sample is overwritten. The caller passes the output
// itself, so that comparison checks colour and not dimensions.
template <class Sample>
std::vector<PlaneBytes> Filled(const Format& format, const std::vector<PlaneBytes>& like, bool red) {
  std::vector<PlaneBytes> out;
  for (size_t p = 0; p < like.size(); ++p) {
    Samples<Sample> s = SamplesOf<Sample>(like[p]);
    for (Sample& v : s.at)
      v = red ? SampleOf<Sample>(format, kRed8, kRedF, int(p)) : SampleOf<Sample>(format, kBlue8, kBlueF, int(p));
    out.push_back(BytesOf(s));
  }
  return out;
}

class FieldColoursTest : public PluginTest {
 protected:
  template <class Sample>
  void ExpectEachFrameItsFieldsColour(const Format& format, HostNode* source) {
    struct Case {
      const char* function;
      std::vector<Host::Argument> args;
      std::vector<bool> red;  // per output frame of source frame 0
    };
    // The length of `red` also sets how many output frames are read. ReduceBy2 and SelectTopFields
    // must show only the top field, hence red; the two tff values give the same pair of colours in
    // opposite order.
    const Case cases[] = {
        {"ReduceBy2", {}, {true}},
        {"SelectTopFields", {}, {true}},
        {"ReduceBy2At60", {{"tff", Int(1)}}, {true, false}},
        {"ReduceBy2At60", {{"tff", Int(0)}}, {false, true}},
    };
    for (const Case& c : cases) {
      HostNode* out = Apply(c.function, source, c.args);
      ASSERT_TRUE(out);
      for (size_t n = 0; n < c.red.size(); ++n) {
        const std::vector<PlaneBytes> planes = PlanesAt(out, int(n));
        // Equality is exact because blending equal samples of one field must give that value back
        // at any weights. A single row taken from the other field would break it.
        EXPECT_EQ(planes, Filled<Sample>(format, planes, c.red[n]))
            << NameOf(format) << " " << c.function << " frame " << n << " should be " << (c.red[n] ? "red" : "blue");
      }
    }
  }
};

TEST_F(FieldColoursTest, EachOutputFrameIsItsOwnFieldsColour) {
  // These cover 4:2:2 at 10 bits, 4:4:4 at 16 and 4:2:0 in float. Both integer formats store two
  // bytes per sample, which the uint16_t branches below rely on; an 8-bit format would need a
  // branch of its own.
  const Format formats[] = {FormatOf(kYuv, 10, 1, 0), FormatOf(kYuv, 16, 0, 0), FloatFormatOf(kYuv, 32, 1, 1)};
  for (const Format& format : formats) {
    HostNode* source = PaintedSource(Clip(100, 36, 1, format), [format](int, std::vector<PlaneBytes>& planes, Properties&) {
      if (format.sample_type == 1) PaintFields<float>(format, planes);
      else PaintFields<uint16_t>(format, planes);
    });
    if (format.sample_type == 1) ExpectEachFrameItsFieldsColour<float>(format, source);
    else ExpectEachFrameItsFieldsColour<uint16_t>(format, source);
  }
}

}  // namespace
}  // namespace varkel::vstest
