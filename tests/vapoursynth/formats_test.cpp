// Every function on every format the plugin takes, against plain
// references written from the functions' rules: each plane keeps every
// second sample (ReduceBy2, ReduceBy2At60) or all of them
// (SelectTopFields); a plane whose rows pair with luma rows takes the luma
// rule, one with half the luma rows the 7:1 chroma blend, and ReduceBy2At60
// the 3:1 blend on every plane's own rows. Integer samples of every depth
// take the 8-bit chains on their own width, floats the exact weights.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/primitives.h"
#include "tests/vapoursynth/plugin_fixture.h"
#include "tests/vapoursynth/vs_host.h"

namespace varkel::vstest {
namespace {

std::string NameOf(const Format& f) {
  static const char* kSubsampling[3][3] = {{"444", "440", "?"}, {"422", "420", "?"}, {"411", "?", "410"}};
  const std::string depth = f.sample_type == 1 ? "S" : std::to_string(f.bits_per_sample);
  if (f.color_family == kGray) return "Gray" + depth;
  return std::string("YUV") + kSubsampling[f.sub_sampling_w][f.sub_sampling_h] + "P" + depth;
}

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

// Samples of one plane, read and written by position.
template <class Sample>
struct Samples {
  int width, height;
  std::vector<Sample> at;
  Sample& operator()(int x, int y) { return at[size_t(y) * size_t(width) + size_t(x)]; }
  Sample operator()(int x, int y) const { return at[size_t(y) * size_t(width) + size_t(x)]; }
};

template <class Sample>
Samples<Sample> SamplesOf(const PlaneBytes& plane) {
  Samples<Sample> s{plane.width / int(sizeof(Sample)), plane.height, {}};
  s.at.resize(plane.bytes.size() / sizeof(Sample));
  std::memcpy(s.at.data(), plane.bytes.data(), plane.bytes.size());
  return s;
}

template <class Sample>
PlaneBytes BytesOf(const Samples<Sample>& s) {
  PlaneBytes plane{s.width * int(sizeof(Sample)), s.height, std::vector<uint8_t>(s.at.size() * sizeof(Sample))};
  std::memcpy(plane.bytes.data(), s.at.data(), plane.bytes.size());
  return plane;
}

uint8_t Blend31Of(uint8_t a, uint8_t b) { return Blend31(a, b); }
uint8_t Blend71Of(uint8_t a, uint8_t b) { return Blend71(a, b); }
uint16_t Blend31Of(uint16_t a, uint16_t b) { return Blend31_16(a, b); }
uint16_t Blend71Of(uint16_t a, uint16_t b) { return Blend71_16(a, b); }
float Blend31Of(float a, float b) { return Blend31F(a, b); }
float Blend71Of(float a, float b) { return Blend71F(a, b); }

enum class Function { kReduceBy2, kSelectTopFields, kTopField, kBottomField };

template <class Sample>
Samples<Sample> ExpectedPlane(Function function, bool rows_pair_with_luma, const Samples<Sample>& s) {
  const bool halves = function != Function::kSelectTopFields;
  Samples<Sample> out{halves ? s.width / 2 : s.width, s.height / 2, {}};
  out.at.resize(size_t(out.width) * size_t(out.height));
  const int h = out.height, step = halves ? 2 : 1;
  for (int k = 0; k < h; ++k)
    for (int i = 0; i < out.width; ++i) {
      const int x = step * i;
      switch (function) {
        case Function::kReduceBy2:
        case Function::kSelectTopFields:
          out(i, k) = rows_pair_with_luma ? s(x, 2 * k) : Blend71Of(s(x, 2 * k), s(x, k == h - 1 ? 2 * k : 2 * k + 2));
          break;
        case Function::kTopField:
          out(i, k) = k == h - 1 ? s(x, 2 * k) : Blend31Of(s(x, 2 * k), s(x, 2 * k + 2));
          break;
        case Function::kBottomField:
          out(i, k) = k == 0 ? s(x, 1) : Blend31Of(s(x, 2 * k + 1), s(x, 2 * k - 1));
          break;
      }
    }
  return out;
}

template <class Sample>
std::vector<PlaneBytes> ExpectedPlanes(Function function, const Format& format, const std::vector<PlaneBytes>& in) {
  std::vector<PlaneBytes> out;
  for (size_t p = 0; p < in.size(); ++p) {
    const bool pairs = p == 0 || format.sub_sampling_h == 0;
    out.push_back(BytesOf(ExpectedPlane(function, pairs, SamplesOf<Sample>(in[p]))));
  }
  return out;
}

std::vector<PlaneBytes> Expected(Function function, const Format& format, const std::vector<PlaneBytes>& in) {
  if (format.sample_type == 1) return ExpectedPlanes<float>(function, format, in);
  if (format.bytes_per_sample == 2) return ExpectedPlanes<uint16_t>(function, format, in);
  return ExpectedPlanes<uint8_t>(function, format, in);
}

// Samples of the format's range: any value of its depth, its extremes
// often; floats in [0, 1] for luma and [-0.5, 0.5] for chroma.
void PaintRandom(const Format& format, int n, std::vector<PlaneBytes>& planes) {
  std::mt19937 rng(uint32_t(n * 977 + format.bits_per_sample * 31 + format.sub_sampling_w * 7 + format.sub_sampling_h));
  for (size_t p = 0; p < planes.size(); ++p) {
    PlaneBytes& plane = planes[p];
    if (format.sample_type == 1) {
      std::uniform_real_distribution<float> unit(0.0f, 1.0f);
      Samples<float> s = SamplesOf<float>(plane);
      for (float& v : s.at) v = unit(rng) - (p == 0 ? 0.0f : 0.5f);
      plane = BytesOf(s);
    } else if (format.bytes_per_sample == 2) {
      const uint32_t top = (1u << format.bits_per_sample) - 1;
      Samples<uint16_t> s = SamplesOf<uint16_t>(plane);
      for (uint16_t& v : s.at) v = uint16_t(rng() % 8 == 0 ? (rng() % 2 ? top : 0) : rng() % (top + 1));
      plane = BytesOf(s);
    }
  }
}

// Sizes with and without a tail past the widest block in every plane, and
// the smallest each format takes.
std::vector<std::pair<int, int>> SizesFor(const Format& format) {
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
          const std::vector<PlaneBytes> in = PlanesAt(source, n);
          EXPECT_EQ(PlanesAt(reduced, n), Expected(Function::kReduceBy2, format, in)) << "ReduceBy2 frame " << n;
          EXPECT_EQ(PlanesAt(selected, n), Expected(Function::kSelectTopFields, format, in))
              << "SelectTopFields frame " << n;
          EXPECT_EQ(PlanesAt(top_first, 2 * n), Expected(Function::kTopField, format, in)) << "tff=1 frame " << 2 * n;
          EXPECT_EQ(PlanesAt(top_first, 2 * n + 1), Expected(Function::kBottomField, format, in))
              << "tff=1 frame " << 2 * n + 1;
          EXPECT_EQ(PlanesAt(bottom_first, 2 * n), Expected(Function::kBottomField, format, in))
              << "tff=0 frame " << 2 * n;
          EXPECT_EQ(PlanesAt(bottom_first, 2 * n + 1), Expected(Function::kTopField, format, in))
              << "tff=0 frame " << 2 * n + 1;
        }
        if (HasFailure()) return;
      }
    }
}

TEST_F(FormatsTest, DescribesTheOutputInTheSourcesFormat) {
  for (const Format& format : EveryFormatTaken()) {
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
constexpr Colour kRed8{63, 102, 240}, kBlue8{32, 240, 118};
constexpr Colour kRedF{0.2126, -0.1146, 0.5}, kBlueF{0.0722, 0.5, -0.0458};

template <class Sample>
Sample SampleOf(const Format& format, const Colour& colour8, const Colour& colour_float, int plane) {
  const double v8 = plane == 0 ? colour8.y : plane == 1 ? colour8.u : colour8.v;
  if (format.sample_type == 1) return Sample(plane == 0 ? colour_float.y : plane == 1 ? colour_float.u : colour_float.v);
  return Sample(v8 * double(1 << (format.bits_per_sample - 8)));
}

template <class Sample>
void PaintFields(const Format& format, std::vector<PlaneBytes>& planes) {
  for (size_t p = 0; p < planes.size(); ++p) {
    Samples<Sample> s = SamplesOf<Sample>(planes[p]);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        s(x, y) = y % 2 == 0 ? SampleOf<Sample>(format, kRed8, kRedF, int(p))
                             : SampleOf<Sample>(format, kBlue8, kBlueF, int(p));
    planes[p] = BytesOf(s);
  }
}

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
        EXPECT_EQ(planes, Filled<Sample>(format, planes, c.red[n]))
            << NameOf(format) << " " << c.function << " frame " << n << " should be " << (c.red[n] ? "red" : "blue");
      }
    }
  }
};

TEST_F(FieldColoursTest, EachOutputFrameIsItsOwnFieldsColour) {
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
