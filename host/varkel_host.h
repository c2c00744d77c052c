// The frame server's plugin interface, version 2, in the binary form its
// hosts speak: the classes, their members in order, the environment's
// virtual slots in order and the platform's constants. A plugin compiles
// against this header alone and needs no symbol of the host process: every
// call it makes is a virtual of the environment or of a clip, or inline
// here.
//
// The calling-convention keywords matter on 32-bit Windows only, where the
// hosts are built by Microsoft's compiler; elsewhere they expand to nothing.
// Counted handles count atomically: hosts hand one frame to several threads
// and may call one clip from several at once.
//
// Only C headers here: the Windows builds of the module and of our host's
// side of this interface are freestanding, with no C++ standard library.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define VARKEL_STDCALL __stdcall
#define VARKEL_CDECL __cdecl
#else
#define VARKEL_STDCALL
#define VARKEL_CDECL
#endif

// Hosts on the Itanium C++ ABI (Linux, macOS) release every clip argument
// once more after a successful factory call, so a module adds one reference
// to each just before it returns; under Microsoft's ABI that extra release
// does not happen. Our host keeps the same protocol.
#if defined(_MSC_VER)
#define VARKEL_HOST_RELEASES_CLIP_ARGUMENTS 0
#else
#define VARKEL_HOST_RELEASES_CLIP_ARGUMENTS 1
#endif

typedef unsigned char BYTE;

// Reference counts are shared with the host and its other threads, so each
// change is one interlocked read-modify-write on the member itself, as the
// platform's own inline code makes it; the layout stays the platform's.
#if defined(_MSC_VER) && !defined(__clang__)
extern "C" long __cdecl _InterlockedIncrement(long volatile* addend);
extern "C" long __cdecl _InterlockedDecrement(long volatile* addend);
#pragma intrinsic(_InterlockedIncrement, _InterlockedDecrement)
inline long VarkelCountUp(long* count) { return _InterlockedIncrement(count); }
inline long VarkelCountDown(long* count) { return _InterlockedDecrement(count); }
inline long VarkelCountOf(const long* count) { return *static_cast<const volatile long*>(count); }
#else
inline long VarkelCountUp(long* count) { return __atomic_add_fetch(count, 1, __ATOMIC_SEQ_CST); }
inline long VarkelCountDown(long* count) { return __atomic_sub_fetch(count, 1, __ATOMIC_SEQ_CST); }
inline long VarkelCountOf(const long* count) { return __atomic_load_n(count, __ATOMIC_ACQUIRE); }
#endif

enum { AVISYNTH_INTERFACE_VERSION = 2 };

// ---------------------------------------------------------------------------
// CPU flags reported by IScriptEnvironment::GetCPUFlags, as x86 hosts give
// them. AArch64 hosts give the low bits meanings of their own.

enum {
  CPUF_FORCE = 0x01,
  CPUF_FPU = 0x02,
  CPUF_MMX = 0x04,
  CPUF_INTEGER_SSE = 0x08,  // the MMX extensions of SSE: the byte operations every filter needs
  CPUF_SSE = 0x10,
  CPUF_SSE2 = 0x20,
  CPUF_3DNOW = 0x40,
  CPUF_3DNOW_EXT = 0x80,
  CPUF_X86_64 = 0xA0,
  CPUF_SSE3 = 0x100,
  CPUF_SSSE3 = 0x200,
  CPUF_SSE4_1 = 0x400,
  CPUF_AVX = 0x800,
  CPUF_SSE4_2 = 0x1000,
  CPUF_AVX2 = 0x2000,

  CPUF_ARM_NEON = 0x01,  // always set by AArch64 hosts
  CPUF_ARM_DOTPROD = 0x02,
  CPUF_ARM_SVE2 = 0x04,
  CPUF_ARM_I8MM = 0x08,
  CPUF_ARM_SVE2_1 = 0x10,
};

// ---------------------------------------------------------------------------
// Pixel types.

enum : unsigned {
  CS_BGR = 1u << 28,
  CS_YUV = 1u << 29,
  CS_INTERLEAVED = 1u << 30,
  CS_PLANAR = 1u << 31,

  CS_BGR24 = 1 << 0 | CS_BGR | CS_INTERLEAVED,  // 0x50000001
  CS_BGR32 = 1 << 1 | CS_BGR | CS_INTERLEAVED,  // 0x50000002
  CS_YUY2 = 1 << 2 | CS_YUV | CS_INTERLEAVED,   // 0x60000004
  CS_YV12 = 1 << 3 | CS_YUV | CS_PLANAR,        // 0xA0000008: 4:2:0, V plane first
  CS_I420 = 1 << 4 | CS_YUV | CS_PLANAR,        // 0xA0000010: 4:2:0, U plane first
  CS_IYUV = CS_I420,
  // As successor hosts encode them: 4:2:2, 4:4:4, 4:1:1 and luma alone.
  CS_YV16 = CS_PLANAR | CS_YUV | 1 << 3 | 3 << 8,          // 0xA0000308
  CS_YV24 = CS_PLANAR | CS_YUV | 1 << 3 | 3 << 8 | 3,      // 0xA000030B
  CS_YV411 = CS_PLANAR | CS_YUV | 1 << 3 | 3 << 8 | 1,     // 0xA0000309
  CS_Y8 = CS_PLANAR | CS_YUV | CS_INTERLEAVED,             // 0xE0000000

  // How successor hosts encode further planar formats in the same word.
  CS_SUB_WIDTH_MASK = 7u,          // 0 half, 1 quarter, 3 full
  CS_VPLANEFIRST = 1u << 3,
  CS_UPLANEFIRST = 1u << 4,
  CS_SUB_HEIGHT_MASK = 7u << 8,    // same codes
  CS_SAMPLE_BITS_MASK = 7u << 16,  // 0: 8 bits
  CS_ALPHA = 1u << 27,
};

// image_type flags.
enum {
  IT_BFF = 1 << 0,
  IT_TFF = 1 << 1,
  IT_FIELDBASED = 1 << 2,
};

// Plane selectors; the aligned forms ask for the row size rounded up to
// FRAME_ALIGN.
enum {
  PLANAR_Y = 1 << 0,
  PLANAR_U = 1 << 1,
  PLANAR_V = 1 << 2,
  PLANAR_ALIGNED = 1 << 3,
  PLANAR_Y_ALIGNED = PLANAR_Y | PLANAR_ALIGNED,
  PLANAR_U_ALIGNED = PLANAR_U | PLANAR_ALIGNED,
  PLANAR_V_ALIGNED = PLANAR_V | PLANAR_ALIGNED,
};

enum { FRAME_ALIGN = 16 };

// ---------------------------------------------------------------------------

struct VideoInfo {
  int width, height;
  unsigned fps_numerator, fps_denominator;
  int num_frames;
  int pixel_type;

  int audio_samples_per_second;
  int sample_type;
  int64_t num_audio_samples;
  int nchannels;

  int image_type;

  bool HasVideo() const { return width != 0; }
  bool IsPlanar() const { return (unsigned(pixel_type) & CS_PLANAR) != 0; }
  bool Is(unsigned type) const { return (unsigned(pixel_type) & type) == type; }
  // 8-bit 4:2:0 in either plane order. Successor hosts' deeper, alpha and
  // other subsampled formats also hold all bits of CS_YV12, so the bits that
  // tell them apart must be clear; the bits this test ignores (chroma
  // placement among them) do not change the planes' shape.
  bool IsYV12() const {
    constexpr unsigned kShapeBits =
        0xF8000000u | CS_SAMPLE_BITS_MASK | CS_SUB_HEIGHT_MASK | CS_UPLANEFIRST | CS_VPLANEFIRST | CS_SUB_WIDTH_MASK;
    const unsigned shape = unsigned(pixel_type) & kShapeBits;
    return shape == CS_YV12 || shape == CS_I420;
  }
  bool IsTFF() const { return (image_type & IT_TFF) != 0; }
  bool IsBFF() const { return (image_type & IT_BFF) != 0; }
};

// ---------------------------------------------------------------------------
// Frames. A VideoFrame describes planes inside a VideoFrameBuffer; the host
// makes both and reclaims any whose count has dropped to zero. Successor
// hosts append members after these; nothing here reads past them.

class VideoFrameBuffer {
 public:
  BYTE* data;
  int data_size;
  long sequence_number;  // bumped whenever a write pointer is handed out
  long refcount;         // the frames that refer to this buffer

  BYTE* GetData() const { return data; }
  int GetDataSize() const { return data_size; }
};

class VideoFrame {
 public:
  long refcount;
  VideoFrameBuffer* vfb;
  int offset, pitch, row_size, height;  // the Y plane, or the only one
  int offsetU, offsetV, pitchUV;        // no chroma planes when pitchUV is 0

  int GetPitch(int plane = PLANAR_Y) const {
    return (plane & (PLANAR_U | PLANAR_V)) ? pitchUV : pitch;
  }
  int GetRowSize(int plane = PLANAR_Y) const {
    const bool chroma = (plane & (PLANAR_U | PLANAR_V)) != 0;
    const int bytes = chroma ? (pitchUV ? row_size >> 1 : 0) : row_size;
    if (!(plane & PLANAR_ALIGNED) || bytes == 0) return bytes;
    const int aligned = (bytes + FRAME_ALIGN - 1) & ~(FRAME_ALIGN - 1);
    const int limit = GetPitch(plane);
    return aligned <= limit ? aligned : bytes;
  }
  int GetHeight(int plane = PLANAR_Y) const {
    return (plane & (PLANAR_U | PLANAR_V)) ? (pitchUV ? height >> 1 : 0) : height;
  }

  const BYTE* GetReadPtr(int plane = PLANAR_Y) const { return vfb->data + PlaneOffset(plane); }
  // Only the frame's sole holder may write to it; the Y plane's pointer is
  // null for anyone else.
  BYTE* GetWritePtr(int plane = PLANAR_Y) const {
    if (plane & (PLANAR_U | PLANAR_V)) return vfb->data + PlaneOffset(plane);
    if (!IsWritable()) return nullptr;
    ++vfb->sequence_number;
    return vfb->data + offset;
  }
  bool IsWritable() const { return VarkelCountOf(&refcount) == 1 && VarkelCountOf(&vfb->refcount) == 1; }

  VideoFrameBuffer* GetFrameBuffer() const { return vfb; }
  long RefCount() const { return VarkelCountOf(&refcount); }

  void AddRef() { VarkelCountUp(&refcount); }
  // The last frame reference also gives up the frame's hold on its buffer.
  // The buffer is read first: once the count is 0 the host may reuse the
  // frame.
  void Release() {
    VideoFrameBuffer* const buffer = vfb;
    if (VarkelCountDown(&refcount) == 0) VarkelCountDown(&buffer->refcount);
  }

 private:
  int PlaneOffset(int plane) const {
    return (plane & PLANAR_U) ? offsetU : (plane & PLANAR_V) ? offsetV : offset;
  }
};

class PVideoFrame {
 public:
  PVideoFrame() : p(nullptr) {}
  PVideoFrame(VideoFrame* x) : p(x) { Acquire(); }
  PVideoFrame(const PVideoFrame& other) : p(other.p) { Acquire(); }
  PVideoFrame& operator=(const PVideoFrame& other) {
    VideoFrame* old = p;
    p = other.p;
    Acquire();
    if (old) old->Release();
    return *this;
  }
  ~PVideoFrame() {
    if (p) p->Release();
  }

  VideoFrame* operator->() const { return p; }
  VideoFrame* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }

 private:
  void Acquire() {
    if (p) p->AddRef();
  }
  VideoFrame* p;
};

// ---------------------------------------------------------------------------
// Clips.

class IScriptEnvironment;

class IClip {
 public:
  IClip() : refcnt(0) {}
  IClip(const IClip&) = delete;
  IClip& operator=(const IClip&) = delete;

  virtual int VARKEL_STDCALL GetVersion() { return AVISYNTH_INTERFACE_VERSION; }
  virtual PVideoFrame VARKEL_STDCALL GetFrame(int n, IScriptEnvironment* env) = 0;
  virtual bool VARKEL_STDCALL GetParity(int n) = 0;
  virtual void VARKEL_STDCALL GetAudio(void* buf, int64_t start, int64_t count, IScriptEnvironment* env) = 0;
  // Classic hosts ignore the value; successor hosts read it only from
  // clips whose version is 5 or more.
  virtual int VARKEL_STDCALL SetCacheHints(int cachehints, int frame_range) = 0;
  virtual const VideoInfo& VARKEL_STDCALL GetVideoInfo() = 0;
  virtual ~IClip() {}

  long RefCount() const { return VarkelCountOf(&refcnt); }
  void AddRef() { VarkelCountUp(&refcnt); }
  void Release() {
    if (VarkelCountDown(&refcnt) == 0) delete this;
  }

 private:
  long refcnt;
};

class PClip {
 public:
  PClip() : p(nullptr) {}
  PClip(IClip* x) : p(x) { Acquire(); }
  PClip(const PClip& other) : p(other.p) { Acquire(); }
  PClip& operator=(const PClip& other) {
    IClip* old = p;
    p = other.p;
    Acquire();
    if (old) old->Release();
    return *this;
  }
  ~PClip() {
    if (p) p->Release();
  }

  IClip* operator->() const { return p; }
  IClip* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }

 private:
  void Acquire() {
    if (p) p->AddRef();
  }
  IClip* p;
};

// ---------------------------------------------------------------------------
// Script values. Type letters follow the parameter strings: 'v' void,
// 'c' clip, 'b' bool, 'i' int, 'f' float, 's' string, 'a' array. A clip
// value holds one reference; an array value points at elements it does not
// own, and strings are not owned either.

class AVSValue {
 public:
  AVSValue() : type('v'), array_size(0), clip(nullptr) {}
  AVSValue(IClip* c) : type('c'), array_size(0), clip(c) { AcquireClip(); }
  AVSValue(const PClip& c) : AVSValue(c.get()) {}
  AVSValue(bool b) : type('b'), array_size(0), clip(nullptr) { boolean = b; }
  AVSValue(int i) : type('i'), array_size(0), clip(nullptr) { integer = i; }
  AVSValue(float f) : type('f'), array_size(0), clip(nullptr) { floating_pt = f; }
  AVSValue(double f) : AVSValue(float(f)) {}
  AVSValue(const char* s) : type('s'), array_size(0), clip(nullptr) { string = s; }
  AVSValue(const AVSValue* a, int size) : type('a'), array_size(short(size)), array(a) {}
  AVSValue(const AVSValue& other) : type(other.type), array_size(other.array_size), array(other.array) {
    AcquireClip();
  }
  AVSValue& operator=(const AVSValue& other) {
    if (other.type == 'c' && other.clip) other.clip->AddRef();
    ReleaseClip();
    type = other.type;
    array_size = other.array_size;
    array = other.array;
    return *this;
  }
  ~AVSValue() { ReleaseClip(); }

  bool Defined() const { return type != 'v'; }
  bool IsClip() const { return type == 'c'; }
  bool IsBool() const { return type == 'b'; }
  bool IsInt() const { return type == 'i'; }
  bool IsFloat() const { return type == 'f' || type == 'i'; }
  bool IsString() const { return type == 's'; }
  bool IsArray() const { return type == 'a'; }
  char Type() const { return char(type); }

  PClip AsClip() const { return IsClip() ? PClip(clip) : PClip(); }
  bool AsBool() const { return boolean; }
  int AsInt() const { return integer; }
  float AsFloat() const { return type == 'i' ? float(integer) : floating_pt; }
  const char* AsString() const { return IsString() ? string : nullptr; }

  int ArraySize() const { return IsArray() ? array_size : 1; }
  const AVSValue& operator[](int index) const { return IsArray() ? array[index] : *this; }

 private:
  void AcquireClip() {
    if (type == 'c' && clip) clip->AddRef();
  }
  void ReleaseClip() {
    if (type == 'c' && clip) clip->Release();
  }

  short type;
  short array_size;
  union {
    IClip* clip;
    bool boolean;
    int integer;
    float floating_pt;
    const char* string;
    const AVSValue* array;
  };
};

// What ThrowError throws, by value; hosts catch it by reference. A class,
// not a struct: under Microsoft's ABI handlers match by the decorated name.
class AvisynthError {
 public:
  AvisynthError(const char* message) : msg(message) {}
  const char* const msg;
};

// ---------------------------------------------------------------------------

class IScriptEnvironment {
 public:
  // What Invoke and GetVar throw for a name they do not know.
  class NotFound {};

  typedef AVSValue(VARKEL_CDECL* ApplyFunc)(AVSValue args, void* user_data, IScriptEnvironment* env);
  typedef void(VARKEL_CDECL* ShutdownFunc)(void* user_data, IScriptEnvironment* env);

  virtual ~IScriptEnvironment() {}

  virtual int VARKEL_STDCALL GetCPUFlags() = 0;
  virtual char* VARKEL_STDCALL SaveString(const char* s, int length = -1) = 0;
  virtual char* VARKEL_CDECL Sprintf(const char* fmt, ...) = 0;
  virtual char* VARKEL_STDCALL VSprintf(const char* fmt, va_list val) = 0;
  // Raises a script error carrying the formatted message; never returns.
  [[noreturn]] virtual void VARKEL_CDECL ThrowError(const char* fmt, ...) = 0;
  virtual void VARKEL_STDCALL AddFunction(const char* name, const char* params, ApplyFunc apply,
                                          void* user_data) = 0;
  virtual bool VARKEL_STDCALL FunctionExists(const char* name) = 0;
  virtual AVSValue VARKEL_STDCALL Invoke(const char* name, const AVSValue args, const char** arg_names = 0) = 0;
  virtual AVSValue VARKEL_STDCALL GetVar(const char* name) = 0;
  virtual bool VARKEL_STDCALL SetVar(const char* name, const AVSValue& val) = 0;
  virtual bool VARKEL_STDCALL SetGlobalVar(const char* name, const AVSValue& val) = 0;
  virtual void VARKEL_STDCALL PushContext(int level = 0) = 0;
  virtual void VARKEL_STDCALL PopContext() = 0;
  // A new frame of vi's size, rows aligned to at least `align` bytes, whose
  // only reference is the returned handle.
  virtual PVideoFrame VARKEL_STDCALL NewVideoFrame(const VideoInfo& vi, int align = FRAME_ALIGN) = 0;
  virtual bool VARKEL_STDCALL MakeWritable(PVideoFrame* pvf) = 0;
  virtual void VARKEL_STDCALL BitBlt(BYTE* dstp, int dst_pitch, const BYTE* srcp, int src_pitch, int row_size,
                                     int height) = 0;
  virtual void VARKEL_STDCALL AtExit(ShutdownFunc function, void* user_data) = 0;
  virtual void VARKEL_STDCALL CheckVersion(int version = AVISYNTH_INTERFACE_VERSION) = 0;
  virtual PVideoFrame VARKEL_STDCALL Subframe(PVideoFrame src, int rel_offset, int new_pitch, int new_row_size,
                                              int new_height) = 0;
  virtual int VARKEL_STDCALL SetMemoryMax(int mem) = 0;
  virtual int VARKEL_STDCALL SetWorkingDir(const char* newdir) = 0;
};

// The filter base: a clip over one child that passes everything through.
class GenericVideoFilter : public IClip {
 public:
  GenericVideoFilter(const PClip& clip) : child(clip), vi(clip->GetVideoInfo()) {}

  PVideoFrame VARKEL_STDCALL GetFrame(int n, IScriptEnvironment* env) override { return child->GetFrame(n, env); }
  bool VARKEL_STDCALL GetParity(int n) override { return child->GetParity(n); }
  void VARKEL_STDCALL GetAudio(void* buf, int64_t start, int64_t count, IScriptEnvironment* env) override {
    child->GetAudio(buf, start, count, env);
  }
  int VARKEL_STDCALL SetCacheHints(int, int) override { return 0; }
  const VideoInfo& VARKEL_STDCALL GetVideoInfo() override { return vi; }

 protected:
  PClip child;
  VideoInfo vi;
};

// The one symbol a plugin module exports. On 32-bit Windows the host calls
// it with stdcall, so its export carries the decorated name
// _AvisynthPluginInit2@4.
#if defined(_WIN32)
#define VARKEL_PLUGIN_CALL __stdcall
#define VARKEL_PLUGIN_EXPORT
#else
#define VARKEL_PLUGIN_CALL
#define VARKEL_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
typedef const char*(VARKEL_PLUGIN_CALL* AvisynthPluginInit2Func)(IScriptEnvironment* env);
