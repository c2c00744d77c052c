// The README's first pipeline, as a user copies it: a capture with sound
// through ffmpeg, varkel and ffmpeg again must come out with its video and
// its audio, as long as each other.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

// The shell commands of the indented blocks under "## Using it" that
// begin with ffmpeg, their continuation lines joined.
std::vector<std::string> ReadmePipelines() {
  std::ifstream readme(std::string(VARKEL_SOURCE_DIR) + "/README.md");
  std::vector<std::string> pipelines;
  std::string line, command;
  bool in_section = false;
  while (std::getline(readme, line)) {
    if (line.starts_with("## ")) {
      if (in_section) break;
      in_section = line == "## Using it";
      continue;
    }
    if (!in_section || !line.starts_with("    ")) continue;
    std::string text = line.substr(4);
    const bool continues = text.ends_with("\\");
    if (continues) text.pop_back();
    command += text;
    if (continues) continue;
    if (command.starts_with("ffmpeg ")) pipelines.push_back(command);
    command.clear();
  }
  return pipelines;
}

// `from` replaced by `to` wherever it stands.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// "00:00:02.040000000" in seconds.
double SecondsOf(const std::string& duration) {
  int hours = 0, minutes = 0;
  double seconds = 0;
  char colon1 = 0, colon2 = 0;
  std::istringstream(duration) >> hours >> colon1 >> minutes >> colon2 >> seconds;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

// The README's pipelines with sound: the whole capture, and a part cut
// from it (its times brought within the test's short capture).
TEST_F(CliTest, TheReadmesPipelinesKeepTheAudio) {
  if (!HavePosixShell() || Shell("command -v ffmpeg && command -v ffprobe").status != 0)
    GTEST_SKIP() << "ffmpeg, ffprobe and a POSIX shell are needed";
  const std::vector<std::string> pipelines = ReadmePipelines();
  ASSERT_EQ(pipelines.size(), 2u);

  // An interlaced MPEG-2 capture, top field first, with AAC sound: what a
  // recorder writes, in Matroska.
  constexpr double kFrameSeconds = 1.0 / 25;
  const Outcome made = Shell(
      "ffmpeg -loglevel error -nostdin -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000 -t 2 -vf setfield=tff -c:v mpeg2video -flags +ildct+ilme -top 1 "
      "-c:a aac capture.mkv");
  ASSERT_EQ(made.status, 0) << made.err;

  const struct {
    std::string pipeline;
    const char* output;
    double seconds;
  } cases[] = {
      {pipelines[0], "out.mkv", 2},
      {Replaced(pipelines[1], "-ss 60 -t 10", "-ss 0.5 -t 1"), "part.mkv", 1},
  };
  for (const auto& c : cases) {
    ASSERT_THAT(c.pipeline, ::testing::HasSubstr("| varkel run ")) << c.pipeline;
    const std::string pipeline = Replaced(c.pipeline, "| varkel run ", "| VARKEL run ");
    const Outcome run = Shell("set -o pipefail; { " + pipeline + " ; } < /dev/null");
    ASSERT_EQ(run.status, 0) << pipeline << "\n" << run.err;
    EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("varkel:"))) << pipeline;

    const Outcome probe = Shell(std::string("ffprobe -v error -show_entries stream=codec_type:stream_tags=DURATION ") +
                                "-of csv=p=0 " + c.output);
    ASSERT_EQ(probe.status, 0) << probe.err;
    std::vector<std::string> kinds;
    std::vector<double> durations;
    std::istringstream lines(probe.out);
    for (std::string entry; std::getline(lines, entry);) {
      const size_t comma = entry.find(',');
      kinds.push_back(entry.substr(0, comma));
      durations.push_back(comma == std::string::npos ? -1 : SecondsOf(entry.substr(comma + 1)));
    }
    ASSERT_EQ(kinds, (std::vector<std::string>{"video", "audio"})) << probe.out;
    EXPECT_GT(durations[0], c.seconds - kFrameSeconds) << pipeline << "\n" << probe.out;
    EXPECT_NEAR(durations[0], c.seconds, 2 * kFrameSeconds) << pipeline << "\n" << probe.out;
    EXPECT_NEAR(durations[0], durations[1], kFrameSeconds) << pipeline << "\n" << probe.out;
  }
}

}  // namespace
}  // namespace varkel::test
