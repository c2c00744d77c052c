/*
 * Computes, sample by sample, the planes a rule should yield, and fills source planes with seeded
 * random samples. ExpectedPlanes picks a sample type from the layout, then each plane is unpacked
 * from bytes, reduced by the rule and packed back. Nothing is kept between calls, and the source
 * planes are only read.
 */
#include "tests/planar_reference.h"

#include <cstring>
#include <random>

#include "kernels/primitives.h"

namespace varkel::test {

namespace {

// One overloaded name per blend lets the template below pick the primitive from its sample type.
uint8_t Blend31Of(uint8_t a, uint8_t b) { return Blend31(a, b); }
uint8_t Blend71Of(uint8_t a, uint8_t b) { return Blend71(a, b); }
uint16_t Blend31Of(uint16_t a, uint16_t b) { return Blend31_16(a, b); }
uint16_t Blend71Of(uint16_t a, uint16_t b) { return Blend71_16(a, b); }
float Blend31Of(float a, float b) { return Blend31F(a, b); }
float Blend71Of(float a, float b) { return Blend71F(a, b); }

template <class Sample>
Samples<Sample> ExpectedPlane(Rule rule, bool rows_pair_with_luma, const Samples<Sample>& s) {
  const bool halves = rule != Rule::kSelectTopFields;
  Samples<Sample> out{halves ? s.width / 2 : s.width, s.height / 2, {}};
  out.at.resize(size_t(out.width) * size_t(out.height));
  const int h = out.height, step = halves ? 2 : 1;
  for (int k = 0; k < h; ++k)
    for (int i = 0; i < out.width; ++i) {
      const int x = step * i;
      switch (rule) {
        case Rule::kReduceBy2:
        case Rule::kSelectTopFields:
          // The last row has no row below it in its field, so it is blended with itself: with 4
          // source rows, k = 0 takes rows 0 and 2, k = 1 takes row 2 twice.
          out(i, k) = rows_pair_with_luma ? s(x, 2 * k) : Blend71Of(s(x, 2 * k), s(x, k == h - 1 ? 2 * k : 2 * k + 2));
          break;
        case Rule::kTopField: out(i, k) = k == h - 1 ? s(x, 2 * k) : Blend31Of(s(x, 2 * k), s(x, 2 * k + 2)); break;
        // Mirrors the top field: the first row is copied, and k = 1 blends row 3 with row 1 above
        // it.
        case Rule::kBottomField: out(i, k) = k == 0 ? s(x, 1) : Blend31Of(s(x, 2 * k + 1), s(x, 2 * k - 1)); break;
      }
    }
  return out;
}

template <class Sample>
std::vector<Plane> ExpectedOf(Rule rule, const SampleLayout& layout, const std::vector<Plane>& source) {
  std::vector<Plane> out;
  for (size_t p = 0; p < source.size(); ++p)
    out.push_back(PlaneOf(ExpectedPlane(rule, p == 0 || layout.sub_sampling_h == 0, SamplesOf<Sample>(source[p]))));
  return out;
}

}  // namespace

std::vector<Plane> ExpectedPlanes(Rule rule, const SampleLayout& layout, const std::vector<Plane>& source) {
  // Float goes first, since its 4-byte samples would otherwise fall through to the 8-bit case.
  if (layout.is_float) return ExpectedOf<float>(rule, layout, source);
  if (layout.bytes_per_sample == 2) return ExpectedOf<uint16_t>(rule, layout, source);
  return ExpectedOf<uint8_t>(rule, layout, source);
}

void PaintRandomSamples(const SampleLayout& layout, uint32_t seed, std::vector<Plane>& planes) {
  // One generator runs through all planes in order, so a plane's samples depend on those before
  // it.
  std::mt19937 rng(seed);
  for (size_t p = 0; p < planes.size(); ++p) {
    Plane& plane = planes[p];
    if (layout.is_float) {
      std::uniform_real_distribution<float> unit(0.0f, 1.0f);
      Samples<float> s = SamplesOf<float>(plane);
      for (float& v : s.at) v = unit(rng) - (p == 0 ? 0.0f : 0.5f);
      plane = PlaneOf(s);
    } else if (layout.bytes_per_sample == 2) {
      const uint32_t top = (1u << layout.bits_per_sample) - 1;
      Samples<uint16_t> s = SamplesOf<uint16_t>(plane);
      // About one sample in eight is an extreme, 0 or top; at 10 bits top is 1023.
      for (uint16_t& v : s.at) v = uint16_t(rng() % 8 == 0 ? (rng() % 2 ? top : 0) : rng() % (top + 1));
      plane = PlaneOf(s);
    } else {
      for (uint8_t& v : plane.bytes) v = uint8_t(rng());
    }
  }
}

}  // namespace varkel::test
