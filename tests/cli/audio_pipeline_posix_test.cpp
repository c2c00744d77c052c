// The README's first pipeline, as a user copies it: a capture with sound
// through ffmpeg, varkel and ffmpeg again must come out with its video and
// its audio, as long as each other.
#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

// The shell command of the first indented block under "## Using it",
// its continuation lines joined.
std::string ReadmePipeline() {
  std::ifstream readme(std::string(VARKEL_SOURCE_DIR) + "/README.md");
  std::string line, command;
  bool in_section = false;
  while (std::getline(readme, line)) {
    if (line.starts_with("## ")) {
      if (in_section) break;
      in_section = line == "## Using it";
      continue;
    }
    if (!in_section) continue;
    if (!line.starts_with("    ")) {
      if (!command.empty()) break;
      continue;
    }
    std::string text = line.substr(4);
    const bool continues = text.ends_with("\\");
    if (continues) text.pop_back();
    command += text;
    if (!continues) break;
  }
  return command;
}

// "00:00:02.040000000" in seconds.
double SecondsOf(const std::string& duration) {
  int hours = 0, minutes = 0;
  double seconds = 0;
  char colon1 = 0, colon2 = 0;
  std::istringstream(duration) >> hours >> colon1 >> minutes >> colon2 >> seconds;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

TEST_F(CliTest, TheReadmesPipelineKeepsTheAudio) {
  if (!HavePosixShell() || Shell("command -v ffmpeg && command -v ffprobe").status != 0)
    GTEST_SKIP() << "ffmpeg, ffprobe and a POSIX shell are needed";
  std::string pipeline = ReadmePipeline();
  ASSERT_THAT(pipeline, ::testing::StartsWith("ffmpeg -i capture.mkv ")) << pipeline;
  const size_t varkel = pipeline.find("build/bin/varkel ");
  ASSERT_NE(varkel, std::string::npos) << pipeline;
  pipeline.replace(varkel, std::string("build/bin/varkel").size(), "VARKEL");

  // An interlaced MPEG-2 capture, top field first, with AAC sound: what a
  // recorder writes, in Matroska.
  constexpr double kFrameSeconds = 1.0 / 25;
  const Outcome made = Shell(
      "ffmpeg -loglevel error -nostdin -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000 -t 2 -vf setfield=tff -c:v mpeg2video -flags +ildct+ilme -top 1 "
      "-c:a aac capture.mkv");
  ASSERT_EQ(made.status, 0) << made.err;

  const Outcome run = Shell("set -o pipefail; { " + pipeline + " ; } < /dev/null");
  ASSERT_EQ(run.status, 0) << pipeline << "\n" << run.err;
  EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr("varkel:")));

  const Outcome probe =
      Shell("ffprobe -v error -show_entries stream=codec_type:stream_tags=DURATION -of csv=p=0 out.mkv");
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
  EXPECT_GT(durations[0], 2 - kFrameSeconds) << probe.out;
  EXPECT_NEAR(durations[0], durations[1], kFrameSeconds) << probe.out;
}

}  // namespace
}  // namespace varkel::test
