// Times in ffmpeg's duration syntax, and the frame ffmpeg picks for one.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/times.h"

namespace varkel {
namespace {

TEST(Times, ReadAsFfmpegReadsThem) {
  const struct {
    const char* text;
    std::optional<int64_t> microseconds;
  } cases[] = {
      {"0", 0},
      {"12", 12'000'000},
      {"1.5", 1'500'000},
      {"0.28", 280'000},
      {".5", std::nullopt},  // ffmpeg wants a digit before the point
      {"5.", 5'000'000},
      {"0.1234567", 123'456},  // past microseconds, dropped
      {"280ms", 280'000},
      {"1.5ms", 1'500},
      {"250us", 250},
      {"2.9us", 2},  // a fraction of a microsecond is none
      {"3s", 3'000'000},
      {"0.3s", 300'000},
      {"-2.5", -2'500'000},
      {"00:00:01", 1'000'000},
      {"1:30", 90'000'000},
      {"0:0.5", 500'000},
      {"01:02:03.25", 3'723'250'000},
      {"100:00:00", 360'000'000'000},
      {"1:5", 65'000'000},  // a digit is enough for minutes and seconds
      {"1:60", std::nullopt},
      {"60:00", std::nullopt},
      {"123:45", std::nullopt},
      {"1:2:3:4", std::nullopt},
      {"1:30s", std::nullopt},  // units only after plain seconds
      {"1.5e-1", std::nullopt},
      {"1,5", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1m", std::nullopt},
      {"1sec", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"abc", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"1000000000", 1'000'000'000'000'000},
      {"1000000001", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseFfmpegTime(c.text), c.microseconds);
  }
}

// The nearest frame, the later at a tie: 0.28 s at 25 fps is frame 7
// exactly, although 0.28 * 25 is a little above 7 in doubles.
TEST(Times, PickTheNearestFrameAsFfmpegDoes) {
  const struct {
    int64_t microseconds;
    uint32_t num, den;
    int64_t frame;
  } cases[] = {
      {280'000, 25, 1, 7},         {250'000, 25, 1, 6},     {220'000, 25, 1, 6},
      {210'000, 25, 1, 5},         {19'999, 25, 1, 0},      {20'000, 25, 1, 1},
      {10'000'000, 30000, 1001, 300}, {10'010'000, 30000, 1001, 300}, {33'366, 30000, 1001, 1},
      {1'000'000'000'000'000, 4294967295u, 1, 4294967295000000000},
      {3'600'000'000, 1, 4294967295u, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.microseconds) + " us at " + std::to_string(c.num) + "/" + std::to_string(c.den));
    EXPECT_EQ(FrameNearestTime(c.microseconds, c.num, c.den), c.frame);
  }
}

}  // namespace
}  // namespace varkel
