// The host video interface: everything a plugin module sees of the frame
// server. A plugin compiles against this header alone and needs no symbol of
// the host process: every call it makes is either a virtual of the
// environment or of a clip, or inline here.
//
// Counted handles use plain, non-atomic counts: one clip or frame is used by
// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Pixel types. Planar YUV types carry both CS_PLANAR and CS_YUV plus one
// layout bit; only the two 4:2:0 layouts hold all bits of a YV12 mask.

enum : unsigned {
  CS_BGR = 1u << 28,
  CS_YUV = 1u << 29,
  CS_PLANAR = 1u << 31,

  CS_BGR24 = CS_BGR | 0x02u,
  CS_BGR32 = CS_BGR | 0x04u,
  CS_YUY2 = CS_YUV | 0x01u,
  CS_YV12 = CS_PLANAR | CS_YUV | 0x08u,  // 0xA0000008: 4:2:0, V plane first
  CS_I420 = CS_PLANAR | CS_YUV | 0x10u,  // 0xA0000010: 4:2:0, U plane first
  CS_YV16 = CS_PLANAR | CS_YUV | 0x20u,  // 4:2:2
  CS_YV24 = CS_PLANAR | CS_YUV | 0x40u,  // 4:4:4
  CS_Y8 = CS_PLANAR | CS_YUV | 0x80u,    // luma only
};

// image_type flags.
enum : int {
  IT_BFF = 1 << 0,
  IT_TFF = 1 << 1,
  IT_FIELDBASED = 1 << 2,
};

// Plane selectors.
enum : int {
  PLANAR_Y = 1 << 0,
  PLANAR_U = 1 << 1,
  PLANAR_V = 1 << 2,
};

// CPU flags reported by IScriptEnvironment::GetCPUFlags.
enum : long {
  CPUF_INTEGER_SSE = 0x08,  // the byte operations every filter needs
  CPUF_SSE2 = 0x100,
  CPUF_AVX2 = 0x200,
  CPUF_NEON = 0x400,  // ours: AArch64 Advanced SIMD
};

enum : int { FRAME_ALIGN = 16 };

// ---------------------------------------------------------------------------

struct VideoInfo {
  int width = 0;
  int height = 0;
  unsigned fps_numerator = 0;
  unsigned fps_denominator = 1;
  int num_frames = 0;
  int pixel_type = 0;

  int audio_samples_per_second = 0;
  int sample_type = 0;
  int64_t num_audio_samples = 0;
  int nchannels = 0;

  int image_type = 0;

  bool HasVideo() const { return width != 0; }
  bool IsPlanar() const { return (unsigned(pixel_type) & CS_PLANAR) != 0; }
  bool Is(unsigned type) const { return (unsigned(pixel_type) & type) == type; }
  bool IsYV12() const { return Is(CS_YV12) || Is(CS_I420); }
  bool IsTFF() const { return (image_type & IT_TFF) != 0; }
  bool IsBFF() const { return (image_type & IT_BFF) != 0; }
};

// ---------------------------------------------------------------------------
// Frames. A VideoFrame describes planes inside a VideoFrameBuffer; the host
// owns both and reclaims any whose count has dropped to zero.

class VideoFrameBuffer {
 public:
  VideoFrameBuffer(uint8_t* data, int data_size) : data_(data), data_size_(data_size) {}

  uint8_t* GetData() const { return data_; }
  int GetDataSize() const { return data_size_; }
  int RefCount() const { return refcount_; }

 private:
  friend class VideoFrame;
  uint8_t* data_;
  int data_size_;
  int refcount_ = 0;
};

struct PlaneLayout {
  int offset = 0;
  int pitch = 0;
  int row_size = 0;
  int height = 0;
  bool operator==(const PlaneLayout&) const = default;
};

class VideoFrame {
 public:
  VideoFrame(VideoFrameBuffer* vfb, PlaneLayout y, PlaneLayout u, PlaneLayout v)
      : vfb_(vfb), y_(y), u_(u), v_(v) {}

  int GetPitch(int plane = PLANAR_Y) const { return Plane(plane).pitch; }
  // A chroma plane with no pitch is absent: it has no rows and no bytes.
  int GetRowSize(int plane = PLANAR_Y) const { return Present(plane) ? Plane(plane).row_size : 0; }
  int GetHeight(int plane = PLANAR_Y) const { return Present(plane) ? Plane(plane).height : 0; }

  const uint8_t* GetReadPtr(int plane = PLANAR_Y) const { return vfb_->GetData() + Plane(plane).offset; }
  // Only the frame's sole holder may write to it.
  uint8_t* GetWritePtr(int plane = PLANAR_Y) const {
    return IsWritable() ? vfb_->GetData() + Plane(plane).offset : nullptr;
  }
  bool IsWritable() const { return refcount_ == 1 && vfb_->refcount_ == 1; }

  int RefCount() const { return refcount_; }
  VideoFrameBuffer* GetFrameBuffer() const { return vfb_; }

 private:
  friend class PVideoFrame;

  const PlaneLayout& Plane(int plane) const {
    return plane == PLANAR_U ? u_ : plane == PLANAR_V ? v_ : y_;
  }
  bool Present(int plane) const { return Plane(plane).pitch != 0; }

  void AddRef() {
    if (refcount_++ == 0) ++vfb_->refcount_;
  }
  void Release() {
    if (refcount_ == 1) --vfb_->refcount_;
    --refcount_;
  }

  VideoFrameBuffer* vfb_;
  PlaneLayout y_, u_, v_;
  int refcount_ = 0;
};

class PVideoFrame {
 public:
  PVideoFrame() = default;
  PVideoFrame(VideoFrame* p) : p_(p) { Acquire(); }
  PVideoFrame(const PVideoFrame& other) : p_(other.p_) { Acquire(); }
  PVideoFrame& operator=(const PVideoFrame& other) {
    VideoFrame* old = p_;
    p_ = other.p_;
    Acquire();
    if (old) old->Release();
    return *this;
  }
  ~PVideoFrame() {
    if (p_) p_->Release();
  }

  VideoFrame* operator->() const { return p_; }
  VideoFrame* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void Acquire() {
    if (p_) p_->AddRef();
  }
  VideoFrame* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Clips.

class IScriptEnvironment;

class IClip {
 public:
  IClip() = default;
  IClip(const IClip&) = delete;
  IClip& operator=(const IClip&) = delete;

  virtual int GetVersion() { return 2; }
  virtual PVideoFrame GetFrame(int n, IScriptEnvironment* env) = 0;
  virtual bool GetParity(int n) = 0;
  virtual void GetAudio(void* buf, int64_t start, int64_t count, IScriptEnvironment* env) = 0;
  virtual void SetCacheHints(int cachehints, int frame_range) = 0;
  virtual const VideoInfo& GetVideoInfo() = 0;
  virtual ~IClip() = default;

  int RefCount() const { return refcount_; }

 private:
  friend class PClip;
  void AddRef() { ++refcount_; }
  void Release() {
    if (--refcount_ == 0) delete this;
  }
  int refcount_ = 0;
};

class PClip {
 public:
  PClip() = default;
  PClip(IClip* p) : p_(p) { Acquire(); }
  PClip(const PClip& other) : p_(other.p_) { Acquire(); }
  PClip& operator=(const PClip& other) {
    IClip* old = p_;
    p_ = other.p_;
    Acquire();
    if (old) old->Release();
    return *this;
  }
  ~PClip() {
    if (p_) p_->Release();
  }

  IClip* operator->() const { return p_; }
  IClip* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void Acquire() {
    if (p_) p_->AddRef();
  }
  IClip* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Script values. Type codes follow the parameter-string letters:
// 'v' void, 'c' clip, 'b' bool, 'i' int, 'f' float, 's' string, 'a' array.
// Strings are not owned: they must outlive the value (the host keeps its
// script strings alive for as long as the values that point at them).

class AVSValue {
 public:
  AVSValue() = default;
  AVSValue(IClip* c) : AVSValue(PClip(c)) {}
  AVSValue(const PClip& c) : type_('c'), clip_(c) {}
  AVSValue(bool b) : type_('b'), boolean_(b) {}
  AVSValue(int i) : type_('i'), integer_(i) {}
  AVSValue(float f) : type_('f'), floating_(f) {}
  AVSValue(double f) : type_('f'), floating_(float(f)) {}
  AVSValue(const char* s) : type_('s'), string_(s) {}
  AVSValue(const AVSValue* elements, int size) : type_('a'), array_(elements), array_size_(size) {}

  bool Defined() const { return type_ != 'v'; }
  bool IsClip() const { return type_ == 'c'; }
  bool IsBool() const { return type_ == 'b'; }
  bool IsInt() const { return type_ == 'i'; }
  bool IsFloat() const { return type_ == 'f' || type_ == 'i'; }
  bool IsString() const { return type_ == 's'; }
  bool IsArray() const { return type_ == 'a'; }
  char Type() const { return type_; }

  PClip AsClip() const { return IsClip() ? clip_ : PClip(); }
  bool AsBool() const { return boolean_; }
  int AsInt() const { return integer_; }
  float AsFloat() const { return type_ == 'i' ? float(integer_) : floating_; }
  const char* AsString() const { return IsString() ? string_ : nullptr; }

  int ArraySize() const { return IsArray() ? array_size_ : 1; }
  const AVSValue& operator[](int index) const { return IsArray() ? array_[index] : *this; }

 private:
  char type_ = 'v';
  PClip clip_;
  bool boolean_ = false;
  int integer_ = 0;
  float floating_ = 0.0f;
  const char* string_ = nullptr;
  const AVSValue* array_ = nullptr;
  int array_size_ = 0;
};

// ---------------------------------------------------------------------------

class IScriptEnvironment {
 public:
  using ApplyFunc = AVSValue (*)(AVSValue args, void* user_data, IScriptEnvironment* env);

  virtual ~IScriptEnvironment() = default;

  virtual long GetCPUFlags() = 0;
  // Raises a script error carrying the formatted message; never returns.
  [[noreturn]] virtual void ThrowError(const char* format, ...) = 0;
  virtual void AddFunction(const char* name, const char* params, ApplyFunc apply, void* user_data) = 0;
  virtual bool FunctionExists(const char* name) = 0;
  virtual AVSValue Invoke(const char* name, const AVSValue args) = 0;
  // A new frame of vi's size, rows aligned to at least `align` bytes, whose
  // only reference is the returned handle.
  virtual PVideoFrame NewVideoFrame(const VideoInfo& vi, int align = FRAME_ALIGN) = 0;
};

// The filter base: a clip over one child that passes everything through.
class GenericVideoFilter : public IClip {
 public:
  explicit GenericVideoFilter(const PClip& clip) : child(clip), vi(clip->GetVideoInfo()) {}

  PVideoFrame GetFrame(int n, IScriptEnvironment* env) override { return child->GetFrame(n, env); }
  bool GetParity(int n) override { return child->GetParity(n); }
  void GetAudio(void* buf, int64_t start, int64_t count, IScriptEnvironment* env) override {
    child->GetAudio(buf, start, count, env);
  }
  void SetCacheHints(int, int) override {}
  const VideoInfo& GetVideoInfo() override { return vi; }

 protected:
  PClip child;
  VideoInfo vi;
};

// The one symbol a plugin module exports. On 32-bit Windows the host calls
// it with stdcall, so its export carries the decorated name
// _AvisynthPluginInit2@4; there the module's .def file lists the exports.
#if defined(_WIN32)
#define VARKEL_PLUGIN_CALL __stdcall
#define VARKEL_PLUGIN_EXPORT
#else
#define VARKEL_PLUGIN_CALL
#define VARKEL_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
using AvisynthPluginInit2Func = const char*(VARKEL_PLUGIN_CALL*)(IScriptEnvironment* env);
