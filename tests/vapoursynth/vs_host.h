// A small VapourSynth core for tests and benchmarks, written from the
// published facts of the API-4 interface and not from the plugin's own
// declarations: it loads a plugin through its entry point, keeps what the
// plugin registers, invokes its functions with argument maps of its own,
// and serves frames as the real core does, arInitial first, then
// arAllFramesReady once the requested frames are there. It counts every
// frame, node, map and filter instance alive, and stops the process, as the
// real core does, on the mistakes the core treats as fatal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varkel::vstest {

// Handles as the plugin sees them; opaque to the tests too.
struct HostFrame;
struct HostNode;
struct HostMap;

// Format facts in the interface's layout (seven ints).
struct Format {
  int color_family, sample_type, bits_per_sample, bytes_per_sample, sub_sampling_w, sub_sampling_h, num_planes;
};
constexpr int kGray = 1, kRgb = 2, kYuv = 3;
Format Yuv420P8();
Format FormatOf(int color_family, int bits, int ssw, int ssh);       // integer samples
Format FloatFormatOf(int color_family, int bits, int ssw, int ssh);  // 16 (half) or 32 bits

struct ClipInfo {
  Format format;
  int64_t fps_num, fps_den;
  int width, height, num_frames;
};

struct Registration {
  std::string name, args, return_type;
};

struct PluginRecord {
  std::string identifier, plugin_namespace, name;
  int version = 0, api_version = 0, flags = 0, config_calls = 0;
  std::vector<Registration> functions;
};

// One plane of a frame as bytes without the stride's padding.
struct PlaneBytes {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const PlaneBytes&) const = default;
};

// A property value for the tests: ints, floats or data, one or more.
struct Property {
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<std::string> data;
  bool operator==(const Property&) const = default;
};
using Properties = std::vector<std::pair<std::string, Property>>;

struct Counts {
  long frames, nodes, maps, instances;
  bool operator==(const Counts&) const = default;
};
// What is alive now, across every Host.
Counts LiveCounts();

class Host {
 public:
  // Loads the plugin and runs its entry point; `error` says why not.
  static std::unique_ptr<Host> Load(const std::string& path, std::string& error);
  ~Host();

  const PluginRecord& plugin() const;

  // A source clip of the given description whose frame n is made, at its
  // first request, by `paint(n, planes, props)` (Y, U, V; random bytes
  // before) and then kept until the clip is freed.
  // Its frames' strides are padded more than the plugin's frames are, so a
  // plugin assuming one stride for both shows it.
  using Painter = std::function<void(int n, std::vector<PlaneBytes>& planes, Properties& props)>;
  HostNode* NewSource(const ClipInfo& info, Painter paint);

  // Calls a registered function with a clip and the given extra arguments;
  // the new clip, or null and the error in `error`. The source node's
  // reference is the caller's still.
  struct Argument {
    std::string key;
    Property value;
  };
  HostNode* Invoke(const std::string& function, HostNode* clip, const std::vector<Argument>& args,
                   std::string& error);

  ClipInfo InfoOf(HostNode* node) const;
  int FilterModeOf(HostNode* node) const;
  // The request pattern of a filter's first dependency.
  int RequestPatternOf(HostNode* node) const;

  // Frame n as the core's getFrame makes it: null and the message in
  // `error` for a failed frame.
  HostFrame* GetFrame(HostNode* node, int n, std::string& error);
  std::vector<PlaneBytes> Planes(HostFrame* frame) const;
  Properties PropertiesOf(HostFrame* frame) const;

  // From now on, every getFrameFilter call waits until `threads` calls are
  // inside one at once, then all go on: frames the plugin serves in
  // parallel pass, a plugin that serialises its frames never would.
  void RendezvousInGetFrameFilter(int threads);

  // By default new frames start filled with one byte value, so that bytes
  // a filter leaves unwritten show, and sources' strides are padded. On,
  // for benchmarks: every frame as a core lays it out, rows 64-aligned
  // without padding, contents left as they come.
  static void UseCoreLayout(bool on);

  void FreeFrame(HostFrame* frame);
  void FreeNode(HostNode* node);

  struct State;

 private:
  Host() = default;
  std::unique_ptr<State> state_;
};

}  // namespace varkel::vstest
