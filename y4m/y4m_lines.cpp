#include "y4m/y4m_lines.h"

#include <algorithm>
#include <charconv>

#include "y4m/media_formats.h"
#include "y4m/y4m.h"
#include "y4m/y4m_stream.h"

namespace varkel {

namespace {

// Where the next line of a stream ends, judged from the bytes available at
// its start (at most kMaxY4mLineLength of them are looked at).
struct LineEnd {
  enum Kind { kComplete, kTooLong, kCutShort } kind;
  size_t length = 0;  // of the line without its '\n', when complete
};

LineEnd FindLineEnd(std::string_view available, bool stream_ends_here) {
  const std::string_view window = available.substr(0, kMaxY4mLineLength);
  const size_t newline = window.find('\n');
  if (newline != std::string_view::npos) return {LineEnd::kComplete, newline};
  if (available.size() >= kMaxY4mLineLength || !stream_ends_here) return {LineEnd::kTooLong};
  return {LineEnd::kCutShort};
}

constexpr int64_t kDefaultWindowBytes = int64_t(8) << 20;
constexpr int64_t kMaxInputWindowBytes = int64_t(1) << 40;

// VARKEL_INPUT_WINDOW as a byte count, or nullopt (and why) when it is set
// to something else.
std::optional<int64_t> ConfiguredWindow(std::string* problem = nullptr) {
  const std::string text = platform::EnvironmentVariable("VARKEL_INPUT_WINDOW");
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc() && end == text.data() + text.size() && value > 0 && value <= kMaxInputWindowBytes)
    return value;
  if (problem)
    *problem = "VARKEL_INPUT_WINDOW=" + text + " is not a byte count from 1 to " +
               std::to_string(kMaxInputWindowBytes) + "; the default of " + std::to_string(kDefaultWindowBytes) +
               " bytes is used";
  return std::nullopt;
}

}  // namespace

std::string_view HeaderLine(std::string_view available, bool stream_ends_here) {
  if (available.empty()) throw InputError("y4m: the input is empty; a y4m stream begins with a YUV4MPEG2 header");
  // A media file is named from its first bytes, whatever its first line
  // break (an MPEG-TS packet may hold one as soon as its second byte).
  if (!available.starts_with(kY4mMagic)) {
    const std::string_view head = available.substr(0, kMediaSniffBytes);
    if (auto no_video = MediaStreamMessage(head)) throw InputError("y4m: " + *no_video);
    if (auto media = MediaFileOf(head)) throw MediaInput(*media);
  }
  const LineEnd end = FindLineEnd(available, stream_ends_here);
  if (end.kind == LineEnd::kComplete) return available.substr(0, end.length);
  if (!available.starts_with(kY4mMagic)) ParseStreamHeader(available.substr(0, 64));  // says it is not y4m
  if (end.kind == LineEnd::kTooLong)
    throw InputError("y4m: header too long: no end of line within " + std::to_string(kMaxY4mLineLength) + " bytes");
  throw InputError("y4m: the stream header has no end of line (the input ends after " +
                   std::to_string(available.size()) + " bytes)");
}

std::optional<std::string> FrameLineDamage(std::string_view available, bool stream_ends_here, size_t& line_length) {
  const size_t magic_length = std::min(available.size(), kFrameMagic.size());
  if (available.substr(0, magic_length) != kFrameMagic.substr(0, magic_length))
    return FrameLineProblem(available.substr(0, kFrameMagic.size() + 8));
  const LineEnd end = FindLineEnd(available, stream_ends_here);
  if (end.kind == LineEnd::kTooLong)
    return "FRAME line too long: no end of line within " + std::to_string(kMaxY4mLineLength) + " bytes";
  if (end.kind == LineEnd::kCutShort) return std::string("the stream ends inside a FRAME line");
  if (auto problem = FrameLineProblem(available.substr(0, end.length))) return problem;
  line_length = end.length + 1;
  return std::nullopt;
}

std::string CutShort(int64_t arrived, int64_t expected) {
  return "frame cut short: " + std::to_string(arrived) + " of its " + std::to_string(expected) + " bytes arrived";
}

int64_t InputWindowBytes() { return ConfiguredWindow().value_or(kDefaultWindowBytes); }

std::optional<std::string> InputWindowProblem() {
  std::string problem;
  if (ConfiguredWindow(&problem) || problem.empty()) return std::nullopt;
  return problem;
}

}  // namespace varkel
