// The three functions driven through the platform's published interface
// alone (tests/published_form.h; no header of ours), as a host built from
// the platform's tables meets them: sizes the functions take and refuse,
// source planes that start at any byte (a host's crop), pitches wider than
// the rows, the last row of a frame ending on an inaccessible page, any CPU
// flags a host may report, any field order and any frame number. Every
// frame made is compared byte for byte with the plain formulas, every
// refusal with the message the function owes, and no byte of an output
// frame outside its planes may change.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_seeds.h"
#include "tests/fenced_pages.h"
#include "tests/published_registration.h"

// The module's entry point, linked in, called with our environment as the
// platform lays one out.
extern "C" const char* AvisynthPluginInit2(published::Env* env);

namespace varkel::fuzz {
namespace {

using namespace published;
using test::FencedPages;

enum Function { kReduceBy2, kSelectTopFields, kReduceBy2At60 };
constexpr const char* kNames[] = {"VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"};

// Pixel types a host may describe a clip with, and whether they are the
// classic 4:2:0 the functions take (chroma placement bits do not matter).
struct PixelType {
  int value;
  bool yuv420;
};
constexpr PixelType kPixelTypes[] = {
    {kYV12, true},
    {int(0xA0000010u), true},              // I420
    {int(0xA0000008u | 2u << 20), true},   // YV12 with a chroma placement
    {int(0xA0000010u | 4u << 20), true},   // I420 with a chroma placement
    {kYV16, false},
    {int(0xA000030Bu), false},             // 4:4:4
    {int(0xA0000008u | 5u << 16), false},  // 4:2:0 of 10 bits
    {int(0xE0000000u), false},             // Y8
    {int(0x60000004u), false},             // YUY2
    {int(0x50000002u), false},             // BGR32
};

// Whether the host's CPU flags give the functions the byte operations
// their kernels need.
bool ByteOperations(int flags) {
#if defined(__aarch64__)
  return (flags & kArmNeon) != 0;
#else
  return (flags & kIntegerSse) != 0;
#endif
}

// The message a function refuses a clip with, in the order it checks, or
// "" when it takes the clip. The one place that knows the functions' rules.
std::string ExpectedRefusal(Function f, int width, int height, const PixelType& type, int flags) {
  const std::string name = kNames[f];
  if (width % 4 != 0 || height % 4 != 0) return "Sorry, " + name + " needs size multiples of 4x4";
  if (!type.yuv420)
    return f == kReduceBy2At60 ? name + ": Supports YV12 color formats only" : name + ": Supports YV12 color format only";
  if (!ByteOperations(flags))
    return f == kReduceBy2At60 ? name + ": Only SSEMMX CPU's currently supported" : name + " requires SSEMMX support";
  return "";
}

// The flags a host reports: anything, but no instruction set this processor
// lacks (a host reports its own processor's).
int HostFlags(uint32_t requested) {
#if defined(__x86_64__) || defined(__i386__)
  constexpr int kSse3 = 0x100, kSsse3 = 0x200, kSse41 = 0x400, kSse42 = 0x800, kAvx = 0x1000, kAvx2 = 0x2000;
  const struct {
    int flag;
    bool present;
  } levels[] = {{kSse2, __builtin_cpu_supports("sse2") != 0},   {kSse3, __builtin_cpu_supports("sse3") != 0},
                {kSsse3, __builtin_cpu_supports("ssse3") != 0}, {kSse41, __builtin_cpu_supports("sse4.1") != 0},
                {kSse42, __builtin_cpu_supports("sse4.2") != 0}, {kAvx, __builtin_cpu_supports("avx") != 0},
                {kAvx2, __builtin_cpu_supports("avx2") != 0}};
  int flags = int(requested);
  for (const auto& level : levels)
    if (!level.present) flags &= ~level.flag;
  return flags;
#else
  return int(requested);
#endif
}

// ---------------------------------------------------------------------------
// The case: what a host asks for, decoded from the fuzzer's bytes.

struct Case {
  Function function = kReduceBy2;
  int field_order = 1;
  int width = 0, height = 0;
  PixelType type = kPixelTypes[0];
  int flags = 0;
  int num_frames = 1;
  int frames[2] = {0, 1};  // the output frames asked for
  // Source layout: bytes after each row of luma and of chroma, where the
  // first plane starts past a page, whether the chroma planes come first,
  // and whether the last row ends where the memory does.
  int luma_padding = 0, chroma_padding = 0, start = 0;
  bool chroma_first = false, ends_on_page = true;
  // Output layout: bytes after each row, alignment of pitches and planes.
  int output_padding = 0, output_alignment = 16;
  uint32_t content_seed = 0;
};

constexpr size_t kHeaderBytes = 20;

Case Decode(std::span<const uint8_t> bytes) {
  uint8_t h[kHeaderBytes] = {};
  std::memcpy(h, bytes.data(), std::min(bytes.size(), kHeaderBytes));
  Case c;
  c.function = Function(h[0] % 3);
  // Mostly the two documented field orders, now and then any value.
  c.field_order = h[1] & 0x80 ? int(int8_t(h[1] << 1)) : h[1] & 1;
  c.width = (h[2] | h[3] << 8) % 801;
  c.height = (h[4] | h[5] << 8) % 301;
  c.type = kPixelTypes[h[6] % std::size(kPixelTypes)];
  c.flags = HostFlags(uint32_t(h[7]) | uint32_t(h[8]) << 8 | uint32_t(h[9]) << 16 | uint32_t(h[10]) << 24);
  c.num_frames = h[11] % 8;  // 0: a clip that reports no frames
  c.frames[0] = int(int8_t(h[12])) % 20;
  c.frames[1] = int(int8_t(h[13])) % 20;
  c.luma_padding = h[14] % 97;
  c.chroma_padding = h[15] % 67;
  c.start = h[16] % 64;
  c.chroma_first = (h[17] & 1) != 0;
  c.ends_on_page = (h[17] & 2) == 0;
  c.output_padding = h[18] % 80;
  c.output_alignment = 1 << (h[19] % 7);
  for (size_t i = kHeaderBytes; i < bytes.size(); ++i) c.content_seed = c.content_seed * 31 + bytes[i];
  return c;
}

std::string Encode(const Case& c, uint8_t field_order_byte, uint8_t type, uint32_t flags, uint8_t layout_bits) {
  const uint8_t h[kHeaderBytes] = {
      uint8_t(c.function), field_order_byte, uint8_t(c.width), uint8_t(c.width >> 8), uint8_t(c.height),
      uint8_t(c.height >> 8), type, uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16), uint8_t(flags >> 24),
      uint8_t(c.num_frames), uint8_t(c.frames[0]), uint8_t(c.frames[1]), uint8_t(c.luma_padding),
      uint8_t(c.chroma_padding), uint8_t(c.start), layout_bits, uint8_t(c.output_padding), 4};
  return std::string(reinterpret_cast<const char*>(h), sizeof h) + "seed";
}

uint8_t SourceByte(uint32_t seed, int n, int plane, int x, int y) {
  uint32_t v = seed ^ uint32_t(n) * 0x9E3779B1u ^ uint32_t(plane) * 0x85EBCA77u ^ uint32_t(x) * 0xC2B2AE3Du ^
               uint32_t(y) * 0x27D4EB2Fu;
  v ^= v >> 15;
  v *= 0x2C1B3C6Du;
  v ^= v >> 13;
  return uint8_t(v >> 24);
}

// ---------------------------------------------------------------------------
// The host.

// An output frame: guard bytes around each plane and after each row.
struct OutputFrame {
  std::vector<uint8_t> bytes;
  Buffer buffer;
  Frame frame;
  int row_sizes[3], heights[3];
};
constexpr uint8_t kGuard = 0xC3;
constexpr int kGuardBytes = 64;

struct Host : Registration {
  Case current;
  std::vector<std::unique_ptr<OutputFrame>> outputs;
  std::string unexpected;

  Frame* NewFrame(int width, int height, bool chroma) {
    const Case& c = current;
    auto round = [&](int64_t n) { return (n + c.output_alignment - 1) / c.output_alignment * c.output_alignment; };
    auto out = std::make_unique<OutputFrame>();
    const int w = std::max(width, 0), h = std::max(height, 0);
    const int pitch = int(round(w + c.output_padding)), pitch_uv = chroma ? int(round(w / 2 + c.output_padding)) : 0;
    const int64_t y_at = round(kGuardBytes), u_at = round(y_at + int64_t(pitch) * h + kGuardBytes);
    const int64_t v_at = round(u_at + int64_t(pitch_uv) * (h / 2) + kGuardBytes);
    out->bytes.assign(size_t(v_at + int64_t(pitch_uv) * (h / 2) + kGuardBytes), kGuard);
    out->buffer = Buffer{out->bytes.data(), int(out->bytes.size()), 0, 1};
    out->frame = Frame{0, &out->buffer, int(y_at), pitch, w, h, int(u_at), int(v_at), pitch_uv};
    out->row_sizes[0] = w, out->heights[0] = h;
    out->row_sizes[1] = out->row_sizes[2] = chroma ? w / 2 : 0;
    out->heights[1] = out->heights[2] = chroma ? h / 2 : 0;
    outputs.push_back(std::move(out));
    return &outputs.back()->frame;
  }
};

Host& HostOf(Env* env) { return published::HostOf<Host>(env); }
// Whether a pixel type has the two chroma planes of 4:2:0.
bool HasChromaPlanes(int pixel_type) {
  for (const PixelType& type : kPixelTypes)
    if (type.value == pixel_type) return type.yuv420;
  return false;
}

FrameHandle NewVideoFrame(Env* env, const Info& vi, int) {
  return FrameHandle(HostOf(env).NewFrame(vi.width, vi.height, HasChromaPlanes(vi.pixel_type)));
}
void Unexpected(Env* env, int slot) {
  HostOf(env).unexpected = "the module called environment slot " + std::to_string(slot);
}
const std::array<void*, kEnvSlots> kEnvTable =
    EnvTableOf<Unexpected>(RegistrationSlots<Host>(reinterpret_cast<void*>(&NewVideoFrame)));

// ---------------------------------------------------------------------------
// The child clip: each frame its own fenced memory, planes laid out as the
// case says, what lies beside the rows filled with bytes of no plane.

struct SourceFrame {
  std::unique_ptr<FencedPages> memory;
  Buffer buffer;
  Frame frame;
};

struct SourceClip {
  Clip base;
  Info vi;
  Host* host;
  std::vector<std::unique_ptr<SourceFrame>> frames;
  std::vector<int> requests;
};

SourceClip& SourceOf(Clip* clip) { return *reinterpret_cast<SourceClip*>(clip); }

// The frame a source of `num_frames` frames shows for request n.
int Shown(int n, int num_frames) { return num_frames > 0 ? std::clamp(n, 0, num_frames - 1) : std::max(n, 0); }

int SourceVersion(Clip*) { return 2; }
FrameHandle SourceGetFrame(Clip* clip, int n, Env*) {
  SourceClip& s = SourceOf(clip);
  const Case& c = s.host->current;
  s.requests.push_back(n);
  const int m = Shown(n, s.vi.num_frames);
  const bool chroma = c.type.yuv420;
  const int w = s.vi.width, h = s.vi.height, cw = chroma ? w / 2 : 0, ch = chroma ? h / 2 : 0;
  const int pitch = std::max(w + c.luma_padding, 1), pitch_uv = chroma ? std::max(cw + c.chroma_padding, 1) : 0;
  // Plane spans, the last row of each only as long as the row.
  auto span = [](int pitch, int row, int rows) { return rows > 0 ? int64_t(pitch) * (rows - 1) + row : 0; };
  const int64_t y_span = span(pitch, w, h), uv_span = span(pitch_uv, cw, ch);
  // Planes in the order the case says, 5 bytes of no plane between them.
  int64_t at = c.start, y_at = 0, u_at = 0, v_at = 0;
  auto place = [&](int64_t& plane_at, int64_t bytes) {
    plane_at = at;
    at += bytes + 5;
  };
  if (c.chroma_first) place(v_at, uv_span), place(u_at, uv_span), place(y_at, y_span);
  else place(y_at, y_span), place(v_at, uv_span), place(u_at, uv_span);
  const int64_t end = at - 5;
  const int64_t slack = c.ends_on_page ? 0 : 37;
  auto f = std::make_unique<SourceFrame>();
  f->memory = std::make_unique<FencedPages>(size_t(std::max<int64_t>(end + slack, 1)));
  if (!f->memory->ok()) Finding("cannot map a source frame");
  // The planes end `slack` bytes before the memory does.
  uint8_t* base = f->memory->end() - slack - end;
  std::memset(f->memory->begin(), 0x5A, size_t(f->memory->end() - f->memory->begin()));
  const int64_t offsets[3] = {y_at, u_at, v_at};
  const int pitches[3] = {pitch, pitch_uv, pitch_uv}, rows[3] = {w, cw, cw}, heights[3] = {h, ch, ch};
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < heights[p]; ++y)
      for (int x = 0; x < rows[p]; ++x)
        base[offsets[p] + int64_t(y) * pitches[p] + x] = SourceByte(c.content_seed, m, p, x, y);
  // The buffer as the host's crop would leave it: data where the memory
  // starts, planes at whatever offsets they have in it.
  const int64_t shift = base - f->memory->begin();
  f->buffer = Buffer{f->memory->begin(), int(f->memory->end() - f->memory->begin()), 0, 1};
  f->frame = Frame{0, &f->buffer, int(shift + y_at), pitch, w, h, int(shift + u_at), int(shift + v_at), pitch_uv};
  s.frames.push_back(std::move(f));
  return FrameHandle(&s.frames.back()->frame);
}
bool SourceParity(Clip*, int) { return true; }
void SourceAudio(Clip*, void*, int64_t, int64_t, Env*) {}
int SourceCacheHints(Clip*, int, int) { return 0; }
const Info* SourceInfo(Clip* clip) { return &SourceOf(clip).vi; }
void SourceDestroy(Clip*) { Finding("the module released the child's last reference"); }

void* const kSourceTable[] = {
    reinterpret_cast<void*>(&SourceVersion),    reinterpret_cast<void*>(&SourceGetFrame),
    reinterpret_cast<void*>(&SourceParity),     reinterpret_cast<void*>(&SourceAudio),
    reinterpret_cast<void*>(&SourceCacheHints), reinterpret_cast<void*>(&SourceInfo),
    reinterpret_cast<void*>(&SourceDestroy),    reinterpret_cast<void*>(&SourceDestroy),
};

// ---------------------------------------------------------------------------
// The functions' outputs, computed plainly.

uint8_t Avg(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) >> 1); }
uint8_t Blend31(uint8_t a, uint8_t b) {
  const uint8_t t = Avg(a, b);
  return Avg(a, t == 0 ? 0 : uint8_t(t - 1));
}
uint8_t Blend71(uint8_t a, uint8_t b) { return Avg(a, Blend31(a, b)); }

// Byte (x, y) of output plane `plane` made of source frame m.
uint8_t Expected(const Case& c, int n, int m, int plane, int x, int y, int out_height) {
  auto src = [&](int sx, int sy) { return SourceByte(c.content_seed, m, plane, sx, sy); };
  if (c.function == kReduceBy2At60) {
    const bool bottom = n % 2 == c.field_order;
    int near = 2 * y, far = 2 * y + 2;
    if (!bottom && y == out_height - 1) far = near;
    if (bottom) near = 2 * y + 1, far = y == 0 ? 1 : 2 * y - 1;
    return Blend31(src(2 * x, near), src(2 * x, far));
  }
  const int step = c.function == kReduceBy2 ? 2 : 1;
  const uint8_t row = src(step * x, 2 * y);
  if (plane == 0) return row;
  return Blend71(row, src(step * x, y == out_height - 1 ? 2 * y : 2 * y + 2));
}

std::string Where(const Case& c, int n) {
  char text[256];
  std::snprintf(text, sizeof text, "%s(%d) over %dx%d, type 0x%x, flags 0x%x, %d frames, frame %d", kNames[c.function],
                c.field_order, c.width, c.height, unsigned(c.type.value), unsigned(c.flags), c.num_frames, n);
  return text;
}

// The first fault in output frame n, or "".
std::string CheckFrame(const Case& c, const OutputFrame& out, const Info& vi, int n, int m) {
  const Frame& f = out.frame;
  const int widths[3] = {vi.width, vi.width / 2, vi.width / 2}, heights[3] = {vi.height, vi.height / 2, vi.height / 2};
  const int offsets[3] = {f.offset, f.offsetU, f.offsetV}, pitches[3] = {f.pitch, f.pitchUV, f.pitchUV};
  for (int p = 0; p < 3; ++p) {
    if (out.row_sizes[p] != widths[p] || out.heights[p] != heights[p])
      return "plane " + std::to_string(p) + " is " + std::to_string(out.row_sizes[p]) + "x" +
             std::to_string(out.heights[p]);
    for (int y = 0; y < heights[p]; ++y)
      for (int x = 0; x < widths[p]; ++x) {
        const uint8_t got = f.vfb->data[offsets[p] + int64_t(y) * pitches[p] + x];
        const uint8_t want = Expected(c, n, m, p, x, y, heights[p]);
        if (got != want)
          return "plane " + std::to_string(p) + " (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                 std::to_string(got) + ", the reference " + std::to_string(want);
      }
  }
  // Every byte outside the planes' rows is still the host's guard.
  std::vector<bool> inside(out.bytes.size());
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < heights[p]; ++y)
      std::fill_n(inside.begin() + offsets[p] + int64_t(y) * pitches[p], widths[p], true);
  for (size_t i = 0; i < out.bytes.size(); ++i)
    if (!inside[i] && out.bytes[i] != kGuard) return "byte " + std::to_string(i) + " outside the planes was written";
  return "";
}

struct Module {
  Host host;
  Env env{kEnvTable.data(), &host};
  Module() { AvisynthPluginInit2(&env); }
  const Registered& Registration(Function f) {
    for (const auto& r : host.functions)
      if (r.name == kNames[f]) return r;
    Finding(std::string(kNames[f]) + " is not registered");
  }
};

Module& TheModule() {
  static Module module;
  return module;
}

// A script call as the platform's Itanium hosts make it: the arguments as
// one array, each clip released once more after success.
Clip* Call(Module& module, const Case& c, Clip* child) {
  const auto& f = module.Registration(c.function);
  std::vector<Value> elements;
  elements.push_back(Value::OfClip(child));
  if (f.params == "ci") elements.push_back(Value::OfInt(c.field_order));
  Value array;
  array.type = 'a';
  array.array_size = short(elements.size());
  array.array = elements.data();
  Value result = f.apply(array, f.user_data, &module.env);
  for (Value& e : elements)
    if (e.type == 'c') Release(e.clip);
  if (result.type != 'c') Finding(Where(c, -1) + ": the function returned no clip");
  AddRef(result.clip);
  return result.clip;
}

void Run(const Case& c) {
  Module& module = TheModule();
  Host& host = module.host;
  host.current = c;
  host.cpu_flags = c.flags;
  host.outputs.clear();
  host.strings.clear();
  SourceClip source{{kSourceTable, 1}, Info{c.width, c.height, 30000, 1001, c.num_frames, c.type.value, 0, 0, 0, 0, 0},
                    &host, {}, {}};
  const std::string refusal = ExpectedRefusal(c.function, c.width, c.height, c.type, c.flags);
  Clip* filter = nullptr;
  try {
    filter = Call(module, c, &source.base);
  } catch (const AvisynthError& e) {
    if (refusal.empty()) Finding(Where(c, -1) + ": refused with \"" + e.msg + "\"");
    if (refusal != e.msg) Finding(Where(c, -1) + ": refused with \"" + e.msg + "\", not \"" + refusal + "\"");
    if (source.base.refcnt != 1) Finding(Where(c, -1) + ": a refused call kept its child");
    return;
  }
  if (!refusal.empty()) Finding(Where(c, -1) + ": took the clip instead of refusing it with \"" + refusal + "\"");
  const Info vi = *Slot<const Info* (*)(Clip*)>(filter, kGetVideoInfo)(filter);
  const bool at60 = c.function == kReduceBy2At60;
  if (vi.width != (c.function == kSelectTopFields ? c.width : c.width / 2) || vi.height != c.height / 2 ||
      vi.num_frames != (at60 ? 2 * c.num_frames : c.num_frames))
    Finding(Where(c, -1) + ": described as " + std::to_string(vi.width) + "x" + std::to_string(vi.height) + ", " +
            std::to_string(vi.num_frames) + " frames");
  for (const int n : c.frames) {
    host.outputs.clear();
    const size_t asked = source.requests.size();
    FrameHandle frame = Slot<FrameHandle (*)(Clip*, int, Env*)>(filter, kGetFrame)(filter, n, &module.env);
    if (!host.unexpected.empty()) Finding(Where(c, n) + ": " + host.unexpected);
    // The child frame the function owes: the source frame of the field, or
    // the frame itself clamped into the clip.
    const int request = at60 ? n / 2 : (c.num_frames > 0 ? std::clamp(n, 0, c.num_frames - 1) : n);
    if (source.requests.size() != asked + 1 || source.requests.back() != request)
      Finding(Where(c, n) + ": asked the child for " + std::to_string(source.requests.size() - asked) +
              " frames, the last " + (source.requests.empty() ? "none" : std::to_string(source.requests.back())) +
              ", not frame " + std::to_string(request));
    if (host.outputs.size() != 1 || frame.p != &host.outputs.back()->frame)
      Finding(Where(c, n) + ": did not return the one frame it asked the host for");
    if (const std::string fault = CheckFrame(c, *host.outputs.back(), vi, n, Shown(request, c.num_frames));
        !fault.empty())
      Finding(Where(c, n) + ": " + fault);
  }
  Release(filter);
  if (source.base.refcnt != 1) Finding(Where(c, -1) + ": the filter's end left its child held");
  for (const auto& f : source.frames)
    if (f->frame.refcount != 0) Finding(Where(c, -1) + ": a source frame is still held after the filter's end");
  for (const auto& out : host.outputs)
    if (out->frame.refcount != 0) Finding(Where(c, -1) + ": an output frame is still held after the filter's end");
}

}  // namespace
}  // namespace varkel::fuzz

using namespace varkel::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::string> seeds;
  auto add = [&](Function f, int w, int h, uint8_t order, uint8_t type, uint32_t flags, int frames, int n0, int n1,
                 int luma_padding, int chroma_padding, int start, uint8_t layout_bits, int output_padding) {
    Case c;
    c.function = f, c.width = w, c.height = h, c.num_frames = frames, c.frames[0] = n0, c.frames[1] = n1;
    c.luma_padding = luma_padding, c.chroma_padding = chroma_padding, c.start = start;
    c.output_padding = output_padding;
    seeds.push_back(Encode(c, order, type, flags, layout_bits));
  };
#if defined(__aarch64__)
  constexpr uint32_t kAll = 0x01, kNarrow = 0x01, kNone = 0x08;
#else
  constexpr uint32_t kAll = 0x3FFF, kNarrow = 0x08, kNone = 0x20 | 0x200;
#endif
  add(kReduceBy2, 720, 240, 1, 0, kAll, 3, 0, 2, 0, 0, 0, 0, 0);
  add(kReduceBy2, 132, 12, 1, 1, kNarrow, 2, 1, -1, 5, 3, 3, 1, 7);
  add(kSelectTopFields, 68, 8, 1, 2, kAll, 1, 0, 5, 17, 9, 33, 2, 0);
  add(kSelectTopFields, 36, 4, 1, 0, 0x28, 0, 4, 0, 0, 0, 1, 0, 33);
  add(kReduceBy2At60, 64, 32, 1, 0, kAll, 2, 0, 3, 0, 0, 0, 0, 0);
  add(kReduceBy2At60, 132, 12, 0, 3, kNarrow, 3, 5, 2, 1, 1, 63, 1, 1);
  add(kReduceBy2At60, 8, 4, 0x85, 0, kAll, 1, 1, 0, 0, 0, 0, 0, 0);  // a field order of neither 0 nor 1
  add(kReduceBy2At60, 0, 0, 1, 0, kAll, 1, 0, 1, 0, 0, 0, 0, 0);
  // Refusals: size, format, processor.
  add(kReduceBy2, 722, 480, 1, 0, kAll, 1, 0, 0, 0, 0, 0, 0, 0);
  add(kReduceBy2At60, 720, 482, 1, 0, kAll, 1, 0, 0, 0, 0, 0, 0, 0);
  add(kSelectTopFields, 720, 480, 1, 4, kAll, 1, 0, 0, 0, 0, 0, 0, 0);
  add(kReduceBy2At60, 64, 32, 1, 8, kNone, 1, 0, 0, 0, 0, 0, 0, 0);
  add(kReduceBy2, 64, 32, 1, 0, kNone, 1, 0, 0, 0, 0, 0, 0, 0);
  WriteSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run(Decode(std::span(data, size)));
  return 0;
}
