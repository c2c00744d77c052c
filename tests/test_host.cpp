/*
 * Makes source clips with repeatable content, calls the plugin's functions on them through an
 * environment, and computes with plain per-sample loops the frames those functions must give.
 * ReadFrame and WriteFrame convert between frames whose rows are a pitch apart and tightly packed
 * planes, so comparisons see picture bytes only. Random content depends on just the seed, the
 * frame number and the clip's geometry, so a source frame can be rebuilt instead of stored. The
 * Expected functions decide here which rows and columns meet and what happens at the edges, and
 * leave the arithmetic to Blend71 and Blend31.
 */
#include "tests/test_host.h"

#include <cstring>
#include <random>

#include "abi/cpu_flags.h"
#include "kernels/primitives.h"
#include "kernels/row_kernels.h"
#include "platform/processor.h"
#include "plugin/cpu_flags.h"

namespace varkel::test {

namespace {

Plane ReadPlane(const VideoFrame& frame, int plane) {
  Plane p;
  p.width = frame.GetRowSize(plane);
  p.height = frame.GetHeight(plane);
  p.bytes.resize(size_t(p.width) * p.height);
  // Rows are copied one at a time because the pitch may exceed the row size. A plane of zero width
  // is skipped, so its read pointer is never used.
  for (int y = 0; y < p.height && p.width > 0; ++y)
    std::memcpy(p.bytes.data() + size_t(y) * p.width, frame.GetReadPtr(plane) + ptrdiff_t(y) * frame.GetPitch(plane),
                size_t(p.width));
  return p;
}

// Copies only the area both sides have, so a size mismatch cannot write outside the frame. An
// empty source plane leaves the destination as it was, which is how clips without chroma pass
// through WriteFrame.
void WritePlane(const Plane& p, VideoFrame& frame, int plane) {
  uint8_t* dst = frame.GetWritePtr(plane);
  for (int y = 0; y < p.height && y < frame.GetHeight(plane) && p.width > 0; ++y)
    std::memcpy(dst + ptrdiff_t(y) * frame.GetPitch(plane), p.bytes.data() + size_t(y) * p.width,
                size_t(std::min(p.width, frame.GetRowSize(plane))));
}

Plane MakePlane(int width, int height) { return Plane{width, height, std::vector<uint8_t>(size_t(width) * height)}; }

// The even samples of source row `row`, blended with those of `partner`.
template <class Blend>
void BlendRow(const Plane& src, int row, int partner, Plane& out, int out_row, Blend blend) {
  // Takes source columns 0, 2, 4 and so on, so `src` needs at least 2 * out.width - 1 columns. The
  // row's own sample is the first argument of `blend` and the partner's the second; the order
  // matters if the weights differ.
  for (int i = 0; i < out.width; ++i) out.at(i, out_row) = blend(src.at(2 * i, row), src.at(2 * i, partner));
}

// Pairs each even row with the next even one. Eight source rows give the pairs (0,2), (2,4), (4,6)
// and (6,6): the last has nothing below it in its field and is blended with itself.
Plane ReducePlane71(const Plane& src, int width, int height) {
  Plane out = MakePlane(width, height);
  for (int k = 0; k < height; ++k) BlendRow(src, 2 * k, k == height - 1 ? 2 * k : 2 * k + 2, out, k, Blend71);
  return out;
}

// Each output uses rows of one field only. From eight source rows the top field looks down, (0,2),
// (2,4), (4,6), (6,6), and the bottom field looks up, (1,1), (3,1), (5,3), (7,5), so the edge case
// is the last row for one and the first for the other.
Plane ReducePlaneAt60(const Plane& src, bool bottom) {
  Plane out = MakePlane(src.width / 2, src.height / 2);
  const int h = out.height;
  for (int k = 0; k < h; ++k) {
    if (!bottom && k == h - 1) BlendRow(src, 2 * k, 2 * k, out, k, Blend31);
    else if (!bottom) BlendRow(src, 2 * k, 2 * k + 2, out, k, Blend31);
    else if (k == 0) BlendRow(src, 1, 1, out, k, Blend31);
    else BlendRow(src, 2 * k + 1, 2 * k - 1, out, k, Blend31);
  }
  return out;
}

}  // namespace

Frame ReadFrame(const PVideoFrame& frame) {
  return Frame{ReadPlane(*frame.get(), PLANAR_Y), ReadPlane(*frame.get(), PLANAR_U), ReadPlane(*frame.get(), PLANAR_V)};
}

void WriteFrame(const Frame& source, VideoFrame& frame) {
  WritePlane(source.y, frame, PLANAR_Y);
  WritePlane(source.u, frame, PLANAR_U);
  WritePlane(source.v, frame, PLANAR_V);
}

std::string FirstDifference(const Frame& expected, const Frame& actual) {
  const std::pair<const char*, std::pair<const Plane*, const Plane*>> planes[] = {
      {"Y", {&expected.y, &actual.y}}, {"U", {&expected.u, &actual.u}}, {"V", {&expected.v, &actual.v}}};
  for (const auto& [name, pair] : planes) {
    const Plane& e = *pair.first;
    const Plane& a = *pair.second;
    // Sizes are compared before samples because the loops below index both planes by the expected
    // one's dimensions.
    if (e.width != a.width || e.height != a.height)
      return std::string("plane ") + name + " is " + std::to_string(a.width) + "x" + std::to_string(a.height) +
             ", expected " + std::to_string(e.width) + "x" + std::to_string(e.height);
    for (int y = 0; y < e.height; ++y)
      for (int x = 0; x < e.width; ++x)
        if (e.at(x, y) != a.at(x, y))
          return std::string("plane ") + name + " (" + std::to_string(x) + ", " + std::to_string(y) +
                 "): expected " + std::to_string(e.at(x, y)) + ", got " + std::to_string(a.at(x, y));
  }
  return "";
}

VideoInfo ClipInfo(int width, int height, unsigned pixel_type, int frames) {
  VideoInfo vi;
  vi.width = width;
  vi.height = height;
  vi.pixel_type = int(pixel_type);
  vi.num_frames = frames;
  vi.fps_numerator = 30000;
  vi.fps_denominator = 1001;
  vi.audio_samples_per_second = 48000;
  vi.sample_type = 2;
  vi.nchannels = 2;
  // One frame lasts 48000 * 1001 / 30000 = 1601.6 samples; the count uses 1601 whole ones, 16010
  // for ten frames.
  vi.num_audio_samples = int64_t(frames) * 1601;
  vi.image_type = IT_TFF;
  return vi;
}

Frame RandomFrame(const VideoInfo& vi, uint32_t seed, int n) {
  // Within one seed frames differ by n, but frame 7919 of seed 1 starts the generator just as
  // frame 0 of seed 2 does. The planes draw from this one generator in turn, so filling them in
  // another order would change the content.
  std::mt19937 random(seed * 7919u + uint32_t(n));
  auto fill = [&](int w, int h) {
    Plane p = MakePlane(w, h);
    for (auto& b : p.bytes) b = uint8_t(random());
    return p;
  };
  const bool chroma = vi.IsYV12();
  Frame f;
  f.y = fill(vi.width, vi.height);
  f.u = chroma ? fill(vi.width >> 1, vi.height >> 1) : Plane{};
  f.v = chroma ? fill(vi.width >> 1, vi.height >> 1) : Plane{};
  return f;
}

std::shared_ptr<RecordingClip> NewClip(const VideoInfo& vi, std::function<void(int n, Frame& frame)> paint) {
  // The clip calls this after NewClip has returned, so `vi` and `paint` are captured by value. An
  // empty `paint` leaves the random frame of seed 1.
  return std::make_shared<RecordingClip>(vi, [vi, paint](int n, VideoFrame& frame) {
    Frame f = RandomFrame(vi, 1, n);
    if (paint) paint(n, f);
    WriteFrame(f, frame);
  });
}

std::shared_ptr<RecordingClip> NewRandomClip(const VideoInfo& vi, uint32_t seed) {
  return std::make_shared<RecordingClip>(vi, [vi, seed](int n, VideoFrame& frame) { WriteFrame(RandomFrame(vi, seed, n), frame); });
}

PluginHost::PluginHost(long cpu_mask, FrameLayoutOptions frames)
    : env(EnvironmentOptions{cpu_mask, frames}), description(env.LoadPlugin(VARKEL_PLUGIN_PATH)) {}

ClipRef PluginHost::Apply(const std::string& function, const ClipRef& clip) {
  const Value args[] = {clip};
  return env.Call(function, args);
}

ClipRef PluginHost::Apply(const std::string& function, const ClipRef& clip, int argument) {
  const Value args[] = {clip, argument};
  const std::optional<ScriptFunction> f = env.functions().Find(function);
  // An unknown function keeps both arguments, and env.Call deals with the name.
  const size_t count = f && f->parameters.size() == 1 ? 1 : 2;
  return env.Call(function, std::span(args, count));
}

std::vector<Variant> AvailableVariants() {
  // A variant is listed only when all bits of its mask were detected. A processor with integer SSE
  // and SSE2 but no AVX2 yields the first two masks.
  const long detected = HostCpuFlagsOf(platform::DetectIsas());
  std::vector<Variant> variants;
  // Integer SSE alone gives the narrowest variant a filter runs with.
  for (long mask : {long(CPUF_INTEGER_SSE), long(CPUF_INTEGER_SSE | CPUF_SSE2),
                    long(CPUF_INTEGER_SSE | CPUF_SSE2 | CPUF_AVX2), long(CPUF_ARM_NEON)})
    if ((detected & mask) == mask) variants.push_back({SelectRowKernels(IsasOfHostFlags(mask)).name, mask});
  return variants;
}

Frame ExpectedReduceBy2(const Frame& s) {
  Frame out;
  out.y = MakePlane(s.y.width / 2, s.y.height / 2);
  // Luma is picked, not blended: output (1, 1) is source (2, 2). Only chroma goes through Blend71.
  for (int k = 0; k < out.y.height; ++k)
    for (int i = 0; i < out.y.width; ++i) out.y.at(i, k) = s.y.at(2 * i, 2 * k);
  out.u = ReducePlane71(s.u, s.u.width / 2, s.u.height / 2);
  out.v = ReducePlane71(s.v, s.v.width / 2, s.v.height / 2);
  return out;
}

Frame ExpectedSelectTopFields(const Frame& s) {
  Frame out;
  out.y = MakePlane(s.y.width, s.y.height / 2);
  for (int k = 0; k < out.y.height; ++k)
    for (int i = 0; i < out.y.width; ++i) out.y.at(i, k) = s.y.at(i, 2 * k);
  for (auto [src, dst] : {std::pair{&s.u, &out.u}, std::pair{&s.v, &out.v}}) {
    *dst = MakePlane(src->width, src->height / 2);
    const int h = dst->height;
    // Unlike ReducePlane71 this keeps every column, so it cannot share BlendRow. The last row is
    // again blended with itself.
    for (int k = 0; k < h; ++k)
      for (int i = 0; i < dst->width; ++i)
        dst->at(i, k) = Blend71(src->at(i, 2 * k), src->at(i, k == h - 1 ? 2 * k : 2 * k + 2));
  }
  return out;
}

Frame ExpectedReduceBy2At60(const Frame& s, bool bottom_field) {
  return Frame{ReducePlaneAt60(s.y, bottom_field), ReducePlaneAt60(s.u, bottom_field),
               ReducePlaneAt60(s.v, bottom_field)};
}

}  // namespace varkel::test
