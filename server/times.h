// Times as ffmpeg's -ss and -t take them, and the frames they stand for:
// a user who cuts a capture with ffmpeg and with varkel gets the same
// frames from the same words.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varkel {

// The longest time taken, well inside what the frame arithmetic holds.
constexpr int64_t kMaxTimeMicroseconds = int64_t(1'000'000'000) * 1'000'000;

// ffmpeg's duration syntax, in microseconds as ffmpeg counts them (digits
// past the sixth after the point are dropped): [-][HH:]MM:SS[.m...], with
// minutes and seconds of one or two digits up to 59, or [-]S+[.m...]
// followed by nothing, s, ms or us. nullopt for anything else, and for
// times past kMaxTimeMicroseconds.
std::optional<int64_t> ParseFfmpegTime(std::string_view text);

// The frame ffmpeg's -ss starts at, at fps_num/fps_den frames a second:
// the nearest to the time, the later of two as near. ffmpeg's -t counts
// the frames of a duration the same way.
int64_t FrameNearestTime(int64_t microseconds, uint32_t fps_num, uint32_t fps_den);

}  // namespace varkel
