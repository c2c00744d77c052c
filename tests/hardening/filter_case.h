// One filter request over arbitrary geometry and content, checked the way
// the filter fuzzer checks it, so that a case the fuzzer finds can join the
// regular tests unchanged.
//
// The source frames sit in allocations of their own with every byte outside
// a plane row poisoned for AddressSanitizer (exactly where the source pitch
// is a multiple of 8, to within the 8-byte shadow granule otherwise), and
// the last row of the last plane ends the allocation. Output frames come
// from the host's pool with guard bytes around every plane and row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARKEL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VARKEL_ASAN 1
#endif
#if defined(VARKEL_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include "host/varkel_host.h"
#include "runtime/borrowed_frame.h"
#include "runtime/environment.h"
#include "runtime/script_error.h"
#include "tests/test_host.h"

namespace varkel::test {

enum class FilterFunction : uint8_t { kReduceBy2, kSelectTopFields, kReduceBy2At60 };

struct FilterCase {
  FilterFunction function = FilterFunction::kReduceBy2;
  int field_order = 1;
  int width = 0, height = 0;
  unsigned pixel_type = CS_YV12;
  int source_padding = 0;        // bytes after each source row, before rounding
  bool source_pitch_aligned = false;  // source pitch rounded up to 8
  int output_extra_pitch = 0;
  int output_alignment = 64;
  uint8_t guard_value = 0xA5;
  int frame = 0;
  int num_frames = 1;            // 0: a clip of open-ended length
  std::vector<uint8_t> content;  // repeated over the source planes; empty: a counter
};

constexpr int kMaxCaseWidth = 768;
constexpr int kMaxCaseHeight = 260;
constexpr unsigned kCasePixelTypes[] = {CS_YV12, CS_I420, CS_YV16, CS_YV24, CS_Y8, CS_YUY2, CS_BGR32};
constexpr size_t kCaseHeaderBytes = 15;

// Bytes: function, field order, width (2), height (2), pixel type, source
// padding and alignment, output extra pitch, output alignment and guard,
// frame number (4), frame count; the rest is content.
inline FilterCase DecodeFilterCase(std::span<const uint8_t> bytes) {
  uint8_t h[kCaseHeaderBytes] = {};
  std::memcpy(h, bytes.data(), std::min(bytes.size(), kCaseHeaderBytes));
  FilterCase c;
  c.function = FilterFunction(h[0] % 3);
  c.field_order = int8_t(h[1]);
  c.width = (h[2] | h[3] << 8) % (kMaxCaseWidth + 1);
  c.height = (h[4] | h[5] << 8) % (kMaxCaseHeight + 1);
  c.pixel_type = kCasePixelTypes[h[6] % std::size(kCasePixelTypes)];
  c.source_padding = h[7] & 0x3F;
  c.source_pitch_aligned = (h[7] & 0x40) != 0;
  c.output_extra_pitch = h[8];
  c.output_alignment = 16 << (h[9] & 3);
  c.guard_value = uint8_t(h[9] | 0x0F);
  c.frame = int(uint32_t(h[10]) | uint32_t(h[11]) << 8 | uint32_t(h[12]) << 16 | uint32_t(h[13]) << 24);
  c.num_frames = h[14];
  if (bytes.size() > kCaseHeaderBytes) c.content.assign(bytes.begin() + kCaseHeaderBytes, bytes.end());
  return c;
}

inline std::vector<uint8_t> EncodeFilterCase(const FilterCase& c) {
  size_t type = 0;
  while (type < std::size(kCasePixelTypes) && kCasePixelTypes[type] != c.pixel_type) ++type;
  const uint32_t frame = uint32_t(c.frame);
  const uint8_t header[] = {
      uint8_t(c.function), uint8_t(int8_t(c.field_order)), uint8_t(c.width), uint8_t(c.width >> 8),
      uint8_t(c.height), uint8_t(c.height >> 8), uint8_t(type),
      uint8_t((c.source_padding & 0x3F) | (c.source_pitch_aligned ? 0x40 : 0)), uint8_t(c.output_extra_pitch),
      uint8_t((c.output_alignment == 16 ? 0 : c.output_alignment == 32 ? 1 : c.output_alignment == 64 ? 2 : 3) |
              (c.guard_value & 0xF0)),
      uint8_t(frame), uint8_t(frame >> 8), uint8_t(frame >> 16), uint8_t(frame >> 24), uint8_t(c.num_frames)};
  std::vector<uint8_t> bytes(std::begin(header), std::end(header));
  bytes.resize(sizeof header + c.content.size());
  std::copy(c.content.begin(), c.content.end(), bytes.begin() + sizeof header);
  return bytes;
}

// A child clip whose every frame is an allocation of its own, poisoned
// around its plane rows. It keeps the frames it made until they are
// released and asks for no frame from the host.
class ExactSourceClip : public Clip {
 public:
  ExactSourceClip(const VideoInfo& vi, const FilterCase& c) : vi_(vi), case_(c) {}
  ~ExactSourceClip() override {
    for (auto& f : frames_) {
      if (f->frame.RefCount() != 0) std::abort();  // a frame outlived its clip
      Free(*f);
    }
  }

  // The planes of frame n, as the references read them.
  test::Frame Content(int n) const {
    test::Frame f;
    const bool chroma = vi_.IsYV12();
    auto shape = [](Plane& p, int w, int h) { p = Plane{w, h, std::vector<uint8_t>(size_t(w) * h)}; };
    shape(f.y, vi_.width, vi_.height);
    if (chroma) shape(f.u, vi_.width >> 1, vi_.height >> 1), shape(f.v, vi_.width >> 1, vi_.height >> 1);
    size_t k = 0;
    for (Plane* p : {&f.y, &f.u, &f.v})
      for (auto& b : p->bytes) {
        const uint8_t base = case_.content.empty() ? uint8_t(k * 7) : case_.content[k % case_.content.size()];
        b = uint8_t(base + 29u * unsigned(n));
        ++k;
      }
    return f;
  }

  int Shown(int n) const { return vi_.num_frames > 0 ? std::clamp(n, 0, vi_.num_frames - 1) : n; }

  PVideoFrame Frame(int n, Environment&) override {
    std::erase_if(frames_, [](const std::unique_ptr<Held>& f) {
      if (f->frame.RefCount() != 0) return false;
      Free(*f);
      return true;
    });
    const test::Frame content = Content(Shown(n));
    const Plane* planes[] = {&content.y, &content.u, &content.v};
    PlaneLayout layout[3];
    int64_t offset = 64;
    int64_t end = 0;
    for (int i = 0; i < 3; ++i) {
      const Plane& p = *planes[i];
      if (p.width == 0 && p.height == 0) continue;
      int pitch = p.width + case_.source_padding;
      if (case_.source_pitch_aligned) pitch = (pitch + 7) / 8 * 8;
      layout[i] = PlaneLayout{int(offset), std::max(pitch, 1), p.width, p.height};
      end = offset + (p.height > 0 ? int64_t(layout[i].pitch) * (p.height - 1) + p.width : 0);
      offset = (end + 64 + 7) / 8 * 8;
    }
    const size_t size = size_t(std::max<int64_t>(end, 1));
    auto held = std::make_unique<Held>(static_cast<uint8_t*>(std::malloc(size)), int(size), layout);
    std::memset(held->data, 0x5A, size);
#if defined(VARKEL_ASAN)
    ASAN_POISON_MEMORY_REGION(held->data, size);
#endif
    for (int i = 0; i < 3; ++i) {
      const PlaneLayout& l = layout[i];
      for (int r = 0; r < l.height && l.row_size > 0; ++r) {
        uint8_t* row = held->data + l.offset + int64_t(r) * l.pitch;
#if defined(VARKEL_ASAN)
        ASAN_UNPOISON_MEMORY_REGION(row, size_t(l.row_size));
#endif
        std::memcpy(row, &planes[i]->bytes[size_t(r) * l.row_size], size_t(l.row_size));
      }
    }
    frames_.push_back(std::move(held));
    requests_.push_back(n);
    return PVideoFrame(&frames_.back()->frame);
  }
  bool Parity(int) override { return true; }
  const VideoInfo& info() const override { return vi_; }

  const std::vector<int>& requests() const { return requests_; }

 private:
  struct Held {
    Held(uint8_t* bytes, int size, const PlaneLayout* l)
        : data(bytes), size(size), buffer{bytes, size, 0, 1}, frame(FrameOver(&buffer, l[0], l[1], l[2])) {}
    uint8_t* data;
    int size;
    VideoFrameBuffer buffer;
    VideoFrame frame;
  };
  static void Free(Held& f) {
#if defined(VARKEL_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(f.data, size_t(f.size));
#endif
    std::free(f.data);
  }

  VideoInfo vi_;
  FilterCase case_;
  std::vector<std::unique_ptr<Held>> frames_;
  std::vector<int> requests_;
};

inline const char* FunctionName(FilterFunction f) {
  switch (f) {
    case FilterFunction::kReduceBy2: return "VarkelReduceBy2";
    case FilterFunction::kSelectTopFields: return "VarkelSelectTopFields";
    case FilterFunction::kReduceBy2At60: return "VarkelReduceBy2At60";
  }
  return "";
}

inline std::string Describe(const FilterCase& c) {
  std::ostringstream out;
  out << FunctionName(c.function);
  if (c.function == FilterFunction::kReduceBy2At60) out << "(" << c.field_order << ")";
  out << " over " << c.width << "x" << c.height << " type " << c.pixel_type << ", frame " << c.frame << " of "
      << c.num_frames << ", source padding " << c.source_padding << (c.source_pitch_aligned ? " aligned" : "")
      << ", output extra pitch " << c.output_extra_pitch << " align " << c.output_alignment;
  return out.str();
}

// Runs the case on every kernel variant this processor has. Returns the
// first fault found, or "" when the filter refused the clip as it must or
// served the frame the references make, with no byte outside a plane read
// or written and every handle given back.
// `install` registers the three functions in an environment.
inline std::string CheckFilterCase(const FilterCase& c, void (*install)(Environment&)) {
  const std::string what = Describe(c) + ": ";
  VideoInfo vi = ClipInfo(c.width, c.height, c.pixel_type, c.num_frames);
  const bool yv12 = vi.IsYV12();
  const bool accepted = yv12 && c.width % 4 == 0 && c.height % 4 == 0;

  FrameLayoutOptions layout = varkel_frame_options_defaults();
  layout.min_alignment = c.output_alignment;
  layout.extra_pitch = c.output_extra_pitch;
  layout.guard_bytes = 64;
  layout.guard_value = c.guard_value;
  Environment env(EnvironmentOptions{~0L, layout});
  install(env);

  auto* source = new ExactSourceClip(vi, c);
  ClipRef child(source);
  std::string scalar_error;
  Frame scalar_output;
  bool have_scalar = false;
  for (const Variant& variant : AvailableVariants()) {
    const std::string where = what + variant.name + ": ";
    env.set_cpu_mask(variant.cpu_mask);
    ClipRef filter;
    try {
      std::vector<Value> args{Value(child)};
      if (c.function == FilterFunction::kReduceBy2At60) args.push_back(Value(c.field_order));
      filter = env.Call(FunctionName(c.function), args);
    } catch (const ScriptError& e) {
      if (accepted) return where + "refused the clip: " + e.what();
      if (!have_scalar) scalar_error = e.what(), have_scalar = true;
      else if (scalar_error != e.what()) return where + "refused with \"" + e.what() + "\", scalar with \"" + scalar_error + "\"";
      if (child.use_count() != 1) return where + "a refused filter kept its child";
      continue;
    }
    if (!accepted) return where + "accepted a clip it must refuse";

    Frame out;
    try {
      out = ReadFrame(filter->Frame(c.frame, env));
    } catch (const std::exception& e) {
      return where + "GetFrame raised " + e.what();
    }
    if (!env.frames().GuardsIntact()) return where + "wrote outside an output plane";
    const int n = c.frame;
    const bool at60 = c.function == FilterFunction::kReduceBy2At60;
    const int wanted = at60 ? n / 2 : (c.num_frames > 0 ? std::clamp(n, 0, c.num_frames - 1) : n);
    if (source->requests().empty() || source->requests().back() != wanted)
      return where + "asked the child for frame " +
             (source->requests().empty() ? std::string("none") : std::to_string(source->requests().back())) +
             ", expected " + std::to_string(wanted);
    const Frame input = source->Content(source->Shown(wanted));
    const Frame expected = c.function == FilterFunction::kReduceBy2        ? ExpectedReduceBy2(input)
                           : c.function == FilterFunction::kSelectTopFields ? ExpectedSelectTopFields(input)
                                                                             : ExpectedReduceBy2At60(input, n % 2 == c.field_order);
    if (const std::string d = FirstDifference(expected, out); !d.empty()) return where + "differs from the reference at " + d;
    if (!have_scalar) scalar_output = out, have_scalar = true;
    else if (const std::string d = FirstDifference(scalar_output, out); !d.empty())
      return where + "differs from the scalar variant at " + d;
  }
  if (env.frames().LiveFrames() != 0 || env.frames().LiveBuffers() != 0)
    return what + std::to_string(env.frames().LiveFrames()) + " frames left after teardown";
  if (child.use_count() != 1) return what + "the child is still held after teardown";
  return "";
}

}  // namespace varkel::test
