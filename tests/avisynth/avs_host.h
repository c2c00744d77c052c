// A small AviSynth+ host for tests and benchmarks, written from the
// published facts of the C plugin interface and not from the face's own
// declarations. It is a library of its own (libavisynth.so, AviSynth.dll)
// exporting the interface's functions as the host does, so that a plugin
// resolves its imports against it as against the real one. It loads a
// plugin through its entry points in the host's order, keeps what the
// plugin registers under both names, invokes functions with argument arrays
// built as the host builds them, and serves frames as the host does
// (error, frame and reference rules included). It counts every frame, clip
// and filter instance alive and stops the process on the mistakes a real
// host would crash or leak on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace varkel::avstest {

// pixel_type values as published.
constexpr int kYV12 = int(0xA0000008u), kI420 = int(0xA0000010u), kYV16 = int(0xA0000308u),
              kYV24 = int(0xA000030Bu), kYV411 = int(0xA0000309u), kY8 = int(0xE0000000u),
              kYUV9 = int(0xA0000109u), kYUY2 = 0x60000004, kRGB24 = 0x50000001, kRGB32 = 0x50000002,
              kRGBP = int(0x90000001u), kYUVA420 = int(0x88000008u);
// Depth codes OR-ed into a planar YUV family's base.
constexpr int kBits10 = 0x50000, kBits12 = 0x60000, kBits14 = 0x70000, kBits16 = 0x10000, kBitsFloat = 0x20000;

// image_type bits.
constexpr int kImageBff = 1, kImageTff = 2, kImageFieldBased = 4;

// CPU flags as the host reports them.
constexpr int kCpuIntegerSse = 0x08, kCpuSse2 = 0x20, kCpuAvx2 = 0x2000, kCpuArmNeon = 0x01;

// MT modes a filter answers.
constexpr int kMtNiceFilter = 1, kMtMultiInstance = 2, kMtSerialized = 3;

struct ClipInfo {
  int width = 0, height = 0;
  unsigned fps_num = 30000, fps_den = 1001;
  int num_frames = 0;
  int pixel_type = kYV12;
  int image_type = 0;
  bool operator==(const ClipInfo&) const = default;
};

// One plane of a frame as bytes without the pitch's padding: `width` is the
// row size in bytes.
struct PlaneBytes {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const PlaneBytes&) const = default;
};

// A property value: ints, floats or data, one or more.
struct Property {
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<std::string> data;
  bool operator==(const Property&) const = default;
};
// Sorted by key, as the host keeps them.
using Properties = std::vector<std::pair<std::string, Property>>;

struct Counts {
  long frames, clips, instances;
  bool operator==(const Counts&) const = default;
};
// What is alive now, across every Host.
Counts LiveCounts();

// A clip handle of the tests: one reference to a clip.
struct HostClip;

// A script argument: positional when `name` is empty.
struct Argument {
  enum Kind { kClip, kInt, kLong, kFloat, kDouble, kBool, kString } kind;
  std::string name;
  HostClip* clip = nullptr;
  int64_t integer = 0;
  double real = 0;
  std::string text;
};
Argument ClipArg(HostClip* clip);
Argument IntArg(int64_t value, std::string name = {});
Argument LongArg(int64_t value, std::string name = {});
Argument FloatArg(double value, std::string name = {});
Argument DoubleArg(double value, std::string name = {});
Argument BoolArg(bool value, std::string name = {});
Argument StringArg(std::string value, std::string name = {});

struct Registration {
  std::string name, params;
};

class Host {
 public:
  // A script environment whose host reports these CPU flags and interface
  // level (12.0: the snapshot the facts come from; 8.0: the first level with
  // frame properties, which answers no version query).
  explicit Host(int cpu_flags, int interface_version = 12, int interface_bugfix = 0);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // LoadPlugin(path): "" when loaded, else the message a script gets.
  std::string LoadPlugin(const std::string& path);
  // Which entry point the last load called, and what it returned.
  const std::string& entry_point() const;
  const std::string& plugin_text() const;
  // Every name registered, in order, each function under its own name and
  // then <basename>_<name>.
  std::vector<Registration> Functions() const;

  // A source clip whose frame n is made, at its first request, by
  // `paint(n, planes, props)` (planes start random, props empty) and then
  // kept until the clip is freed. Its frames' pitches are padded more than
  // the plugin's own frames are. `parity(n)` answers get_parity; without it
  // the clip's TFF bit does.
  using Painter = std::function<void(int n, std::vector<PlaneBytes>& planes, Properties& props)>;
  HostClip* NewSource(const ClipInfo& info, Painter paint = {}, std::function<bool(int)> parity = {});

  // A script's call of `function` with these arguments, resolved as the
  // host resolves it (the last registration whose parameters match): the
  // new clip, or null and the error a script's try/catch would catch.
  HostClip* Invoke(const std::string& function, const std::vector<Argument>& args, std::string& error);

  ClipInfo InfoOf(HostClip* clip) const;
  // The instance's MT mode, asked as the host asks (after its probe with an
  // unknown request, which must be answered 0); 0 when it declares none.
  int MtModeOf(HostClip* clip) const;
  bool ParityOf(HostClip* clip, int n) const;

  // Frame n as the host's GetFrame raises or returns it: false and the
  // message for a failed frame.
  bool GetFrame(HostClip* clip, int n, std::vector<PlaneBytes>* planes, Properties* props, std::string& error);

  // From now on, every source frame request waits until `threads` requests
  // are inside one at once, then all go on: a filter that serves frames in
  // parallel passes, one that serialises them never would.
  void RendezvousInSourceFrames(int threads);

  // On, for benchmarks: every frame laid out as the host lays it out, rows
  // 64-aligned without padding, contents left as they come. Off (default):
  // new frames start filled with one byte value, sources' pitches padded.
  static void UseHostLayout(bool on);

  void Release(HostClip* clip);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace varkel::avstest
