/*
 * Plays the part of an AviSynth host inside the test process: it exports the avs_* C functions a
 * plugin calls and drives the plugin for the tests. LoadPlugin runs the entry point, which
 * registers functions through avs_add_function. Invoke binds arguments to a registration, calls it
 * and wraps the clip it returns. Frame requests then run down the chain of clip objects, through
 * the plugin's callbacks in a filter and to painted frames in a source. Clips and frames are
 * counted by reference, and a breach of the interface's rules ends the process through Fatal,
 * while ordinary failures travel as text. Clips point into their Host's state, so they must be
 * released before it.
 */
#include "tests/avisynth/avs_host.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>

#include "platform/platform.h"
#include "tests/buffer_pool.h"

// The host's convention: stdcall on 32-bit Windows (exported undecorated,
// as the host's .def does), the C convention elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#define HOST_CC __stdcall
#else
#define HOST_CC
#endif
#if defined(_WIN32)
#define HOST_EXPORT extern "C"
#else
// Default visibility keeps these symbols available to a loaded plugin even when the build hides
// symbols by default.
#define HOST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace varkel::avstest {

// ---------------------------------------------------------------------------
// The interface's structures, laid out as published.

struct VideoInfo {
  int width, height;
  unsigned fps_numerator, fps_denominator;
  int num_frames, pixel_type, audio_samples_per_second, sample_type;
  int64_t num_audio_samples;
  int nchannels, image_type;
};
// Eight 4-byte fields put num_audio_samples at offset 32, so image_type lands at 44 and the whole
// takes 48 bytes. A plugin reads this memory directly, so a field added or moved here would shift
// everything it sees.
static_assert(sizeof(VideoInfo) == 48 && offsetof(VideoInfo, image_type) == 44);

// The tagged value passed by value across the C boundary. The type letter selects the union
// member: 'c' clip, 'b' bool, 'i' int, 'f' float, 's' string, 'a' array, 'l' and 'd' the 64-bit
// kinds, 'e' an error text, 'v' nothing. Only 'c' carries a reference that has to be released.
struct Value {
  short type;
  short array_size;
  union {
    void* clip;
    char boolean;
    int integer;
    float floating_pt;
    const char* string;
    const Value* array;
#if UINTPTR_MAX > 0xffffffffu
    int64_t longlong;
    double double_pt;
#else
    int64_t* longlong_ptr;
    double* double_pt_ptr;
#endif
  } d;
};
// Two shorts take 4 bytes. With 8-byte pointers the union is aligned to 8, giving 16 in all; with
// 4-byte pointers it follows at once, giving 8, which is why the 64-bit kinds are pointers there.
static_assert(sizeof(Value) == (sizeof(void*) == 8 ? 16 : 8) && offsetof(Value, d) == (sizeof(void*) == 8 ? 8 : 4));

struct Env;
struct ClipHandle;
struct Frame;
struct PropMap;

// Memory shared with the plugin: the host fills child, vi and env, and the plugin sets its
// callbacks and user_data. A null callback means the filter does not handle that request, and
// FilterClip then supplies the answer.
struct FilterInfo {
  ClipHandle* child;
  VideoInfo vi;
  Env* env;
  Frame*(HOST_CC* get_frame)(FilterInfo*, int);
  int(HOST_CC* get_parity)(FilterInfo*, int);
  int(HOST_CC* get_audio)(FilterInfo*, void*, int64_t, int64_t);
  int(HOST_CC* set_cache_hints)(FilterInfo*, int, int);
  void(HOST_CC* free_filter)(FilterInfo*);
  // Set by the plugin to report a failed frame; FilterClip reads it straight after get_frame
  // returns.
  const char* error;
  void* user_data;
};
static_assert(offsetof(FilterInfo, vi) == 8 && offsetof(FilterInfo, env) == 56);
static_assert(offsetof(FilterInfo, user_data) == (sizeof(void*) == 8 ? 112 : 84));
// With 8-byte pointers, env at 56 is followed by seven more pointers up to user_data at 112,
// ending at 120. With 4-byte pointers the same seven run from 60 to 84, ending at 88.
static_assert(sizeof(FilterInfo) == (sizeof(void*) == 8 ? 120 : 88));

using ApplyFunc = Value(HOST_CC*)(Env*, Value, void*);
using EntryPoint = const char*(HOST_CC*)(Env*);

constexpr int kCacheGetMtMode = 509;
constexpr int kPlanarY = 1, kPlanarU = 2, kPlanarV = 4;
constexpr int kPropReplace = 0, kPropAppend = 1, kPropTouch = 2;
constexpr int kPropSuccess = 0, kPropUnset = 1, kPropType = 2, kPropIndex = 4;

namespace {

// Counts for leak checks. A filter counts both as a clip and as an instance, a source as a clip
// only.
std::atomic<long> live_frames{0}, live_clips{0}, live_instances{0};

// Aborts instead of throwing, because callers include exported C functions running beneath plugin
// code, which an exception must not unwind through.
[[noreturn]] void Fatal(const std::string& message) {
  std::fprintf(stderr, "avs host: fatal: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// Also stands for an optional argument that was not given. The memset clears the union and padding
// before the whole value crosses to the plugin.
Value VoidValue() {
  Value v;
  std::memset(&v, 0, sizeof v);
  v.type = 'v';
  return v;
}

// The env's error text, per thread: every call that takes an env clears it.
struct ErrorSlot {
  // The env the text belongs to; avs_get_error answers null when asked through another env.
  const Env* env = nullptr;
  std::string text;
  bool set = false;
};
thread_local ErrorSlot error_slot;

// There is one slot per thread, so clearing for one env also drops a message left for another.
void ClearError(const Env* env) { error_slot = ErrorSlot{env, {}, false}; }
void SetError(const Env* env, std::string text) { error_slot = ErrorSlot{env, std::move(text), true}; }

}  // namespace

// Three separate loads, not one snapshot: the figures agree with each other only while no other
// thread makes or frees objects.
Counts LiveCounts() { return Counts{live_frames.load(), live_clips.load(), live_instances.load()}; }

// ---------------------------------------------------------------------------
// Property maps and frames.

struct PropValue {
  // 'u' marks an entry that has no type yet. The type decides which one of the three vectors is in
  // use, and size() counts only that one.
  char type = 'u';
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<std::string> data;
  int size() const { return type == 'i' ? int(ints.size()) : type == 'f' ? int(floats.size()) : int(data.size()); }
};

// The map is ordered, so Host::GetFrame hands properties to the tests sorted by key, whatever
// order they were written in.
struct PropMap {
  std::map<std::string, PropValue> values;
};

// Plane geometry of a pixel type, by the published bits.
struct Geometry {
  // The subsampling fields are right shifts, not divisors: with ss_w of 1, a width of 640 becomes
  // 320 in the chroma planes.
  int planes, component_size, ss_w, ss_h;
};

// Maps a format code to a shift: 3 means full size, 0 means half, 1 means a quarter.
int Subsampling(int code) { return code == 3 ? 0 : code == 0 ? 1 : code == 1 ? 2 : -1; }

Geometry GeometryOf(int pixel_type) {
  const unsigned type = unsigned(pixel_type);
  const int depth = (type >> 16) & 7;
  const int component_size = depth == 0 ? 1 : depth == 2 ? 4 : 2;
  // Must come before the next test: a Y-only type has bits 31 and 29 set as well, so it would pass
  // as planar YUV with three planes.
  if ((type & 0xE0000000u) == 0xE0000000u) return Geometry{1, component_size, 0, 0};  // Y only
  if ((type & 0x80000000u) && (type & 0x28000000u))                                    // planar YUV(A)
    return Geometry{3, component_size, Subsampling(type & 7), Subsampling((type >> 8) & 7)};
  // Row sizes of packed types are therefore an upper bound, such as 2560 bytes for 640 pixels.
  // That is why FilterClip compares frame sizes for planar types only.
  return Geometry{1, 4, 0, 0};  // packed and everything else: one plane of up to 4 bytes a pixel
}

varkel::test::BufferPool& Pool() {
  static auto* pool = new varkel::test::BufferPool;  // outlives every frame
  return *pool;
}

// One buffer holds all planes, and data[] points into it. A new frame has one reference, owned by
// whoever asked for it; a count of exactly 1 is what the exported functions treat as writable.
struct Frame {
  std::atomic<int> refs{1};
  int planes = 0;
  int pitch[3] = {}, row_size[3] = {}, height[3] = {};
  uint8_t* data[3] = {};
  std::unique_ptr<uint8_t[]> buffer;
  size_t buffer_bytes = 0;
  PropMap props;
  ~Frame() {
    // The byte count must be the one passed to Take, so buffer_bytes may not change after
    // MakeFrame.
    Pool().Give(buffer_bytes, std::move(buffer));
    --live_frames;
  }
};

namespace {

// Shared by all hosts in the process. It affects only frames made after the change: source frames
// lose their extra padding and new frames are no longer filled.
std::atomic<bool> host_layout{false};

// Works for an alignment that is not a power of two as well. For 720 and 64: 783 / 64 is 12,
// giving 768.
int AlignUp(int x, int alignment) { return (x + alignment - 1) / alignment * alignment; }

// Lays the planes out one after another and returns a frame with one reference. For a row of 100
// bytes, alignment 64 and padding 64, the pitch is 128 + 64 = 192; a chroma row of 50 bytes gets
// 64 + 64 = 128.
Frame* MakeFrame(const VideoInfo& vi, int alignment, int padding) {
  if (vi.width <= 0 || vi.height <= 0) Fatal("a new frame of no size");
  // Raises zero and negative requests too, which would break the divisions and remainders below.
  if (alignment < 64) alignment = 64;
  const Geometry g = GeometryOf(vi.pixel_type);
  Frame* frame = new Frame;
  ++live_frames;
  frame->planes = g.planes;
  size_t offsets[3], total = 0;
  for (int p = 0; p < g.planes; ++p) {
    // Plane 0 is never subsampled; the shifts apply to the chroma planes.
    const int ss_w = p ? g.ss_w : 0, ss_h = p ? g.ss_h : 0;
    frame->row_size[p] = (vi.width >> ss_w) * g.component_size;
    frame->height[p] = vi.height >> ss_h;
    frame->pitch[p] = AlignUp(frame->row_size[p], alignment) + padding;
    offsets[p] = total;
    total += size_t(frame->pitch[p]) * size_t(frame->height[p]);
  }
  // The extra bytes leave room to move the start forward to an aligned address without running
  // past the end.
  frame->buffer_bytes = total + size_t(alignment);
  frame->buffer = Pool().Take(frame->buffer_bytes);
  uint8_t* base = frame->buffer.get();
  // If the address leaves a remainder of 16 for alignment 64, the start moves by 48. The outer
  // remainder turns a full 64 into 0 when the address is already aligned.
  base += (alignment - reinterpret_cast<uintptr_t>(base) % alignment) % alignment;
  for (int p = 0; p < g.planes; ++p) frame->data[p] = base + offsets[p];
  // Pooled memory may hold an earlier frame's pixels, which could hide a filter that leaves bytes
  // unwritten. The fixed pattern makes such gaps show, padding included.
  if (!host_layout) std::memset(base, 0xA5, total);
  return frame;
}

void ReleaseFrame(Frame* frame) {
  // The decrement is atomic and yields the new count, so only one thread can see zero and delete
  // the frame. Null is accepted.
  if (frame && --frame->refs == 0) delete frame;
}

int PlaneIndex(const Frame* frame, int plane) {
  // Plane 0 and kPlanarY both name the first plane. A chroma plane that the frame lacks gives -1,
  // which the accessors turn into 0 or null.
  const int index = plane == 0 || plane == kPlanarY ? 0 : plane == kPlanarU ? 1 : plane == kPlanarV ? 2 : -1;
  return index >= 0 && index < frame->planes ? index : -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Clips: an object with a count of references, and handles to it.

struct ClipObject {
  // The first reference belongs to the creator. NewSource and avs_new_c_filter pass it on to the
  // new handle without AddRef.
  std::atomic<int> refs{1};
  ClipObject() { ++live_clips; }
  virtual ~ClipObject() { --live_clips; }
  // Points into the object, so it is valid only while a reference is held.
  virtual const VideoInfo* Info() = 0;
  // A new reference to frame n, or null and the message.
  virtual Frame* GetFrame(int n, std::string& error) = 0;
  virtual int Parity(int n) = 0;
  virtual int CacheHints(int hints, int range) = 0;
};

void AddRef(ClipObject* clip) { ++clip->refs; }
void ReleaseObject(ClipObject* clip) {
  // Deleting a filter releases its child in turn, so dropping the last clip of a chain can take
  // down the whole chain.
  if (clip && --clip->refs == 0) delete clip;
}

// Each handle owns one reference to its object and has its own error, so a failure seen through
// one handle does not show in another to the same clip. The error is atomic because threads may
// share a handle.
struct ClipHandle {
  ClipObject* object;
  std::atomic<const char*> error{nullptr};
};

struct HostClip {
  ClipHandle* handle;
};

struct Env {
  Host::State* host;
  bool temporary;
  // Cleared once the call the env was made for has returned; CheckEnv then aborts on any use. A
  // FilterClip's own env stays alive as long as the filter.
  bool alive = true;
};

struct Function {
  std::string name, params;
  ApplyFunc apply;
  void* user_data;
  bool init2;  // registered by a plugin entered through ..._init2
};

struct Host::State {
  State(int flags, int version, int bugfix) : cpu_flags(flags), interface_version(version), interface_bugfix(bugfix) {}
  int cpu_flags, interface_version, interface_bugfix;
  // Declared ahead of the functions and strings, so it is destroyed after them. Registered apply
  // pointers lead into these modules, which must stay loaded as long as they can be called.
  std::vector<platform::LoadedModule> modules;
  std::vector<std::string> loaded_paths;
  std::vector<Function> functions;
  // basename is set only while an entry point runs, when avs_add_function uses it to register a
  // second, prefixed name.
  std::string entry_point, plugin_text, basename;
  // Tells avs_add_function which kind of entry point is running, so that each function remembers
  // whether it may be given 64-bit values.
  bool loading_init2 = false;
  std::mutex strings_mutex;
  // A deque does not move its strings when it grows at the end, so pointers handed out by Save
  // stay valid.
  std::deque<std::string> strings;  // what avs_save_string keeps, freed with the host
  // Held by pointer, so an env keeps its address while the vector grows.
  std::vector<std::unique_ptr<Env>> envs;  // temporaries, kept to catch use after their call
  std::mutex envs_mutex;
  std::mutex rendezvous_mutex;
  std::condition_variable rendezvous_arrived;
  int rendezvous_size = 0, rendezvous_waiting = 0;
  // Counts completed meetings, so a waiter can tell that its own has ended.
  long rendezvous_round = 0;

  const char* Save(const std::string& text) {
    std::lock_guard lock(strings_mutex);
    strings.push_back(text);
    return strings.back().c_str();
  }

  Env* TemporaryEnv() {
    std::lock_guard lock(envs_mutex);
    envs.push_back(std::make_unique<Env>(Env{this, true}));
    return envs.back().get();
  }

  // Holds calls back until rendezvous_size of them have arrived, then lets them go together. With
  // a size of 2, the first call waits in round 0; the second resets the waiting count, moves to
  // round 1 and wakes the first. If too few calls arrive, those waiting stay blocked. A size of 0
  // or 1 turns it off.
  void Rendezvous() {
    std::unique_lock lock(rendezvous_mutex);
    if (rendezvous_size <= 1) return;
    const long round = rendezvous_round;
    if (++rendezvous_waiting == rendezvous_size) {
      rendezvous_waiting = 0;
      ++rendezvous_round;
      rendezvous_arrived.notify_all();
      return;
    }
    // Tests the round, not the waiting count: released threads may already have arrived for the
    // next meeting and raised the count again before this one wakes.
    rendezvous_arrived.wait(lock, [&] { return rendezvous_round != round; });
  }
};

namespace {

// Run first by exported functions that take an env, except avs_get_error. It ends the process on a
// missing or expired env, then clears this thread's error, so a later error text belongs to the
// latest call.
void CheckEnv(const Env* env, const char* function) {
  if (!env) Fatal(std::string(function) + " with no env");
  if (!env->alive) Fatal(std::string(function) + " with a temporary env kept after its call");
  ClearError(env);
}

// A clip whose frames are made on first request and kept for its lifetime. Repeated requests
// return the same Frame, not a fresh copy.
struct SourceClip : ClipObject {
  VideoInfo vi;
  Host::Painter paint;
  std::function<bool(int)> parity;
  Host::State* host;
  std::mutex made_mutex;
  std::vector<Frame*> made;

  ~SourceClip() override {
    // Gives up only the clip's own references; a frame still held elsewhere lives on.
    for (Frame* frame : made) ReleaseFrame(frame);
  }
  const VideoInfo* Info() override { return &vi; }

  // Fills tightly packed planes with noise, lets the painter change them and set properties, then
  // copies them into a frame with padded rows.
  Frame* Paint(int n) {
    // Outside the host layout, the pitch exceeds the row size by at least 64 bytes, which exposes
    // a filter that treats the two as equal.
    Frame* frame = MakeFrame(vi, 64, host_layout ? 0 : 64);
    std::vector<PlaneBytes> planes(size_t(frame->planes));
    // Seeded from the frame number alone, so a frame has the same noise in every run: frame 0 uses
    // seed 17, frame 1 uses 7936.
    std::mt19937 random(uint32_t(n * 7919 + 17));
    for (int p = 0; p < frame->planes; ++p) {
      planes[p].width = frame->row_size[p];
      planes[p].height = frame->height[p];
      planes[p].bytes.resize(size_t(planes[p].width) * size_t(planes[p].height));
      for (uint8_t& byte : planes[p].bytes) byte = uint8_t(random());
    }
    Properties props;
    if (paint) paint(n, planes, props);
    // Copied row by row, since the pitch may be larger than the width. A painter may change the
    // bytes, but must keep the number of planes, their widths and their byte counts, which this
    // copy relies on.
    for (int p = 0; p < frame->planes; ++p)
      for (int y = 0; y < frame->height[p]; ++y)
        std::memcpy(frame->data[p] + ptrdiff_t(y) * frame->pitch[p],
                    planes[p].bytes.data() + size_t(y) * size_t(planes[p].width), size_t(planes[p].width));
    for (auto& [key, value] : props) {
      PropValue& slot = frame->props.values[key];
      // The first non-empty vector decides the type; a property with no elements at all becomes an
      // empty 's'.
      slot.type = !value.ints.empty() ? 'i' : !value.floats.empty() ? 'f' : 's';
      slot.ints = value.ints, slot.floats = value.floats, slot.data = value.data;
    }
    return frame;
  }

  Frame* GetFrame(int n, std::string& error) override {
    // Has to come before the lock below. A thread waiting here with made_mutex held would keep the
    // others from arriving, and none would go on.
    host->Rendezvous();
    if (n < 0 || n >= vi.num_frames) {
      error = "Source: frame " + std::to_string(n) + " out of range";
      return nullptr;
    }
    // Held while painting too, so a frame is painted once and this clip's painter never runs on
    // two threads at a time.
    std::lock_guard lock(made_mutex);
    // Sized at the first request, because NewSource sets num_frames only after construction.
    if (made.empty()) made.resize(size_t(vi.num_frames));
    if (!made[size_t(n)]) made[size_t(n)] = Paint(n);
    // One reference for the caller on top of the clip's own. The count is thus at least 2 on
    // return, and the plugin never finds a source frame writable while the clip lives.
    ++made[size_t(n)]->refs;
    return made[size_t(n)];
  }
  // Without a parity function, all frames get the same answer from the clip's image type.
  int Parity(int n) override { return parity ? parity(n) : (vi.image_type & kImageTff) != 0; }
  int CacheHints(int, int) override { return 0; }
};

// A C filter as avs_new_c_filter makes it.
struct FilterClip : ClipObject {
  FilterInfo fi;
  // The filter's own env, valid in its callbacks for as long as it exists, unlike the env passed
  // to the function that created it.
  Env env;
  std::string name;

  explicit FilterClip(Host::State* host) : env{host, false} {
    // Leaves every callback null, which marks it as not supplied.
    std::memset(&fi, 0, sizeof fi);
    fi.env = &env;
    ++live_instances;
  }
  ~FilterClip() override {
    // Comes before the child is released, since the plugin's cleanup may still use the child and
    // its env.
    if (fi.free_filter) fi.free_filter(&fi);
    if (fi.child) {
      ReleaseObject(fi.child->object);
      delete fi.child;
    }
    --live_instances;
  }
  const VideoInfo* Info() override { return &fi.vi; }

  Frame* GetFrame(int n, std::string& error) override {
    // A filter without get_frame passes its child's frames through, so it must have a stored
    // child.
    if (!fi.get_frame) return fi.child->object->GetFrame(n, error);
    // One field for every thread of a NICE instance: reset only when set,
    // as a filter writes it only when it fails.
    if (fi.error) fi.error = nullptr;
    Frame* frame = fi.get_frame(&fi, n);
    if (const char* message = fi.error) {
      // A plugin must report either a frame or an error; both together would leave the frame's
      // ownership unclear.
      if (frame) Fatal("a frame was returned along with an error: " + std::string(message));
      error = message;
      return nullptr;
    }
    if (!frame) {
      // A plugin may return null without a message of its own when a request to its child failed.
      // avs_get_frame has then left the reason in the child's handle, and it is passed on up the
      // chain.
      const char* child_error = fi.child ? fi.child->error.load() : nullptr;
      if (!child_error) Fatal("get_frame returned no frame and no error");
      error = child_error;
      return nullptr;
    }
    const bool planar = unsigned(fi.vi.pixel_type) & 0x80000000u;
    // Checks the first plane only. For a 1920-pixel-wide type with 2-byte samples, the row must be
    // 3840 bytes.
    if (planar && (frame->row_size[0] != fi.vi.width * GeometryOf(fi.vi.pixel_type).component_size ||
                   frame->height[0] != fi.vi.height))
      Fatal("get_frame returned a frame of another size than its clip's");
    return frame;
  }
  int Parity(int n) override { return fi.get_parity ? fi.get_parity(&fi, n) : fi.child->object->Parity(n); }
  int CacheHints(int hints, int range) override {
    // A filter without the callback answers 0 to every hint, including the query for its threading
    // mode.
    return fi.set_cache_hints ? fi.set_cache_hints(&fi, hints, range) : 0;
  }
};

// ---------------------------------------------------------------------------
// Parameter strings, by the published grammar.

struct Param {
  std::string name;  // empty: positional and required
  char type;
  char modifier;  // 0, '+' or '*'
};

// Splits a string such as "c[radius]i" into a required clip and an optional int named radius.
// Fails on an unclosed or empty name, a name with no type after it, or an unknown type letter;
// params may then hold the part already read.
bool ParseParams(const std::string& text, std::vector<Param>& params) {
  size_t i = 0;
  while (i < text.size()) {
    Param param{{}, 0, 0};
    if (text[i] == '[') {
      const size_t end = text.find(']', i);
      if (end == std::string::npos || end == i + 1) return false;
      param.name = text.substr(i + 1, end - i - 1);
      i = end + 1;
    }
    if (i >= text.size() || !std::strchr("cifbs.an", text[i])) return false;
    param.type = text[i++];
    if (i < text.size() && (text[i] == '+' || text[i] == '*')) param.modifier = text[i++];
    params.push_back(param);
  }
  return true;
}

bool Matches(char type, const Argument& arg) {
  switch (type) {
    case 'c': return arg.kind == Argument::kClip;
    case 'i': return arg.kind == Argument::kInt || arg.kind == Argument::kLong;
    // Accepts ints and longs as well as floats and doubles, while 'i' refuses floating-point
    // arguments.
    case 'f': return arg.kind != Argument::kClip && arg.kind != Argument::kBool && arg.kind != Argument::kString;
    case 'b': return arg.kind == Argument::kBool;
    case 's': return arg.kind == Argument::kString;
    case '.': return true;
  }
  return false;
}

// Ignores case. Sizes are compared first because std::equal reads as many characters from b as a
// has.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The arguments in parameter order, or false when they do not match.
bool Bind(const std::vector<Param>& params, const std::vector<Argument>& args, std::vector<const Argument*>& bound) {
  // The result points into args, which must outlive it. For "c[a]i[b]i" called with a clip and
  // b=3, it holds the clip, null and 3.
  bound.assign(params.size(), nullptr);
  size_t next = 0;
  for (const Argument& arg : args) {
    if (arg.name.empty()) {
      // Positional arguments fill parameters from the left, named ones included; a parameter with
      // '+' or '*' takes none here.
      if (next >= params.size() || params[next].modifier || !Matches(params[next].type, arg)) return false;
      bound[next++] = &arg;
      continue;
    }
    size_t p = 0;
    while (p < params.size() && !SameName(params[p].name, arg.name)) ++p;
    // Refuses an unknown name, a parameter that is already filled and a value of the wrong kind.
    if (p == params.size() || bound[p] || !Matches(params[p].type, arg)) return false;
    bound[p] = &arg;
  }
  // Named parameters may stay empty and reach the plugin as void; an unnamed one without a
  // modifier must have been given.
  for (size_t p = 0; p < params.size(); ++p)
    if (!bound[p] && params[p].name.empty() && !params[p].modifier) return false;
  return true;
}

// The value of an argument as the host hands it over; 64-bit kinds only to
// plugins entered through ..._init2, narrowed for the others.
struct Boxes {
  // Storage for 64-bit values where Value holds only a pointer to them. The deques keep elements
  // in place as more are added, and the boxes must outlive the call that uses them.
  std::deque<int64_t> longs;
  std::deque<double> doubles;
};

// Goes by the kind of the argument, not the parameter's type, so an int given for an 'f' parameter
// arrives as 'i'.
Value ValueOf(const Argument* arg, bool init2, [[maybe_unused]] Boxes& boxes) {
  Value v = VoidValue();
  if (!arg) return v;
  switch (arg->kind) {
    case Argument::kClip:
      v.type = 'c';
      v.d.clip = arg->clip->handle->object;
      // The value owns this reference; Invoke releases it after the call.
      AddRef(arg->clip->handle->object);
      break;
    case Argument::kInt: v.type = 'i', v.d.integer = int(arg->integer); break;
    case Argument::kLong:
      if (!init2) {
        v.type = 'i', v.d.integer = int(arg->integer);
        break;
      }
      v.type = 'l';
#if UINTPTR_MAX > 0xffffffffu
      v.d.longlong = arg->integer;
#else
      boxes.longs.push_back(arg->integer);
      v.d.longlong_ptr = &boxes.longs.back();
#endif
      break;
    case Argument::kFloat: v.type = 'f', v.d.floating_pt = float(arg->real); break;
    case Argument::kDouble:
      if (!init2) {
        v.type = 'f', v.d.floating_pt = float(arg->real);
        break;
      }
      v.type = 'd';
#if UINTPTR_MAX > 0xffffffffu
      v.d.double_pt = arg->real;
#else
      boxes.doubles.push_back(arg->real);
      v.d.double_pt_ptr = &boxes.doubles.back();
#endif
      break;
    case Argument::kBool: v.type = 'b', v.d.boolean = arg->integer != 0; break;
    // Borrows the argument's text, so the pointer is good only while the argument list exists.
    case Argument::kString: v.type = 's', v.d.string = arg->text.c_str(); break;
  }
  return v;
}

std::string Basename(const std::string& path) {
  // Without a separator, find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
  // path. "/lib/libfoo.so" becomes "libfoo", and only the last extension is cut.
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

// ---------------------------------------------------------------------------
// The exported functions.

HOST_EXPORT int HOST_CC avs_add_function(Env* env, const char* name, const char* params, ApplyFunc apply,
                                         void* user_data) {
  CheckEnv(env, "avs_add_function");
  Host::State& s = *env->host;
  std::vector<Param> parsed;
  if (!ParseParams(params, parsed)) {
    SetError(env, std::string(name) + " has an invalid parameter string (bug in filter)");
    return -1;
  }
  s.functions.push_back(Function{name, params, apply, user_data, s.loading_init2});
  // During loading, a function Bar from libfoo is also registered as libfoo_Bar, so scripts can
  // name the plugin they mean.
  if (!s.basename.empty())
    s.functions.push_back(Function{s.basename + "_" + name, params, apply, user_data, s.loading_init2});
  return 0;
}

// Creates the filter object and returns a handle owning its first reference. The plugin sets its
// callbacks through *fi, which points into the object and so lasts only as long as it does.
HOST_EXPORT ClipHandle* HOST_CC avs_new_c_filter(Env* env, FilterInfo** fi, Value child, int store_child) {
  CheckEnv(env, "avs_new_c_filter");
  FilterClip* filter = new FilterClip(env->host);
  // Starts from a copy of the child's description, which the plugin may then edit. Without a clip
  // it stays all zero.
  if (child.type == 'c') filter->fi.vi = *static_cast<ClipObject*>(child.d.clip)->Info();
  if (store_child) {
    if (child.type != 'c') Fatal("avs_new_c_filter storing a child that is no clip");
    // The filter takes a reference of its own; the one in the caller's value remains the caller's
    // to release.
    AddRef(static_cast<ClipObject*>(child.d.clip));
    filter->fi.child = new ClipHandle{static_cast<ClipObject*>(child.d.clip)};
  }
  *fi = &filter->fi;
  return new ClipHandle{filter};
}

HOST_EXPORT ClipHandle* HOST_CC avs_take_clip(Value v, Env* env) {
  CheckEnv(env, "avs_take_clip");
  if (v.type != 'c') Fatal("avs_take_clip of a value that is no clip");
  // The new handle gets its own reference, so the value and the handle must each be released.
  AddRef(static_cast<ClipObject*>(v.d.clip));
  return new ClipHandle{static_cast<ClipObject*>(v.d.clip)};
}

HOST_EXPORT void HOST_CC avs_release_clip(ClipHandle* clip) {
  ReleaseObject(clip->object);
  delete clip;
}

HOST_EXPORT ClipHandle* HOST_CC avs_copy_clip(ClipHandle* clip) {
  AddRef(clip->object);
  return new ClipHandle{clip->object};
}

HOST_EXPORT void HOST_CC avs_set_to_clip(Value* v, ClipHandle* clip) {
  // Overwrites v without releasing what it held. The handle keeps its reference and must still be
  // released.
  std::memset(v, 0, sizeof *v);
  v->type = 'c';
  v->d.clip = clip->object;
  AddRef(clip->object);
}

HOST_EXPORT void HOST_CC avs_release_value(Value v) {
  if (v.type == 'c') ReleaseObject(static_cast<ClipObject*>(v.d.clip));
}

HOST_EXPORT void HOST_CC avs_copy_value(Value* dest, Value src) {
  *dest = src;
  if (src.type == 'c') AddRef(static_cast<ClipObject*>(src.d.clip));
}

HOST_EXPORT const VideoInfo* HOST_CC avs_get_video_info(ClipHandle* clip) { return clip->object->Info(); }

HOST_EXPORT int HOST_CC avs_get_version(ClipHandle*) { return 12; }

HOST_EXPORT int HOST_CC avs_get_parity(ClipHandle* clip, int n) {
  clip->error = nullptr;
  return clip->object->Parity(n) ? 1 : 0;
}

HOST_EXPORT Frame* HOST_CC avs_get_frame(ClipHandle* clip, int n) {
  clip->error = nullptr;
  std::string error;
  Frame* frame = clip->object->GetFrame(n, error);
  if (!frame) {
    // Kept for the host's life, as the message may be read by another thread.
    static std::mutex mutex;
    // Never freed, and a deque so that earlier messages stay in place as more are added. Each
    // failed request adds one string.
    static std::deque<std::string>* messages = new std::deque<std::string>;
    std::lock_guard lock(mutex);
    messages->push_back(error);
    clip->error = messages->back().c_str();
  }
  return frame;
}

// Null unless the latest frame request through this handle failed; asking for parity clears it as
// well.
HOST_EXPORT const char* HOST_CC avs_clip_get_error(ClipHandle* clip) { return clip->error; }

HOST_EXPORT Frame* HOST_CC avs_new_video_frame_a(Env* env, const VideoInfo* vi, int align) {
  CheckEnv(env, "avs_new_video_frame_a");
  return MakeFrame(*vi, align, 0);
}

HOST_EXPORT void HOST_CC avs_release_video_frame(Frame* frame) { ReleaseFrame(frame); }

// Shares the frame without copying pixels. Neither holder can write to it until the other has
// released its reference.
HOST_EXPORT Frame* HOST_CC avs_copy_video_frame(Frame* frame) {
  ++frame->refs;
  return frame;
}

HOST_EXPORT int HOST_CC avs_get_pitch_p(const Frame* frame, int plane) {
  const int p = PlaneIndex(frame, plane);
  return p < 0 ? 0 : frame->pitch[p];
}
HOST_EXPORT int HOST_CC avs_get_row_size_p(const Frame* frame, int plane) {
  const int p = PlaneIndex(frame, plane);
  return p < 0 ? 0 : frame->row_size[p];
}
HOST_EXPORT int HOST_CC avs_get_height_p(const Frame* frame, int plane) {
  const int p = PlaneIndex(frame, plane);
  return p < 0 ? 0 : frame->height[p];
}
HOST_EXPORT const uint8_t* HOST_CC avs_get_read_ptr_p(const Frame* frame, int plane) {
  const int p = PlaneIndex(frame, plane);
  return p < 0 ? nullptr : frame->data[p];
}
// Null for the Y plane of a frame that is not writable, as in the host.
HOST_EXPORT uint8_t* HOST_CC avs_get_write_ptr_p(const Frame* frame, int plane) {
  const int p = PlaneIndex(frame, plane);
  if (p < 0) return nullptr;
  if (frame->refs != 1) {
    if (p == 0) return nullptr;
    // Reaching a chroma plane here means the plugin went on although the frame was not its own to
    // write.
    Fatal("avs_get_write_ptr_p of a chroma plane of a shared frame");
  }
  return frame->data[p];
}
HOST_EXPORT int HOST_CC avs_is_writable(const Frame* frame) { return frame->refs == 1; }

HOST_EXPORT int HOST_CC avs_get_cpu_flags(Env* env) {
  CheckEnv(env, "avs_get_cpu_flags");
  return env->host->cpu_flags;
}

// Returns 0 when the host's interface is at least the version asked for. A host at 8 asked for 11
// answers -1 and leaves a message.
HOST_EXPORT int HOST_CC avs_check_version(Env* env, int version) {
  CheckEnv(env, "avs_check_version");
  if (env->host->interface_version >= version) return 0;
  SetError(env, "Plugin was designed for a later version of Avisynth (" + std::to_string(version) + ")");
  return -1;
}

HOST_EXPORT const char* HOST_CC avs_get_error(Env* env) {
  // Makes its own check because CheckEnv would clear the text being asked for. The returned
  // pointer lasts until the next call with an env on this thread.
  if (!env->alive) Fatal("avs_get_error with a temporary env kept after its call");
  return error_slot.env == env && error_slot.set ? error_slot.text.c_str() : nullptr;
}

HOST_EXPORT char* HOST_CC avs_save_string(Env* env, const char* s, int length) {
  CheckEnv(env, "avs_save_string");
  // A negative length means the text ends at its null character; otherwise exactly that many
  // characters are kept. The copy lives until the host is destroyed.
  return const_cast<char*>(env->host->Save(length < 0 ? std::string(s) : std::string(s, size_t(length))));
}

// The version queries answer from 8.1 on; 8.0 knows neither.
HOST_EXPORT size_t HOST_CC avs_get_env_property(Env* env, int which) {
  CheckEnv(env, "avs_get_env_property");
  const Host::State& s = *env->host;
  const bool answers_versions = s.interface_version > 8 || s.interface_bugfix > 0;
  if ((which == 8 || which == 9) && answers_versions)
    return size_t(which == 8 ? s.interface_version : s.interface_bugfix);
  if (which == 2 || which == 1) return 4;
  if (which == 902 || which == 903) return 64;
  // Zero can also be a real answer, such as bugfix 0 on interface 9, so only the error text tells
  // the two apart.
  SetError(env, "Unknown property request in avs_get_env_property");
  return 0;
}

HOST_EXPORT void HOST_CC avs_copy_frame_props(Env* env, const Frame* src, Frame* dst) {
  CheckEnv(env, "avs_copy_frame_props");
  if (dst->refs != 1) Fatal("avs_copy_frame_props into a shared frame");
  // Replaces the whole map; properties dst had before are lost.
  dst->props = src->props;
}

HOST_EXPORT const PropMap* HOST_CC avs_get_frame_props_ro(Env* env, const Frame* frame) {
  CheckEnv(env, "avs_get_frame_props_ro");
  // The frame's own map, not a copy, so it must not be used after the frame is released.
  return &frame->props;
}

// The host does not check; a plugin writing a shared frame's map changes
// frames other filters hold.
HOST_EXPORT PropMap* HOST_CC avs_get_frame_props_rw(Env* env, Frame* frame) {
  CheckEnv(env, "avs_get_frame_props_rw");
  if (frame->refs != 1) Fatal("avs_get_frame_props_rw of a shared frame");
  return &frame->props;
}

namespace {

// Finds an element for reading, testing for a missing key, then the wrong type, then the index.
// The result goes to *error if the caller gave one; otherwise a failure becomes the env's error.
// The getters return 0 on failure, which may also be a stored value.
const PropValue* Element(Env* env, const PropMap* map, const char* key, int index, char type, int* error) {
  int code = kPropSuccess;
  const PropValue* value = nullptr;
  if (auto it = map->values.find(key); it == map->values.end()) code = kPropUnset;
  else if (it->second.type != type) code = kPropType;
  else if (index < 0 || index >= it->second.size()) code = kPropIndex;
  else value = &it->second;
  if (error) *error = code;
  else if (code != kPropSuccess) SetError(env, std::string("property read failed: ") + key);
  return value;
}

bool ValidKey(const char* key) {
  // An empty key fails here, as its first character is the terminator. "_Field1" passes and
  // "1Field" does not.
  if (!key || !(std::isalpha(static_cast<unsigned char>(key[0])) || key[0] == '_')) return false;
  for (const char* c = key + 1; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
  return true;
}

// The value to write one element of type `type` into, or null when the
// key is invalid or an append meets another type.
PropValue* Slot(Env* env, PropMap* map, const char* key, char type, int mode, bool& done) {
  done = false;
  if (mode != kPropReplace && mode != kPropAppend && mode != kPropTouch) {
    SetError(env, "Invalid prop append mode");
    done = true;
    return nullptr;
  }
  if (!ValidKey(key)) return nullptr;
  // Creates the entry if the key is new, with type 'u', which any type may then take over.
  PropValue& value = map->values[key];
  if (value.type != type) {
    // Returns before anything is changed, so a refused append or touch leaves the old value as it
    // was.
    if (mode != kPropReplace && value.type != 'u') return nullptr;
    value = PropValue{};
    value.type = type;
  } else if (mode == kPropReplace) {
    value = PropValue{};
    value.type = type;
  }
  // Touch adds no element: it makes an empty entry of the type or leaves an existing one alone.
  // Replacing with 5 and appending 7 gives 5, 7; a touch keeps both, and replacing with 9 leaves
  // only 9.
  if (mode == kPropTouch) done = true;
  return &value;
}

}  // namespace

HOST_EXPORT int HOST_CC avs_prop_num_keys(Env* env, const PropMap* map) {
  CheckEnv(env, "avs_prop_num_keys");
  return int(map->values.size());
}

HOST_EXPORT int HOST_CC avs_prop_num_elements(Env* env, const PropMap* map, const char* key) {
  CheckEnv(env, "avs_prop_num_elements");
  auto it = map->values.find(key);
  // A missing key gives -1, while one that was only touched gives 0.
  return it == map->values.end() ? -1 : it->second.size();
}

HOST_EXPORT char HOST_CC avs_prop_get_type(Env* env, const PropMap* map, const char* key) {
  CheckEnv(env, "avs_prop_get_type");
  auto it = map->values.find(key);
  return it == map->values.end() ? 'u' : it->second.type;
}

HOST_EXPORT int64_t HOST_CC avs_prop_get_int(Env* env, const PropMap* map, const char* key, int index, int* error) {
  CheckEnv(env, "avs_prop_get_int");
  const PropValue* value = Element(env, map, key, index, 'i', error);
  return value ? value->ints[size_t(index)] : 0;
}

HOST_EXPORT double HOST_CC avs_prop_get_float(Env* env, const PropMap* map, const char* key, int index, int* error) {
  CheckEnv(env, "avs_prop_get_float");
  const PropValue* value = Element(env, map, key, index, 'f', error);
  return value ? value->floats[size_t(index)] : 0;
}

HOST_EXPORT int HOST_CC avs_prop_set_int(Env* env, PropMap* map, const char* key, int64_t v, int mode) {
  CheckEnv(env, "avs_prop_set_int");
  bool done;
  PropValue* value = Slot(env, map, key, 'i', mode, done);
  // Tested before the null check, because done means there is nothing to add, whether or not a
  // value came back.
  if (done) return 0;
  if (!value) return 1;
  value->ints.push_back(v);
  return 0;
}

HOST_EXPORT int HOST_CC avs_prop_set_float(Env* env, PropMap* map, const char* key, double v, int mode) {
  CheckEnv(env, "avs_prop_set_float");
  bool done;
  PropValue* value = Slot(env, map, key, 'f', mode, done);
  if (done) return 0;
  if (!value) return 1;
  value->floats.push_back(v);
  return 0;
}

HOST_EXPORT int HOST_CC avs_prop_delete_key(Env* env, PropMap* map, const char* key) {
  CheckEnv(env, "avs_prop_delete_key");
  return map->values.erase(key) ? 1 : 0;
}

HOST_EXPORT void HOST_CC avs_clear_map(Env* env, PropMap* map) {
  CheckEnv(env, "avs_clear_map");
  map->values.clear();
}

// ---------------------------------------------------------------------------
// The host as the tests drive it.

namespace {

Argument MakeArgument(Argument::Kind kind, std::string name) {
  // Zeroes the fields this kind does not use.
  Argument arg{};
  arg.kind = kind;
  arg.name = std::move(name);
  return arg;
}

}  // namespace

Argument ClipArg(HostClip* clip) {
  Argument arg = MakeArgument(Argument::kClip, {});
  arg.clip = clip;
  return arg;
}
Argument IntArg(int64_t value, std::string name) {
  Argument arg = MakeArgument(Argument::kInt, std::move(name));
  arg.integer = value;
  return arg;
}
// Unlike IntArg, whose value is always cut to an int, this reaches an ..._init2 plugin in full 64
// bits.
Argument LongArg(int64_t value, std::string name) {
  Argument arg = MakeArgument(Argument::kLong, std::move(name));
  arg.integer = value;
  return arg;
}
Argument FloatArg(double value, std::string name) {
  Argument arg = MakeArgument(Argument::kFloat, std::move(name));
  arg.real = value;
  return arg;
}
Argument DoubleArg(double value, std::string name) {
  Argument arg = MakeArgument(Argument::kDouble, std::move(name));
  arg.real = value;
  return arg;
}
Argument BoolArg(bool value, std::string name) {
  Argument arg = MakeArgument(Argument::kBool, std::move(name));
  // Kept in the integer field, where ValueOf reads it back.
  arg.integer = value;
  return arg;
}
Argument StringArg(std::string value, std::string name) {
  Argument arg = MakeArgument(Argument::kString, std::move(name));
  arg.text = std::move(value);
  return arg;
}

Host::Host(int cpu_flags, int interface_version, int interface_bugfix)
    : state_(new State(cpu_flags, interface_version, interface_bugfix)) {}

// Defined here because State is complete only in this file.
Host::~Host() = default;

// The host's probing: the C++ 2.6 entry point first (not ours to serve),
// then the C ones (..._init2 from interface 11 on), each under the names
// the host looks up on this target.
std::string Host::LoadPlugin(const std::string& path) {
  State& s = *state_;
  // A path already loaded counts as success and its entry point is not run again. Paths are
  // compared as text, so another spelling of the same file is not recognised.
  for (const std::string& known : s.loaded_paths)
    if (known == path) return {};
  std::string error;
  platform::LoadedModule module = platform::LoadedModule::Open(path, error);
  if (!module) return "Cannot load file '" + path + "'. Reason: " + error;
  if (module.Symbol("AvisynthPluginInit3") || module.Symbol("_AvisynthPluginInit3@8"))
    return "'" + path + "' is a C++ plugin, which this host does not load";
  struct Candidate {
    const char* name;
    bool init2;
  };
#if defined(_WIN32) && !defined(_WIN64)
  const Candidate candidates[] = {{"_avisynth_c_plugin_init2@4", true}, {"avisynth_c_plugin_init2@4", true},
                                  {"avisynth_c_plugin_init2", true},    {"_avisynth_c_plugin_init@4", false},
                                  {"avisynth_c_plugin_init@4", false},  {"avisynth_c_plugin_init", false}};
#elif defined(_WIN32)
  const Candidate candidates[] = {{"avisynth_c_plugin_init2", true}, {"_avisynth_c_plugin_init2@4", true},
                                  {"avisynth_c_plugin_init", false}, {"_avisynth_c_plugin_init@4", false}};
#else
  const Candidate candidates[] = {{"avisynth_c_plugin_init2", true}, {"avisynth_c_plugin_init", false}};
#endif
  // The first name found wins, so a plugin with both entry points is entered through ..._init2 if
  // the interface version allows it.
  for (const Candidate& candidate : candidates) {
    // Hosts before interface 11 know ..._init alone.
    if (candidate.init2 && s.interface_version < 11) continue;
    void* entry = module.Symbol(candidate.name);
    if (!entry) continue;
    s.entry_point = candidate.name;
    // Must be set before the entry point is called, as avs_add_function reads both this and
    // loading_init2 during that call.
    s.basename = Basename(path);
    s.loading_init2 = candidate.init2;
    // A wrapper on the host's stack, valid only during the call.
    Env env{&s, true};
    const char* text = reinterpret_cast<EntryPoint>(entry)(&env);
    env.alive = false;
    s.plugin_text = text ? text : "";
    s.basename.clear();
    // Keeps the module with the host, since its registered functions are called later. On the
    // failing paths it goes out of scope with this function.
    s.modules.push_back(std::move(module));
    s.loaded_paths.push_back(path);
    return {};
  }
  return "'" + path + "' cannot be used as a plugin for AviSynth.";
}

const std::string& Host::entry_point() const { return state_->entry_point; }
const std::string& Host::plugin_text() const { return state_->plugin_text; }

// In order of registration, with the prefixed name following each plain one.
std::vector<Registration> Host::Functions() const {
  std::vector<Registration> names;
  for (const Function& f : state_->functions) names.push_back(Registration{f.name, f.params});
  return names;
}

HostClip* Host::NewSource(const ClipInfo& info, Painter paint, std::function<bool(int)> parity) {
  SourceClip* clip = new SourceClip;
  // The audio fields stay zero, which describes a clip without sound.
  std::memset(&clip->vi, 0, sizeof clip->vi);
  clip->vi.width = info.width, clip->vi.height = info.height;
  clip->vi.fps_numerator = info.fps_num, clip->vi.fps_denominator = info.fps_den;
  clip->vi.num_frames = info.num_frames, clip->vi.pixel_type = info.pixel_type;
  clip->vi.image_type = info.image_type;
  clip->paint = std::move(paint);
  clip->parity = std::move(parity);
  clip->host = state_.get();
  // The handle takes over the object's first reference; the caller ends it with Release.
  return new HostClip{new ClipHandle{clip}};
}

// Calls the newest registration of that name whose parameters fit and returns a clip to be given
// to Release, or null with the error set.
HostClip* Host::Invoke(const std::string& function, const std::vector<Argument>& args, std::string& error) {
  State& s = *state_;
  // Searched backwards, so a later registration hides an earlier one with the same parameters,
  // while older overloads still get their turn when the arguments do not fit.
  for (auto it = s.functions.rbegin(); it != s.functions.rend(); ++it) {
    if (!SameName(it->name, function)) continue;
    std::vector<Param> params;
    // The result can be ignored: avs_add_function stores only strings that parsed.
    ParseParams(it->params, params);
    std::vector<const Argument*> bound;
    if (!Bind(params, args, bound)) continue;
    // Both this and the values must live until apply returns, as the array passed to the plugin
    // points into them.
    Boxes boxes;
    std::vector<Value> values;
    for (const Argument* arg : bound) values.push_back(ValueOf(arg, it->init2, boxes));
    Value array = VoidValue();
    array.type = 'a';
    array.array_size = short(values.size());
    array.d.array = values.data();
    Env* env = s.TemporaryEnv();
    Value result = it->apply(env, array, it->user_data);
    // Retired but not freed, so a plugin that kept the env is caught by CheckEnv.
    env->alive = false;
    // Drops the references ValueOf took. A filter that keeps a clip must have taken its own by
    // now.
    for (const Value& v : values) avs_release_value(v);
    // An error ends the search; older overloads are not tried after a function has run.
    if (result.type == 'e') {
      error = result.d.string ? result.d.string : "";
      return nullptr;
    }
    if (result.type != 'c') {
      avs_release_value(result);
      error = function + " did not return a clip";
      return nullptr;
    }
    // The host takes over the value's reference.
    return new HostClip{new ClipHandle{static_cast<ClipObject*>(result.d.clip)}};
  }
  error = "Script error: Invalid arguments to function '" + function + "'.";
  return nullptr;
}

ClipInfo Host::InfoOf(HostClip* clip) const {
  const VideoInfo& vi = *clip->handle->object->Info();
  return ClipInfo{vi.width, vi.height, vi.fps_numerator, vi.fps_denominator, vi.num_frames, vi.pixel_type,
                  vi.image_type};
}

// First sends a hint that must be answered with 0, which catches a filter returning one value for
// everything, then asks for the mode.
int Host::MtModeOf(HostClip* clip) const {
  ClipObject* object = clip->handle->object;
  if (object->CacheHints(1000, 0) != 0) Fatal("set_cache_hints violates semantic contracts: 1000 answered nonzero");
  return object->CacheHints(kCacheGetMtMode, 0);
}

bool Host::ParityOf(HostClip* clip, int n) const { return clip->handle->object->Parity(n) != 0; }

// Copies out what the caller wants and releases the frame, so the results do not depend on its
// lifetime. Either output may be null. On failure, planes and props are left untouched.
bool Host::GetFrame(HostClip* clip, int n, std::vector<PlaneBytes>* planes, Properties* props, std::string& error) {
  Frame* frame = clip->handle->object->GetFrame(n, error);
  if (!frame) return false;
  if (planes) {
    planes->assign(size_t(frame->planes), PlaneBytes{});
    for (int p = 0; p < frame->planes; ++p) {
      PlaneBytes& plane = (*planes)[p];
      plane.width = frame->row_size[p];
      plane.height = frame->height[p];
      // Appends only the visible bytes of each row, so planes can be compared whatever their
      // pitch.
      for (int y = 0; y < plane.height; ++y) {
        const uint8_t* row = frame->data[p] + ptrdiff_t(y) * frame->pitch[p];
        plane.bytes.insert(plane.bytes.end(), row, row + plane.width);
      }
    }
  }
  if (props) {
    props->clear();
    for (auto& [key, value] : frame->props.values)
      props->emplace_back(key, Property{value.ints, value.floats, value.data});
  }
  ReleaseFrame(frame);
  return true;
}

// Counts requests to all sources of this host together, not per clip. Set it while no request is
// waiting, since a change does not wake those already blocked.
void Host::RendezvousInSourceFrames(int threads) {
  std::lock_guard lock(state_->rendezvous_mutex);
  state_->rendezvous_size = threads;
}

void Host::UseHostLayout(bool on) { host_layout = on; }

// May run the plugin's free_filter if this was the last reference, so the host and its modules
// must still exist.
void Host::Release(HostClip* clip) {
  avs_release_clip(clip->handle);
  delete clip;
}

}  // namespace varkel::avstest
