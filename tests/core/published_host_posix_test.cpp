// The module driven by a host written from the platform's published binary
// form alone, for the Itanium C++ ABI (Linux, macOS; x86-64 and AArch64).
// Nothing here includes our interface header: the environment is a table of
// functions in the platform's slot order (the destructor taking two
// entries), clips and frames are plain structs with the platform's members.
// If the header and our own host ever agree with each other and not with
// the platform, this is the test that fails.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/published_registration.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <latch>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace published {
namespace {

// The host: its environment, the frames it made and the text it keeps.
// Frames are made on every thread that asks, as in a multithreaded host;
// the allocation list and the slot trap's record are the host's to guard.
struct Host : Registration {
  struct Allocation {
    std::vector<uint8_t> bytes;
    Buffer buffer;
    Frame frame;
  };
  std::mutex lock;
  std::vector<std::unique_ptr<Allocation>> frames;
  std::vector<std::string> unexpected;

  Frame* NewFrame(int width, int height, bool chroma) {
    // Successor hosts align rows and pitches to 64 whatever is asked.
    auto align = [](int n) { return (n + 63) / 64 * 64; };
    auto a = std::make_unique<Allocation>();
    const int pitch = align(width + 8), pitch_uv = chroma ? align(width / 2 + 8) : 0;
    const int y_size = pitch * height, uv_size = pitch_uv * (height / 2);
    a->bytes.assign(size_t(64 + y_size + 2 * uv_size + 64), 0xEE);
    a->buffer = Buffer{a->bytes.data(), int(a->bytes.size()), 0, 1};
    a->frame = Frame{0, &a->buffer, 64, pitch, width, height, 64 + y_size, 64 + y_size + uv_size, pitch_uv};
    Frame* frame = &a->frame;
    std::lock_guard<std::mutex> hold(lock);
    frames.push_back(std::move(a));
    return frame;
  }

  // Frames someone still refers to.
  size_t LiveFrames() {
    std::lock_guard<std::mutex> hold(lock);
    size_t live = 0;
    for (const auto& a : frames) live += CountOf(a->frame.refcount) != 0;
    return live;
  }

  // Drops the frames whose counts are all back to none, so that long runs
  // keep only what is still held (and what a test will report).
  void ForgetReleasedFrames() {
    std::lock_guard<std::mutex> hold(lock);
    std::erase_if(frames, [](const auto& a) {
      return CountOf(a->frame.refcount) == 0 && CountOf(a->buffer.refcount) == 0;
    });
  }

  void RecordUnexpected(std::string what) {
    std::lock_guard<std::mutex> hold(lock);
    unexpected.push_back(std::move(what));
  }
};

Host& HostOf(Env* env) { return published::HostOf<Host>(env); }

// The slots a version-2 module may call, and a trap for the others.
FrameHandle NewVideoFrame(Env* env, const Info& vi, int align) {
  EXPECT_EQ(align, 16) << "the module asks for the classic alignment";
  return FrameHandle(HostOf(env).NewFrame(vi.width, vi.height, vi.pixel_type == kYV12));
}
void Unexpected(Env* env, int slot) { HostOf(env).RecordUnexpected("environment slot " + std::to_string(slot)); }
const std::array<void*, kEnvSlots> kEnvTable =
    EnvTableOf<Unexpected>(RegistrationSlots<Host>(reinterpret_cast<void*>(&NewVideoFrame)));

// The child clip: deterministic random planes, recognisable parity and
// audio, and a count the test reads.
struct SourceClip {
  Clip base;
  Info vi;
  Host* host;
  int last_parity_request = -1;
};

SourceClip& SourceOf(Clip* clip) { return *reinterpret_cast<SourceClip*>(clip); }

uint8_t SourceByte(int n, int plane, int x, int y) {
  uint32_t h = uint32_t(n) * 0x9E3779B1u ^ uint32_t(plane) * 0x85EBCA77u ^ uint32_t(x) * 0xC2B2AE3Du ^
               uint32_t(y) * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return uint8_t(h >> 24);
}

// A plane of a frame as the module's inline accessors read it.
struct PlaneGeometry {
  int width, height, pitch, offset;
};

PlaneGeometry GeometryOf(const Frame& frame, int plane) {
  if (plane == 0) return {frame.row_size, frame.height, frame.pitch, frame.offset};
  const bool has_chroma = frame.pitchUV != 0;
  return {has_chroma ? frame.row_size >> 1 : 0, has_chroma ? frame.height >> 1 : 0, frame.pitchUV,
          plane == 1 ? frame.offsetU : frame.offsetV};
}

// Frame n of the source clip.
Frame* NewSourceFrame(const SourceClip& s, int n) {
  Frame* f = s.host->NewFrame(s.vi.width, s.vi.height, true);
  for (int plane = 0; plane < 3; ++plane) {
    const PlaneGeometry g = GeometryOf(*f, plane);
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x) f->vfb->data[g.offset + y * g.pitch + x] = SourceByte(n, plane, x, y);
  }
  return f;
}

int SourceVersion(Clip*) { return 2; }
FrameHandle SourceFrame(Clip* clip, int n, Env*) { return FrameHandle(NewSourceFrame(SourceOf(clip), n)); }
bool SourceParity(Clip* clip, int n) {
  SourceOf(clip).last_parity_request = n;
  return n % 3 == 0;
}
void SourceAudio(Clip*, void* buf, int64_t start, int64_t count, Env*) {
  for (int64_t i = 0; i < count; ++i) static_cast<uint8_t*>(buf)[i] = uint8_t((start + i) * 7 + 3);
}
int SourceCacheHints(Clip*, int, int) { return 0; }
const Info* SourceInfo(Clip* clip) { return &SourceOf(clip).vi; }
void SourceDestroy(Clip*) { ADD_FAILURE() << "the module released the child's last reference"; }

void* const kSourceTable[] = {
    reinterpret_cast<void*>(&SourceVersion),    reinterpret_cast<void*>(&SourceFrame),
    reinterpret_cast<void*>(&SourceParity),     reinterpret_cast<void*>(&SourceAudio),
    reinterpret_cast<void*>(&SourceCacheHints), reinterpret_cast<void*>(&SourceInfo),
    reinterpret_cast<void*>(&SourceDestroy),    reinterpret_cast<void*>(&SourceDestroy),
};

// The child as a multithreaded host's frame cache serves it: each source
// frame made once, on its first request, and the very same Frame handed to
// every thread that asks. The cache holds one reference to each frame it
// made until it is emptied.
struct CachingClip {
  SourceClip source;
  std::mutex lock;
  std::vector<Frame*> made;

  explicit CachingClip(const SourceClip& s);
  void Empty() {
    for (Frame*& f : made)
      if (f) Release(std::exchange(f, nullptr));
  }
};

CachingClip& CacheOf(Clip* clip) { return *reinterpret_cast<CachingClip*>(clip); }

FrameHandle CachedFrame(Clip* clip, int n, Env*) {
  CachingClip& cache = CacheOf(clip);
  if (n < 0 || n >= int(cache.made.size())) {
    ADD_FAILURE() << "the child was asked for frame " << n;
    n = n < 0 ? 0 : int(cache.made.size()) - 1;
  }
  Frame* frame;
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    Frame*& slot = cache.made[size_t(n)];
    if (!slot) AddRef(slot = NewSourceFrame(cache.source, n));
    frame = slot;
  }
  // The reference the caller gets is counted outside the lock, as the
  // module's own counting of the same frame is.
  return FrameHandle(frame);
}

void* const kCachingTable[] = {
    reinterpret_cast<void*>(&SourceVersion),    reinterpret_cast<void*>(&CachedFrame),
    reinterpret_cast<void*>(&SourceParity),     reinterpret_cast<void*>(&SourceAudio),
    reinterpret_cast<void*>(&SourceCacheHints), reinterpret_cast<void*>(&SourceInfo),
    reinterpret_cast<void*>(&SourceDestroy),    reinterpret_cast<void*>(&SourceDestroy),
};

CachingClip::CachingClip(const SourceClip& s) : source(s), made(size_t(s.vi.num_frames), nullptr) {
  source.base.vtable = kCachingTable;
}

FrameHandle FrameOf(Clip* clip, int n, Env* env) {
  return Slot<FrameHandle (*)(Clip*, int, Env*)>(clip, kGetFrame)(clip, n, env);
}
const Info& InfoOf(Clip* clip) { return *Slot<const Info* (*)(Clip*)>(clip, kGetVideoInfo)(clip); }

// ---------------------------------------------------------------------------
// The functions' outputs, computed plainly.

uint8_t Avg(uint8_t a, uint8_t b) { return uint8_t((a + b + 1) >> 1); }
uint8_t Blend31(uint8_t a, uint8_t b) {
  const uint8_t t = Avg(a, b);
  return Avg(a, t == 0 ? 0 : uint8_t(t - 1));
}
uint8_t Blend71(uint8_t a, uint8_t b) { return Avg(a, Blend31(a, b)); }

struct Plane {
  int width, height;
  std::vector<uint8_t> bytes;
  uint8_t& at(int x, int y) { return bytes[size_t(y) * width + x]; }
};

Plane NewPlane(int w, int h) { return Plane{w, h, std::vector<uint8_t>(size_t(w) * h)}; }

// Output plane `plane` (0 Y, 1 U, 2 V) of each function for source frame m.
Plane Expected(const std::string& function, int field_order, int n, int plane, const Info& source) {
  const int sw = plane ? source.width / 2 : source.width, sh = plane ? source.height / 2 : source.height;
  if (function == "VarkelReduceBy2At60") {
    const int m = n / 2;
    const bool bottom = n % 2 == field_order;
    Plane out = NewPlane(sw / 2, sh / 2);
    for (int k = 0; k < out.height; ++k)
      for (int i = 0; i < out.width; ++i) {
        const int h = out.height;
        int near = 2 * k, far = 2 * k + 2;
        if (!bottom && k == h - 1) far = near;
        if (bottom) near = 2 * k + 1, far = k == 0 ? 1 : 2 * k - 1;
        out.at(i, k) = Blend31(SourceByte(m, plane, 2 * i, near), SourceByte(m, plane, 2 * i, far));
      }
    return out;
  }
  const bool reduce = function == "VarkelReduceBy2";
  const int step = reduce ? 2 : 1;
  Plane out = NewPlane(sw / step, sh / 2);
  for (int k = 0; k < out.height; ++k)
    for (int i = 0; i < out.width; ++i) {
      const uint8_t row = SourceByte(n, plane, step * i, 2 * k);
      const uint8_t next = SourceByte(n, plane, step * i, k == out.height - 1 ? 2 * k : 2 * k + 2);
      out.at(i, k) = plane == 0 ? row : Blend71(row, next);
    }
  return out;
}

std::string FirstDifference(const Frame& frame, const std::string& function, int field_order, int n, const Info& source) {
  for (int plane = 0; plane < 3; ++plane) {
    Plane expected = Expected(function, field_order, n, plane, source);
    const PlaneGeometry g = GeometryOf(frame, plane);
    if (g.width != expected.width || g.height != expected.height)
      return "plane " + std::to_string(plane) + " is " + std::to_string(g.width) + "x" + std::to_string(g.height);
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x)
        if (frame.vfb->data[g.offset + y * g.pitch + x] != expected.at(x, y))
          return "plane " + std::to_string(plane) + " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
  }
  return "";
}

// The visible bytes of a frame's planes, Y, U and V, row after row.
std::vector<uint8_t> PlaneBytes(const Frame& frame) {
  std::vector<uint8_t> bytes;
  for (int plane = 0; plane < 3; ++plane) {
    const PlaneGeometry g = GeometryOf(frame, plane);
    for (int y = 0; y < g.height; ++y) {
      const uint8_t* row = frame.vfb->data + g.offset + ptrdiff_t(y) * g.pitch;
      bytes.insert(bytes.end(), row, row + g.width);
    }
  }
  return bytes;
}

// A script call as the platform's Itanium hosts make it: the arguments as
// one array value, every clip in it released once more after success. The
// caller gets one reference to the new clip.
Clip* CallFunction(const Registered& f, Env* env, Clip* child, int argument) {
  std::vector<Value> elements;
  elements.push_back(Value::OfClip(child));
  if (f.params == "ci") elements.push_back(Value::OfInt(argument));
  Value array;
  array.type = 'a';
  array.array_size = short(elements.size());
  array.array = elements.data();
  Value result = f.apply(array, f.user_data, env);
  for (Value& e : elements)
    if (e.type == 'c') Release(e.clip);
  EXPECT_EQ(result.type, 'c');
  Clip* clip = result.clip;
  AddRef(clip);
  return clip;
}

// ---------------------------------------------------------------------------

class PublishedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = dlopen(VARKEL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    using Entry = const char* (*)(Env*);
    auto entry = reinterpret_cast<Entry>(dlsym(module_, "AvisynthPluginInit2"));
    ASSERT_NE(entry, nullptr);
    description_ = entry(&env_);
  }
  void TearDown() override {
    for (const auto& a : host_.frames) EXPECT_EQ(a->frame.refcount, 0) << "a frame is still held";
    EXPECT_EQ(host_.unexpected, std::vector<std::string>{});
    if (module_) dlclose(module_);
  }

  SourceClip NewSource(int width, int height, int pixel_type = kYV12) {
    SourceClip s{{kSourceTable, 1}, Info{width, height, 30000, 1001, 10, pixel_type, 48000, 2, 4800, 2, 2}, &host_};
    return s;
  }

  const Registered& Function(const std::string& name) {
    for (const auto& f : host_.functions)
      if (f.name == name) return f;
    ADD_FAILURE() << name << " is not registered";
    return host_.functions.at(0);
  }

  Clip* Call(const std::string& name, Clip* child, int argument) { return CallFunction(Function(name), &env_, child, argument); }

  Host host_;
  Env env_{kEnvTable.data(), &host_};
  void* module_ = nullptr;
  const char* description_ = nullptr;
};

TEST_F(PublishedHost, RegistersTheThreeFunctionsInOrder) {
  EXPECT_STREQ(description_, "`VarkelReduceBy2' Fast Interlaced reduce by 2");
  ASSERT_EQ(host_.functions.size(), 3u);
  EXPECT_EQ(host_.functions[0].name, "VarkelReduceBy2");
  EXPECT_EQ(host_.functions[0].params, "c");
  EXPECT_EQ(host_.functions[1].name, "VarkelReduceBy2At60");
  EXPECT_EQ(host_.functions[1].params, "ci");
  EXPECT_EQ(host_.functions[2].name, "VarkelSelectTopFields");
  EXPECT_EQ(host_.functions[2].params, "c");
  for (const auto& f : host_.functions) EXPECT_EQ(f.user_data, nullptr);
}

TEST_F(PublishedHost, FunctionsGiveTheReferenceBytesThroughTheVtable) {
  struct Case {
    const char* function;
    int field_order;
    int width, height;
  };
  // 720 and 104 wide give rows with tail blocks, 64 wide rows of whole blocks.
  const Case cases[] = {
      {"VarkelReduceBy2", 0, 720, 480},       {"VarkelReduceBy2", 0, 64, 32},
      {"VarkelReduceBy2", 0, 104, 36},        {"VarkelSelectTopFields", 0, 720, 480},
      {"VarkelSelectTopFields", 0, 64, 32},   {"VarkelSelectTopFields", 0, 104, 36},
      {"VarkelReduceBy2At60", 1, 720, 480},   {"VarkelReduceBy2At60", 0, 64, 32},
      {"VarkelReduceBy2At60", 1, 104, 36},
  };
#if defined(__aarch64__)
  const int flag_sets[] = {kArmNeon};
#else
  const int flag_sets[] = {kIntegerSse, kIntegerSse | kSse2, ~0};
#endif
  for (int flags : flag_sets) {
    host_.cpu_flags = flags;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.function) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                   " flags " + std::to_string(flags));
      SourceClip source = NewSource(c.width, c.height);
      Clip* filter = Call(c.function, &source.base, c.field_order);
      EXPECT_EQ(source.base.refcnt, 2) << "the filter holds the child once";
      EXPECT_EQ(Slot<int (*)(Clip*)>(filter, kGetVersion)(filter), 2);
      const Info& out = *Slot<const Info* (*)(Clip*)>(filter, kGetVideoInfo)(filter);
      const bool at60 = std::string(c.function) == "VarkelReduceBy2At60";
      EXPECT_EQ(out.width, std::string(c.function) == "VarkelSelectTopFields" ? c.width : c.width / 2);
      EXPECT_EQ(out.height, c.height / 2);
      EXPECT_EQ(out.num_frames, at60 ? 20 : 10);
      for (int n = 0; n < 4; ++n) {
        FrameHandle frame = Slot<FrameHandle (*)(Clip*, int, Env*)>(filter, kGetFrame)(filter, n, &env_);
        ASSERT_NE(frame.p, nullptr);
        EXPECT_EQ(FirstDifference(*frame.p, c.function, c.field_order, n, source.vi), "") << "frame " << n;
      }
      EXPECT_EQ(Slot<bool (*)(Clip*, int)>(filter, kGetParity)(filter, 9), true);
      EXPECT_EQ(source.last_parity_request, 9);
      uint8_t audio[16] = {};
      Slot<void (*)(Clip*, void*, int64_t, int64_t, Env*)>(filter, kGetAudio)(filter, audio, 5, 16, &env_);
      EXPECT_EQ(audio[0], uint8_t(5 * 7 + 3));
      EXPECT_EQ(audio[15], uint8_t(20 * 7 + 3));
      Slot<int (*)(Clip*, int, int)>(filter, kSetCacheHints)(filter, 1, 100);
      // Frames live in their request alone: the filter holds none between calls.
      for (const auto& a : host_.frames) EXPECT_EQ(a->frame.refcount, 0);
      Release(filter);
      EXPECT_EQ(source.base.refcnt, 1) << "the filter's destructor released the child";
      for (const auto& a : host_.frames) EXPECT_EQ(a->frame.refcount, 0);
    }
  }
}

TEST_F(PublishedHost, RefusalsAreTheHostsErrorAndLeaveTheChildAsItWas) {
  struct Case {
    const char* function;
    int width, height, pixel_type, flags;
    const char* message;
  };
#if defined(__aarch64__)
  const int good = kArmNeon, none = 0x08;  // 0x08 is I8MM to an AArch64 host
#else
  const int good = kIntegerSse, none = kSse2 | 0x200;
#endif
  const Case cases[] = {
      {"VarkelReduceBy2", 722, 480, kYV12, good, "Sorry, VarkelReduceBy2 needs size multiples of 4x4"},
      {"VarkelReduceBy2", 720, 480, kYV16, good, "VarkelReduceBy2: Supports YV12 color format only"},
      {"VarkelReduceBy2", 720, 480, kYV12, none, "VarkelReduceBy2 requires SSEMMX support"},
      {"VarkelSelectTopFields", 720, 482, kYV12, none, "Sorry, VarkelSelectTopFields needs size multiples of 4x4"},
      {"VarkelSelectTopFields", 720, 480, kYV16, none, "VarkelSelectTopFields: Supports YV12 color format only"},
      {"VarkelSelectTopFields", 720, 480, kYV12, 0, "VarkelSelectTopFields requires SSEMMX support"},
      {"VarkelReduceBy2At60", 722, 482, kYV16, none, "Sorry, VarkelReduceBy2At60 needs size multiples of 4x4"},
      {"VarkelReduceBy2At60", 720, 480, kYV16, none, "VarkelReduceBy2At60: Supports YV12 color formats only"},
      {"VarkelReduceBy2At60", 720, 480, kYV12, none, "VarkelReduceBy2At60: Only SSEMMX CPU's currently supported"},
  };
  for (const Case& c : cases) {
    host_.cpu_flags = c.flags;
    SourceClip source = NewSource(c.width, c.height, c.pixel_type);
    for (int call = 0; call < 3; ++call) {
      try {
        Clip* filter = Call(c.function, &source.base, 1);
        ADD_FAILURE() << c.function << " accepted: " << c.message;
        Release(filter);
      } catch (const AvisynthError& e) {
        EXPECT_STREQ(e.msg, c.message);
      }
      EXPECT_EQ(source.base.refcnt, 1) << c.message;
    }
  }
}

// The platform's Itanium hosts release each clip argument once more after
// a successful call: three calls in a row leave exactly one more reference
// per live filter.
TEST_F(PublishedHost, EachLiveFilterHoldsItsChildOnce) {
  host_.cpu_flags = ~0;
  for (const char* function : {"VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"}) {
    SourceClip source = NewSource(64, 32);
    std::vector<Clip*> filters;
    for (int call = 1; call <= 3; ++call) {
      filters.push_back(Call(function, &source.base, 1));
      EXPECT_EQ(source.base.refcnt, 1 + call) << function;
    }
    for (Clip* filter : filters) Release(filter);
    EXPECT_EQ(source.base.refcnt, 1) << function;
  }
}

// ---------------------------------------------------------------------------
// Multithreaded hosts: the same frame objects in several threads at once,
// each thread with a filter object of its own (the hosts' default), or all
// of them calling one filter object (the mode a user picks for a filter
// known to keep nothing of a request).

enum class Sharing { kFilterPerThread, kOneFilter };

// One thread of such a host: every output frame of its filter, a few times
// over, each time in an order of its own, each compared with the
// single-threaded run.
struct Worker {
  Clip* filter;
  std::vector<int> order;
  std::string first_fault;

  void Run(Env* env, const std::vector<std::vector<uint8_t>>& expected, std::latch& start) {
    AddRef(filter);  // the thread's own handle to the filter
    start.arrive_and_wait();
    try {
      for (int n : order) {
        FrameHandle frame = FrameOf(filter, n, env);
        if (!frame.p)
          Fault("frame " + std::to_string(n) + " is missing");
        else if (PlaneBytes(*frame.p) != expected[size_t(n)])
          Fault("frame " + std::to_string(n) + " differs from the single-threaded run");
      }
    } catch (const AvisynthError& e) {
      Fault(e.msg);
    }
    Release(filter);
  }
  void Fault(const std::string& what) {
    if (first_fault.empty()) first_fault = what;
  }
};

class PublishedHostThreads : public PublishedHost {
 protected:
  struct Case {
    const char* function;
    int field_order;
    int width, height;
  };

  // The output frames of a fresh filter on `child`, asked for in order by
  // one thread, each checked against the reference.
  std::vector<std::vector<uint8_t>> SingleThreadedRun(const Case& c, CachingClip& cache) {
    std::vector<std::vector<uint8_t>> frames;
    Clip* filter = Call(c.function, &cache.source.base, c.field_order);
    for (int n = 0; n < InfoOf(filter).num_frames; ++n) {
      FrameHandle frame = FrameOf(filter, n, &env_);
      if (!frame.p) {
        ADD_FAILURE() << "frame " << n << " is missing";
        frames.emplace_back();
        continue;
      }
      EXPECT_EQ(FirstDifference(*frame.p, c.function, c.field_order, n, cache.source.vi), "") << "frame " << n;
      frames.push_back(PlaneBytes(*frame.p));
    }
    Release(filter);
    return frames;
  }

  void RunThreads(const Case& c, Sharing sharing, uint32_t seed) {
    const size_t live_before = host_.LiveFrames();
    CachingClip cache(NewSource(c.width, c.height));
    Clip* child = &cache.source.base;
    const std::vector<std::vector<uint8_t>> expected = SingleThreadedRun(c, cache);
    const int frames = int(expected.size());

    std::vector<Clip*> filters;
    for (int i = 0; i < (sharing == Sharing::kOneFilter ? 1 : kThreads); ++i)
      filters.push_back(Call(c.function, child, c.field_order));
    EXPECT_EQ(CountOf(child->refcnt), 1 + long(filters.size()));

    std::vector<Worker> workers;
    std::mt19937 random(seed);
    for (int t = 0; t < kThreads; ++t) {
      Worker w{filters[size_t(t) % filters.size()], {}, {}};
      for (int round = 0; round < kRounds; ++round) {
        std::vector<int> pass(static_cast<size_t>(frames));
        std::iota(pass.begin(), pass.end(), 0);
        std::shuffle(pass.begin(), pass.end(), random);
        w.order.insert(w.order.end(), pass.begin(), pass.end());
      }
      workers.push_back(std::move(w));
    }
    // No lock is held around the module's calls: the threads meet at the
    // latch and then share the filters and the cached frames for real.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (Worker& w : workers) threads.emplace_back([&] { w.Run(&env_, expected, start); });
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < workers.size(); ++t) EXPECT_EQ(workers[t].first_fault, "") << "thread " << t;

    for (Clip* filter : filters) {
      EXPECT_EQ(CountOf(filter->refcnt), 1) << "the threads' handles to the filter are all gone";
      Release(filter);
    }
    EXPECT_EQ(CountOf(child->refcnt), 1) << "every filter released the child";
    for (int n = 0; n < int(cache.made.size()); ++n) {
      const Frame* f = cache.made[size_t(n)];
      ASSERT_NE(f, nullptr) << "source frame " << n << " was never asked for";
      EXPECT_EQ(CountOf(f->refcount), 1) << "source frame " << n << " holds more than the cache's reference";
      EXPECT_EQ(CountOf(f->vfb->refcount), 1) << "source frame " << n << "'s buffer";
    }
    EXPECT_EQ(host_.LiveFrames(), live_before + cache.made.size()) << "only the cache's frames are held";
    cache.Empty();
    EXPECT_EQ(host_.LiveFrames(), live_before);
    host_.ForgetReleasedFrames();
  }

  // Enough threads to overlap on every frame; few, so that the case stays
  // quick under ThreadSanitizer and an emulator.
  static constexpr int kThreads = 4, kRounds = 2;
};

TEST_F(PublishedHostThreads, SharedFramesAndFiltersGiveTheSingleThreadedBytesAndCounts) {
  // 64 wide: rows of whole blocks; 104 wide: rows with tail blocks.
  const Case cases[] = {
      {"VarkelReduceBy2", 0, 64, 32},      {"VarkelReduceBy2", 0, 104, 36},     {"VarkelSelectTopFields", 0, 64, 32},
      {"VarkelSelectTopFields", 0, 104, 36}, {"VarkelReduceBy2At60", 0, 64, 32}, {"VarkelReduceBy2At60", 1, 64, 32},
      {"VarkelReduceBy2At60", 0, 104, 36}, {"VarkelReduceBy2At60", 1, 104, 36},
  };
#if defined(__aarch64__)
  const int flag_sets[] = {kArmNeon};
#else
  const int flag_sets[] = {kIntegerSse, ~0};
#endif
  uint32_t seed = 0x5eed;
  for (int flags : flag_sets) {
    host_.cpu_flags = flags;
    for (const Case& c : cases)
      for (Sharing sharing : {Sharing::kFilterPerThread, Sharing::kOneFilter}) {
        ++seed;
        SCOPED_TRACE(std::string(c.function) + "(" + std::to_string(c.field_order) + ") " + std::to_string(c.width) +
                     "x" + std::to_string(c.height) + " flags " + std::to_string(flags) +
                     (sharing == Sharing::kOneFilter ? ", one filter" : ", a filter per thread") + ", seed " +
                     std::to_string(seed));
        RunThreads(c, sharing, seed);
      }
  }
}

// ---------------------------------------------------------------------------
// A host whose frame registry works as a real one does. A frame or buffer
// whose count is back to 0 is the registry's again at once, and the next
// request, from any thread, gets it back: the frame first, laid out anew
// over whichever buffer is free next, that buffer overwritten with poison.
// The child's frames are shared between threads only while someone holds
// one, so the module's own release is often the last. A module that counts
// carelessly, or touches a frame after giving it up, then reads another
// request's bytes or leaves a count wrong; under ThreadSanitizer its access
// races with the registry's rewriting.

class Registry {
 public:
  // Every buffer can hold any frame no larger than width x height.
  Registry(int width, int height)
      : capacity_(size_t(3 * 64 + (Align(width + 8) + 64) * height + 2 * (Align(width / 2 + 8) + 64) * (height / 2) + 64)) {}

  FrameHandle NewFrame(int width, int height) {
    std::lock_guard<std::mutex> hold(lock_);
    return NewFrameLocked(width, height);
  }

  // Frame n of `source`, shared with whoever holds it still, or made anew.
  FrameHandle SharedFrame(std::vector<std::pair<Frame*, uint64_t>>& held, const Info& source, int n) {
    std::lock_guard<std::mutex> hold(lock_);
    auto& [frame, issue] = held[size_t(n)];
    if (frame && KeptOf(frame).issue == issue && Share(*frame)) {
      FrameHandle shared;
      shared.p = frame;  // the reference Share counted
      return shared;
    }
    FrameHandle made = NewFrameLocked(source.width, source.height);
    for (int plane = 0; plane < 3; ++plane) {
      const PlaneGeometry g = GeometryOf(*made.p, plane);
      for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) made.p->vfb->data[g.offset + y * g.pitch + x] = SourceByte(n, plane, x, y);
    }
    frame = made.p;
    issue = KeptOf(frame).issue;
    return made;
  }

  // What went wrong inside the registry, and every frame or buffer still
  // counted once all handles are gone.
  std::vector<std::string> Faults() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> faults = faults_;
    for (size_t i = 0; i < frames_.size(); ++i)
      if (const long count = CountOf(frames_[i].frame.refcount))
        faults.push_back("frame " + std::to_string(i) + " is left at count " + std::to_string(count));
    for (size_t i = 0; i < buffers_.size(); ++i)
      if (const long count = CountOf(buffers_[i].buffer.refcount))
        faults.push_back("buffer " + std::to_string(i) + " is left at count " + std::to_string(count));
    return faults;
  }

  void RecordFault(std::string what) {
    std::lock_guard<std::mutex> hold(lock_);
    if (faults_.size() < kFaultsKept) faults_.push_back(std::move(what));
  }

 private:
  struct Kept {
    Frame frame;  // what the module sees, the registry's own members after it
    uint64_t issue = 0;  // the handing out the frame is in
  };
  struct Stored {
    Buffer buffer;
    std::vector<uint8_t> bytes;
  };

  static int Align(int n) { return (n + 63) / 64 * 64; }
  static Kept& KeptOf(Frame* frame) { return *reinterpret_cast<Kept*>(frame); }

  // A count the registry takes back: read with acquire only once it is 0,
  // so that the registry synchronises with the last release of what it
  // takes and with nothing else.
  bool Free(const long& count, const char* what, size_t index) {
    const long seen = __atomic_load_n(&count, __ATOMIC_RELAXED);
    if (seen < 0 && faults_.size() < kFaultsKept)
      faults_.push_back(std::string(what) + " " + std::to_string(index) + " went below 0");
    return seen == 0 && CountOf(count) == 0;
  }

  // One more holder of a frame someone holds still; none once it is free.
  static bool Share(Frame& frame) {
    long count = __atomic_load_n(&frame.refcount, __ATOMIC_RELAXED);
    while (count > 0)
      if (__atomic_compare_exchange_n(&frame.refcount, &count, count + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
        return true;
    return false;
  }

  // Successor hosts align rows and pitches to 64; each handing out puts the
  // planes at another offset and pitch, so that a frame's members read after
  // its release describe someone else's planes.
  FrameHandle NewFrameLocked(int width, int height) {
    size_t f = 0;
    while (f < frames_.size() && !Free(frames_[f].frame.refcount, "frame", f)) ++f;
    if (f == frames_.size()) frames_.emplace_back();
    // Buffers are looked at from the one after the last handed out.
    size_t b = buffers_.size();
    for (size_t i = 0; i < buffers_.size(); ++i) {
      const size_t at = (next_buffer_ + i) % buffers_.size();
      if (Free(buffers_[at].buffer.refcount, "buffer", at)) {
        b = at;
        break;
      }
    }
    if (b == buffers_.size()) buffers_.push_back(Stored{{}, std::vector<uint8_t>(capacity_)});
    next_buffer_ = b + 1;

    const uint64_t issue = ++issued_;
    Stored& stored = buffers_[b];
    std::memset(stored.bytes.data(), 0x5A ^ int(issue * 37 % 256), stored.bytes.size());
    stored.buffer = Buffer{stored.bytes.data(), int(stored.bytes.size()), 0, 1};  // the frame's hold

    const int wider = 64 * int(issue % 2);
    const int offset = 64 * int(1 + issue % 3), pitch = Align(width + 8) + wider, pitch_uv = Align(width / 2 + 8) + wider;
    const int u = offset + pitch * height, v = u + pitch_uv * (height / 2);
    if (size_t(v + pitch_uv * (height / 2)) > capacity_) {
      faults_.push_back("a " + std::to_string(width) + "x" + std::to_string(height) + " frame does not fit");
      return FrameHandle();
    }
    Kept& kept = frames_[f];
    kept.frame = Frame{0, &stored.buffer, offset, pitch, width, height, u, v, pitch_uv};
    kept.issue = issue;
    return FrameHandle(&kept.frame);
  }

  static constexpr size_t kFaultsKept = 8;  // the first few tell enough
  const size_t capacity_;
  std::mutex lock_;
  std::deque<Kept> frames_;
  std::deque<Stored> buffers_;
  size_t next_buffer_ = 0;
  uint64_t issued_ = 0;
  std::vector<std::string> faults_;
};

struct RegistryHost : Registration {
  explicit RegistryHost(int width, int height) : registry(width, height) {}
  Registry registry;
};

RegistryHost& RegistryOf(Env* env) { return published::HostOf<RegistryHost>(env); }

FrameHandle RegistryNewVideoFrame(Env* env, const Info& vi, int) {
  return RegistryOf(env).registry.NewFrame(vi.width, vi.height);
}
void RegistryUnexpected(Env* env, int slot) {
  RegistryOf(env).registry.RecordFault("environment slot " + std::to_string(slot));
}
const std::array<void*, kEnvSlots> kRegistryEnvTable =
    EnvTableOf<RegistryUnexpected>(RegistrationSlots<RegistryHost>(reinterpret_cast<void*>(&RegistryNewVideoFrame)));

// The child: each source frame from the registry, shared while held.
struct SharedChild {
  Clip base;
  Info vi;
  Registry* registry;
  std::vector<std::pair<Frame*, uint64_t>> held;  // the registry's to guard
};

SharedChild& SharedOf(Clip* clip) { return *reinterpret_cast<SharedChild*>(clip); }

FrameHandle SharedChildFrame(Clip* clip, int n, Env*) {
  SharedChild& child = SharedOf(clip);
  if (n < 0 || n >= child.vi.num_frames) {
    child.registry->RecordFault("the child was asked for frame " + std::to_string(n));
    return FrameHandle();
  }
  return child.registry->SharedFrame(child.held, child.vi, n);
}
const Info* SharedChildInfo(Clip* clip) { return &SharedOf(clip).vi; }
void SharedChildDestroy(Clip* clip) { SharedOf(clip).registry->RecordFault("the module released the child's last reference"); }

void* const kSharedChildTable[] = {
    reinterpret_cast<void*>(&SourceVersion),    reinterpret_cast<void*>(&SharedChildFrame),
    reinterpret_cast<void*>(+[](Clip*, int) { return false; }),
    reinterpret_cast<void*>(+[](Clip*, void*, int64_t, int64_t, Env*) {}),
    reinterpret_cast<void*>(&SourceCacheHints), reinterpret_cast<void*>(&SharedChildInfo),
    reinterpret_cast<void*>(&SharedChildDestroy), reinterpret_cast<void*>(&SharedChildDestroy),
};

// Output frame n of a function as PlaneBytes gives it.
std::vector<uint8_t> ExpectedBytes(const std::string& function, int field_order, int n, const Info& source) {
  std::vector<uint8_t> bytes;
  for (int plane = 0; plane < 3; ++plane) {
    const Plane p = Expected(function, field_order, n, plane, source);
    bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
  }
  return bytes;
}

class PublishedHostRegistry : public PublishedHost {
 protected:
  struct Case {
    const char* function;
    int field_order;
    int width, height;
  };

  // One thread of the host: a filter object of its own, made on the thread
  // while the others make theirs, or the shared one; its frames in its
  // order, each compared with the reference.
  struct Worker {
    Clip* shared_filter;
    std::vector<int> order;
    std::string first_fault;

    void Run(const Registered& f, const Case& c, Env* env, Clip* child,
             const std::vector<std::vector<uint8_t>>& expected, std::latch& start) {
      start.arrive_and_wait();
      try {
        // Filters made and dropped on every thread at once: the child's
        // count changes from all of them together.
        for (int i = 0; i < kChurn; ++i) Release(CallFunction(f, env, child, c.field_order));
        Clip* filter = shared_filter ? shared_filter : CallFunction(f, env, child, c.field_order);
        for (int n : order) {
          FrameHandle frame = FrameOf(filter, n, env);
          if (!frame.p)
            Fault("frame " + std::to_string(n) + " is missing");
          else if (PlaneBytes(*frame.p) != expected[size_t(n)])
            Fault("frame " + std::to_string(n) + " holds other bytes");
        }
        Release(filter);  // the shared one's last release may be this one
      } catch (const AvisynthError& e) {
        Fault(e.msg);
      }
    }
    void Fault(const std::string& what) {
      if (first_fault.empty()) first_fault = what;
    }
  };

  void RunThreads(const Case& c, Sharing sharing, uint32_t seed) {
    RegistryHost host(c.width, c.height);
    host.cpu_flags = host_.cpu_flags;
    Env env{kRegistryEnvTable.data(), &host};
    SharedChild child{{kSharedChildTable, 1},
                      Info{c.width, c.height, 30000, 1001, kSourceFrames, kYV12, 48000, 2, 4800, 2, 2},
                      &host.registry,
                      std::vector<std::pair<Frame*, uint64_t>>(size_t(kSourceFrames))};
    const Registered& f = Function(c.function);

    std::vector<std::vector<uint8_t>> expected;
    const int outputs = kSourceFrames * (std::string(c.function) == "VarkelReduceBy2At60" ? 2 : 1);
    for (int n = 0; n < outputs; ++n) expected.push_back(ExpectedBytes(c.function, c.field_order, n, child.vi));

    Clip* shared = sharing == Sharing::kOneFilter ? CallFunction(f, &env, &child.base, c.field_order) : nullptr;
    // Threads two by two ask in the same order, so that they meet on the
    // same frames; each round another order.
    std::vector<Worker> workers;
    for (int t = 0; t < kThreads; ++t) {
      Worker w{shared, {}, {}};
      for (int round = 0; round < kRounds; ++round) {
        std::vector<int> pass(static_cast<size_t>(outputs));
        std::iota(pass.begin(), pass.end(), 0);
        std::mt19937 random(seed + uint32_t(round * kThreads + t / 2));
        std::shuffle(pass.begin(), pass.end(), random);
        w.order.insert(w.order.end(), pass.begin(), pass.end());
      }
      if (shared) AddRef(shared);  // the thread's own handle
      workers.push_back(std::move(w));
    }
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (Worker& w : workers) threads.emplace_back([&] { w.Run(f, c, &env, &child.base, expected, start); });
    if (shared) Release(shared);  // the threads' handles keep it
    for (std::thread& t : threads) t.join();

    for (size_t t = 0; t < workers.size(); ++t) EXPECT_EQ(workers[t].first_fault, "") << "thread " << t;
    EXPECT_EQ(CountOf(child.base.refcnt), 1) << "every filter released the child";
    EXPECT_EQ(host.registry.Faults(), std::vector<std::string>{});
  }

  // Enough threads and requests that releases meet the registry's reuse on
  // another thread; few under an emulator.
#if defined(VARKEL_TESTS_EMULATED)
  static constexpr int kThreads = 4, kSourceFrames = 6, kRounds = 2, kChurn = 16;
#else
  static constexpr int kThreads = 6, kSourceFrames = 8, kRounds = 6, kChurn = 200;
#endif
};

TEST_F(PublishedHostRegistry, FramesTakenBackAtOnceGiveTheReferenceBytesAndCounts) {
  // 64 wide: rows of whole blocks; 104 wide: rows with tail blocks.
  const Case cases[] = {
      {"VarkelReduceBy2", 0, 64, 32},
      {"VarkelSelectTopFields", 0, 104, 36},
      {"VarkelReduceBy2At60", 0, 64, 32},
      {"VarkelReduceBy2At60", 1, 104, 36},
  };
#if defined(__aarch64__)
  host_.cpu_flags = kArmNeon;
#else
  host_.cpu_flags = ~0;
#endif
  uint32_t seed = 0x7e91;
  for (const Case& c : cases)
    for (Sharing sharing : {Sharing::kFilterPerThread, Sharing::kOneFilter}) {
      seed += 0x100;
      SCOPED_TRACE(std::string(c.function) + "(" + std::to_string(c.field_order) + ") " + std::to_string(c.width) +
                   "x" + std::to_string(c.height) +
                   (sharing == Sharing::kOneFilter ? ", one filter" : ", a filter per thread") + ", seed " +
                   std::to_string(seed));
      RunThreads(c, sharing, seed);
    }
}

}  // namespace
}  // namespace published
