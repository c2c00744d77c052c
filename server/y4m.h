// The YUV4MPEG2 stream format: the stream header, FRAME lines and the
// frame payload's plane sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varkel_host.h"

namespace varkel {

// The longest stream header or FRAME line accepted, '\n' included. Readers
// that stop at 80 or 96 bytes break on streams with a few X tags.
constexpr size_t kMaxY4mLineLength = 4096;

// Frames larger than this are refused, which keeps every plane offset and
// frame size well inside the host's int.
constexpr int64_t kMaxY4mFrameBytes = int64_t(1) << 30;

constexpr std::string_view kY4mMagic = "YUV4MPEG2";
constexpr std::string_view kFrameMagic = "FRAME";
// A FRAME line without parameters, as we write them.
constexpr std::string_view kBareFrameLine = "FRAME\n";

struct Ratio {
  uint32_t num = 0;
  uint32_t den = 0;
  bool known() const { return num != 0 && den != 0; }
  bool operator==(const Ratio&) const = default;
};

struct Y4mHeader {
  int width = 0;
  int height = 0;
  Ratio rate;              // 0:0 when unknown
  Ratio aspect;            // 0:0 when unknown
  char interlace = '?';    // p, t, b, m or ?
  std::string chroma;      // the C tag's value as given; empty when absent
  std::vector<std::string> extensions;  // every X tag's value, in order
  unsigned pixel_type = CS_YV12;

  int image_type() const { return interlace == 't' ? IT_TFF : interlace == 'b' ? IT_BFF : 0; }
};

// Parses a stream header line, without its '\n'. Raises InputError naming
// what is wrong and what was given.
Y4mHeader ParseStreamHeader(std::string_view line);

// The header line, '\n' included.
std::string FormatStreamHeader(const Y4mHeader& header);

// What is wrong with a FRAME line (without its '\n'), or nullopt when it is
// well formed. Frame parameters are allowed and ignored.
std::optional<std::string> FrameLineProblem(std::string_view line);

// The pixel type of a C tag value (empty for none); nullopt for values we
// do not serve, with the reason in `why`.
std::optional<unsigned> PixelTypeOfChroma(std::string_view chroma, std::string* why = nullptr);

// The C tag value that describes a pixel type.
std::string ChromaOfPixelType(unsigned pixel_type);

// Plane sizes of one frame as y4m stores them: chroma sizes rounded up.
struct Y4mFrameShape {
  int planes = 0;  // 1 for mono, 3 otherwise
  int width[3] = {};
  int height[3] = {};
  int64_t bytes = 0;
};
Y4mFrameShape ShapeOfY4mFrame(unsigned pixel_type, int width, int height);

// "YV12", "YV16", ... for messages.
const char* PixelTypeName(unsigned pixel_type);

}  // namespace varkel
