// Plain references of the three functions on every planar format they
// take, written from the functions' rules rather than from the frame
// procedures: each plane keeps every second sample (ReduceBy2, the fields
// of ReduceBy2At60) or all of them (SelectTopFields); a plane whose rows
// pair with luma rows takes the luma rule, one with half the luma rows the
// 7:1 blend with the next row of its field, and each field of
// ReduceBy2At60 the 3:1 blend on every plane's own rows. Integer samples of
// every depth take the 8-bit chains on their own width, floats the exact
// weights. Planes are bytes, rows without padding, whatever the sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/test_host.h"

namespace varkel::test {

// What the references need of a format.
struct SampleLayout {
  bool is_float;
  int bits_per_sample;   // 8 to 16, or 32 for float
  int bytes_per_sample;  // 1, 2 or 4
  int sub_sampling_h;    // log2 of the chroma planes' rows per luma row
};

// Samples of one plane, read and written by position.
template <class Sample>
struct Samples {
  int width, height;
  std::vector<Sample> at;
  Sample& operator()(int x, int y) { return at[size_t(y) * size_t(width) + size_t(x)]; }
  Sample operator()(int x, int y) const { return at[size_t(y) * size_t(width) + size_t(x)]; }
};

template <class Sample>
Samples<Sample> SamplesOf(const Plane& plane) {
  Samples<Sample> s{plane.width / int(sizeof(Sample)), plane.height, {}};
  s.at.resize(plane.bytes.size() / sizeof(Sample));
  std::memcpy(s.at.data(), plane.bytes.data(), plane.bytes.size());
  return s;
}

template <class Sample>
Plane PlaneOf(const Samples<Sample>& s) {
  Plane plane{s.width * int(sizeof(Sample)), s.height, std::vector<uint8_t>(s.at.size() * sizeof(Sample))};
  std::memcpy(plane.bytes.data(), s.at.data(), plane.bytes.size());
  return plane;
}

enum class Rule { kReduceBy2, kSelectTopFields, kTopField, kBottomField };

// The output planes of one function (or one field of ReduceBy2At60) of a
// source frame's planes, Y first.
std::vector<Plane> ExpectedPlanes(Rule rule, const SampleLayout& layout, const std::vector<Plane>& source);

// Random samples of the layout's range into planes of the right size: any
// value of its depth, its extremes often; floats in [0, 1] for luma and
// [-0.5, 0.5] for chroma.
void PaintRandomSamples(const SampleLayout& layout, uint32_t seed, std::vector<Plane>& planes);

}  // namespace varkel::test
