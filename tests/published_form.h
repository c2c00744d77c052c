// The platform's plugin interface in its published binary form, for the
// Itanium C++ ABI, written from the platform's tables and not from our
// interface header: the far side of the boundary for the tests that check
// the module and our host against it.
//
// Methods are called as free functions taking the object first. Handles
// and values are given a user-written destructor on purpose: the ABI then
// returns them through a hidden pointer and passes them by reference to a
// copy, exactly as it does the interface's own handle classes.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

namespace published {

struct Buffer {
  uint8_t* data;
  int data_size;
  long sequence_number;
  long refcount;
};

struct Frame {
  long refcount;
  Buffer* vfb;
  int offset, pitch, row_size, height, offsetU, offsetV, pitchUV;
};

struct Info {
  int width, height;
  unsigned fps_numerator, fps_denominator;
  int num_frames, pixel_type;
  int audio_samples_per_second, sample_type;
  int64_t num_audio_samples;
  int nchannels, image_type;
};

constexpr int kYV12 = int(0xA0000008u), kYV16 = int(0xA0000308u);
constexpr int kIntegerSse = 0x08, kSse2 = 0x20, kArmNeon = 0x01;

// Virtual slots as the platform numbers them for the Itanium ABI.
enum ClipSlot { kGetVersion, kGetFrame, kGetParity, kGetAudio, kSetCacheHints, kGetVideoInfo, kDestroy, kDelete };
enum EnvSlot {
  kEnvDestroy, kEnvDelete, kGetCPUFlags, kSaveString, kSprintf, kVSprintf, kThrowError, kAddFunction,
  kFunctionExists, kInvoke, kGetVar, kSetVar, kSetGlobalVar, kPushContext, kPopContext, kNewVideoFrame,
  kMakeWritable, kBitBlt, kAtExit, kCheckVersion, kSubframe, kSetMemoryMax, kSetWorkingDir, kEnvSlots
};

// An object of the interface: a vtable pointer first, then its members.
struct Clip {
  void* const* vtable;
  long refcnt;
};

template <class F>
F Slot(const void* object, int index) {
  return reinterpret_cast<F>((*static_cast<void* const* const*>(object))[index]);
}

// Counts are shared with the module and with other threads, so they change
// only by atomic read-modify-write, as the platform's own inline code does
// it; the members stay plain `long`s to keep the platform's layout.
inline long CountUp(long& count) { return __atomic_add_fetch(&count, 1, __ATOMIC_ACQ_REL); }
inline long CountDown(long& count) { return __atomic_sub_fetch(&count, 1, __ATOMIC_ACQ_REL); }
inline long CountOf(const long& count) { return __atomic_load_n(&count, __ATOMIC_ACQUIRE); }

inline void AddRef(Clip* clip) { CountUp(clip->refcnt); }
inline void Release(Clip* clip) {
  if (CountDown(clip->refcnt) == 0) Slot<void (*)(Clip*)>(clip, kDelete)(clip);
}

// A frame's last reference going takes one from its buffer's count too.
// The buffer is read first: once the count is 0 the host may reuse the
// frame over another buffer.
inline void AddRef(Frame* frame) { CountUp(frame->refcount); }
inline void Release(Frame* frame) {
  Buffer* const buffer = frame->vfb;
  if (CountDown(frame->refcount) == 0) CountDown(buffer->refcount);
}

struct FrameHandle {
  Frame* p = nullptr;
  FrameHandle() = default;
  explicit FrameHandle(Frame* f) : p(f) {
    if (p) AddRef(p);
  }
  FrameHandle(const FrameHandle& other) : FrameHandle(other.p) {}
  FrameHandle& operator=(const FrameHandle&) = delete;
  ~FrameHandle() {
    if (p) Release(p);
  }
};

struct Value {
  short type = 'v';
  short array_size = 0;
  union {
    Clip* clip;
    int integer;
    const Value* array;
  };
  Value() : array(nullptr) {}
  Value(const Value& other) : type(other.type), array_size(other.array_size), array(other.array) {
    if (type == 'c' && clip) AddRef(clip);
  }
  Value& operator=(const Value&) = delete;
  ~Value() {
    if (type == 'c' && clip) Release(clip);
  }
  static Value OfClip(Clip* c) {
    Value v;
    v.type = 'c';
    v.clip = c;
    AddRef(c);
    return v;
  }
  static Value OfInt(int i) {
    Value v;
    v.type = 'i';
    v.integer = i;
    return v;
  }
};

// What a host's ThrowError throws. A test's own class: the module never
// catches it, it only unwinds through the module's frames.
class AvisynthError {
 public:
  const char* const msg;
};

// An environment: its vtable, then whatever its host keeps.
struct Env {
  void* const* vtable;
  void* context;
};
using ApplyFunc = Value (*)(Value args, void* user_data, Env* env);
using ShutdownFunc = void (*)(void* user_data, Env* env);

// The slots a version-2 module calls, as a host serves them.
struct ModuleSlots {
  int (*get_cpu_flags)(Env*);
  char* (*save_string)(Env*, const char*, int);
  void (*throw_error)(Env*, const char*, ...);
  void (*add_function)(Env*, const char*, const char*, ApplyFunc, void*);
  void* new_video_frame;  // returns a frame handle through the hidden pointer
};

template <void (*Report)(Env*, int slot), int N>
void ReportSlot(Env* env) {
  Report(env, N);
}

template <void (*Report)(Env*, int slot), int... N>
constexpr std::array<void*, sizeof...(N)> SlotTraps(std::integer_sequence<int, N...>) {
  return {reinterpret_cast<void*>(&ReportSlot<Report, N>)...};
}

// An environment's table: the module's slots, and every other slot a trap
// that reports its number.
template <void (*Report)(Env*, int slot)>
std::array<void*, kEnvSlots> EnvTableOf(const ModuleSlots& slots) {
  auto table = SlotTraps<Report>(std::make_integer_sequence<int, kEnvSlots>());
  table[kGetCPUFlags] = reinterpret_cast<void*>(slots.get_cpu_flags);
  table[kSaveString] = reinterpret_cast<void*>(slots.save_string);
  table[kThrowError] = reinterpret_cast<void*>(slots.throw_error);
  table[kAddFunction] = reinterpret_cast<void*>(slots.add_function);
  table[kNewVideoFrame] = slots.new_video_frame;
  return table;
}

}  // namespace published
