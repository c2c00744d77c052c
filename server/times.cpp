#include "server/times.h"

#include <cctype>

namespace varkel {

namespace {

constexpr int64_t kMicroseconds = 1'000'000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Up to `most` digits (at least one) at `at`, as a number no larger than
// `limit`.
std::optional<int64_t> Digits(std::string_view text, size_t& at, size_t most, int64_t limit) {
  int64_t value = 0;
  const size_t start = at;
  while (at < text.size() && at - start < most && IsDigit(text[at])) {
    value = value * 10 + (text[at++] - '0');
    if (value > limit) return std::nullopt;
  }
  if (at == start) return std::nullopt;
  return value;
}

// [HH:]MM:SS as seconds, where the text has that shape.
std::optional<int64_t> ClockSeconds(std::string_view text, size_t& at) {
  size_t pos = at;
  int64_t fields[3];
  int count = 0;
  for (; count < 3; ++count) {
    const bool hours = count == 0;
    const auto field = Digits(text, pos, hours ? 10 : 2, hours ? kMaxTimeMicroseconds / kMicroseconds : 99);
    if (!field) return std::nullopt;
    fields[count] = *field;
    if (pos >= text.size() || text[pos] != ':') break;
    ++pos;
  }
  if (count == 0 || count == 3) return std::nullopt;  // no colon, or one too many
  const int64_t minutes = count == 2 ? fields[1] : fields[0], seconds = count == 2 ? fields[2] : fields[1];
  const int64_t hours = count == 2 ? fields[0] : 0;
  if (minutes > 59 || seconds > 59 || (count == 1 && fields[0] > 99)) return std::nullopt;
  at = pos;
  return hours * 3600 + minutes * 60 + seconds;
}

}  // namespace

std::optional<int64_t> ParseFfmpegTime(std::string_view text) {
  size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++at;
  std::optional<int64_t> whole = ClockSeconds(text, at);
  const bool clock = whole.has_value();
  if (!clock) whole = Digits(text, at, 19, kMaxTimeMicroseconds);
  if (!whole) return std::nullopt;
  int64_t fraction = 0;  // microseconds
  if (at < text.size() && text[at] == '.') {
    ++at;
    for (int64_t place = kMicroseconds / 10; at < text.size() && IsDigit(text[at]); ++at, place /= 10)
      fraction += place * (text[at] - '0');
  }
  // A unit only after plain seconds, as ffmpeg documents it.
  int64_t unit = kMicroseconds;
  const std::string_view rest = text.substr(at);
  if (!clock && rest == "ms") unit = 1000, fraction /= 1000;
  else if (!clock && rest == "us") unit = 1, fraction = 0;
  else if (!(!clock && rest == "s") && !rest.empty()) return std::nullopt;
  if (*whole > kMaxTimeMicroseconds / unit) return std::nullopt;
  const int64_t microseconds = *whole * unit + fraction;
  if (microseconds > kMaxTimeMicroseconds) return std::nullopt;
  return negative ? -microseconds : microseconds;
}

int64_t FrameNearestTime(int64_t microseconds, uint32_t fps_num, uint32_t fps_den) {
  if (fps_num == 0 || fps_den == 0) return 0;
  // frames = microseconds * num / (den * 10^6), rounded half up, in parts
  // that each fit 64 bits: whole seconds first, then what is left.
  const bool negative = microseconds < 0;
  const uint64_t magnitude = uint64_t(negative ? -microseconds : microseconds);
  const uint64_t seconds = magnitude / kMicroseconds, rest = magnitude % kMicroseconds;
  const uint64_t scaled = seconds * fps_num;
  const uint64_t whole = scaled / fps_den, left = scaled % fps_den;
  const uint64_t per_frame = uint64_t(fps_den) * kMicroseconds;
  const uint64_t nearest = whole + (left * kMicroseconds + rest * fps_num + per_frame / 2) / per_frame;
  return negative ? -int64_t(nearest) : int64_t(nearest);
}

}  // namespace varkel
