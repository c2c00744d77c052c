// --start-time and --duration pick the frames ffmpeg's -ss and -t pick
// from the same words: each run here is set beside ffmpeg cutting the
// same clip before the same function, frame for frame.
#include <gmock/gmock.h>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

// Every frame of the clip is distinct, so that equal outputs are the same
// frames and not merely as many.
constexpr int kClipFrames = 60;

TEST_F(CliTest, TimesPickTheFramesFfmpegPicks) {
  if (!HavePosixShell() || Shell("command -v ffmpeg").status != 0) GTEST_SKIP() << "ffmpeg and a POSIX shell are needed";
  const struct {
    const char* rate;  // y4m's F tag
    std::vector<const char*> starts;
    std::vector<const char*> durations;  // each after the first start
  } rates[] = {
      // 0.28 * 25 is a little above 7 in doubles; ffmpeg starts at 7.
      {"25:1",
       {"0.28", "0.25", "0.22", "0.21", "0.2", "0.019", "0.021", "0:0.5", "280ms", "0.3s", "00:00:01.0101", "1500000us"},
       {"0.3", "0.22", "0.21", "0.059", "100ms", "0.0201"}},
      {"30000:1001", {"0.28", "1", "0.5", "0.0167", "0.01668", "00:00:01.5", "1.001"}, {"1", "0.5", "0.0501"}},
      {"24000:1001", {"0.28", "1", "1.5", "0.0208", "0.021"}, {"1", "0.3"}},
      {"50:1", {"0.28", "0.25", "0.01", "0.03", "1.1"}, {"0.3", "0.01"}},
  };
  for (const auto& rate : rates) {
    SCOPED_TRACE(std::string("F") + rate.rate);
    WriteFile(Path("clip.y4m"), RandomY4m(kClipFrames, 16, 16, std::string("F") + rate.rate + " It"));
    std::vector<std::pair<std::string, std::string>> cuts;  // ffmpeg's options, then varkel's
    for (const char* start : rate.starts)
      cuts.emplace_back(std::string("-ss ") + start, std::string("--start-time ") + start);
    for (const char* duration : rate.durations)
      cuts.emplace_back(std::string("-ss ") + rate.starts.front() + " -t " + duration,
                        std::string("--start-time ") + rate.starts.front() + " --duration " + duration);
    for (const auto& [theirs, ours] : cuts) {
      SCOPED_TRACE(ours);
      const Outcome cut = Shell("ffmpeg -loglevel error -nostdin " + theirs + " -i clip.y4m -f yuv4mpegpipe -y cut.y4m");
      ASSERT_EQ(cut.status, 0) << cut.err;
      // Doubled, the frames of the same input frames.
      for (const char* script : {"VarkelReduceBy2", "'VarkelReduceBy2At60(1)'"}) {
        SCOPED_TRACE(script);
        const Outcome from_cut = Shell(std::string("VARKEL run --quiet -i cut.y4m -o theirs.y4m ") + script);
        ASSERT_EQ(from_cut.status, 0) << from_cut.err;
        const Outcome run = Shell("VARKEL run --quiet -i clip.y4m -o ours.y4m " + ours + " " + script);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<Frame> expected = ReadY4mFrames(Path("theirs.y4m")), got = ReadY4mFrames(Path("ours.y4m"));
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(got.size(), expected.size());
        for (size_t n = 0; n < got.size(); ++n) ASSERT_EQ(FirstDifference(expected[n], got[n]), "") << "frame " << n;
      }
    }
  }
}

}  // namespace
}  // namespace varkel::test
