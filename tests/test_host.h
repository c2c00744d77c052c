// A test host: an environment with the real plugin module loaded, source
// clips of chosen geometry and content, whole-plane copies of frames, and
// straightforward references of what each function must produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/varkel_host.h"
#include "runtime/environment.h"
#include "runtime/memory_clip.h"
#include "tests/host_calls.h"

namespace varkel::test {

struct Plane {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
  uint8_t at(int x, int y) const { return bytes[size_t(y) * width + x]; }
  uint8_t& at(int x, int y) { return bytes[size_t(y) * width + x]; }
  bool operator==(const Plane&) const = default;
};

struct Frame {
  Plane y, u, v;
  bool operator==(const Frame&) const = default;
};

Frame ReadFrame(const PVideoFrame& frame);
// Writes a frame's planes (of matching sizes) into a writable frame.
void WriteFrame(const Frame& source, VideoFrame& frame);

// Index of the first byte where two frames differ, as "plane U (3, 7)", or
// "" when they are equal.
std::string FirstDifference(const Frame& expected, const Frame& actual);

VideoInfo ClipInfo(int width, int height, unsigned pixel_type = CS_YV12, int frames = 10);

// Frame n of a clip filled from `seed`: every byte random, different per frame.
Frame RandomFrame(const VideoInfo& vi, uint32_t seed, int n);
std::shared_ptr<RecordingClip> NewRandomClip(const VideoInfo& vi, uint32_t seed = 1);
// A clip whose frames are painted by `paint`, starting from random content.
std::shared_ptr<RecordingClip> NewClip(const VideoInfo& vi, std::function<void(int n, Frame& frame)> paint);

// An environment with the plugin module loaded from the build tree.
struct PluginHost {
  explicit PluginHost(long cpu_mask = ~0L, FrameLayoutOptions frames = varkel_frame_options_defaults());
  ClipRef Apply(const std::string& function, const ClipRef& clip);
  // Passes `argument` only to a function that takes one.
  ClipRef Apply(const std::string& function, const ClipRef& clip, int argument);

  Environment env;
  std::string description;
};

// CPU masks that force each kernel variant, for the variants this
// processor has.
struct Variant {
  const char* name;
  long cpu_mask;
};
std::vector<Variant> AvailableVariants();

// The CPU mask of the narrowest kernels a filter runs with: integer SSE on
// x86, NEON on AArch64 (where the byte operations are NEON's).
#if defined(__aarch64__)
constexpr long kNarrowestKernels = CPUF_ARM_NEON;
#else
constexpr long kNarrowestKernels = CPUF_INTEGER_SSE;
#endif

// What each function makes of a frame, computed plainly from the formulas.
Frame ExpectedReduceBy2(const Frame& source);
Frame ExpectedSelectTopFields(const Frame& source);
Frame ExpectedReduceBy2At60(const Frame& source, bool bottom_field);

}  // namespace varkel::test
