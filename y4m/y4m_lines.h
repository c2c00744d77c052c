// The pieces every y4m stream reads its lines with: where a line ends,
// the stream header's line, what is wrong with a FRAME line, and the
// system's failures turned into the input's errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runtime/clip_errors.h"

namespace varkel {

// The bytes a stream that is not y4m is named by (a media file's
// container): enough for a transport stream's second packet header, M2TS's
// too, whatever line breaks they hold.
constexpr size_t kMediaSniffBytes = 256;

// The header line at the start of `available`, without its '\n'. Raises
// InputError when there is none, or it is not a y4m header; a media file
// is named from its first kMediaSniffBytes where `available` holds them.
std::string_view HeaderLine(std::string_view available, bool stream_ends_here);

// Why the frame whose FRAME line starts `available` cannot be read, or
// nullopt with its line length in `line_length`.
std::optional<std::string> FrameLineDamage(std::string_view available, bool stream_ends_here, size_t& line_length);

// What a frame of `expected` bytes of which `arrived` came is.
std::string CutShort(int64_t arrived, int64_t expected);

// What `read` returns; a failure of the system becomes the input's error.
template <typename F>
auto ReadingInput(const std::string& name, F read) {
  try {
    return read();
  } catch (const platform::Error& e) {
    throw InputError("cannot read input " + name + ": " + e.what());
  }
}

}  // namespace varkel
