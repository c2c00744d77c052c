// What varkel says when a function refuses the input: the call that
// refuses, the clip it is given when calls before it made that clip, and
// an ffmpeg command that gives every call a size and format it takes.
#include <string>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

// One frame of a plain 8-bit picture; `chroma_bytes` of chroma per two
// luma samples (1 for 4:2:0, 2 for 4:2:2).
std::string Picture(int width, int height, const char* chroma, int chroma_bytes) {
  const size_t luma = size_t(width) * height;
  return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F30000:1001 It " + chroma +
         "\nFRAME\n" + std::string(luma + luma * chroma_bytes / 2, '\x80');
}

TEST_F(CliTest, RefusalsNameTheCallAndTheCropThatSuitsTheInput) {
  const std::string ntsc_master_crop =
      "crop the video to 720x480 in ffmpeg as NTSC masters are, 4 lines off the top and 2 off the bottom, which "
      "keeps the field order: ffmpeg -i capture.mkv -vf ";
  const struct {
    const char* name;
    std::string input;
    const char* options;
    const char* script;
    std::string message;
  } cases[] = {
      {"the fourth halving of 720x480", Picture(720, 480, "C420jpeg", 1), "",
       "VarkelReduceBy2().VarkelReduceBy2().VarkelReduceBy2().VarkelReduceBy2()",
       "varkel: Sorry, VarkelReduceBy2 needs size multiples of 4x4; call 4 (column 55) is given the 90x60 clip that "
       "calls 1 to 3 make of the 720x480 input: crop the video to a multiple of 32 each way in ffmpeg, e.g. ffmpeg "
       "-i capture.mkv -vf " + ShellQuoted("crop=trunc(iw/32)*32:trunc(ih/32)*32:0:0") +
           " -f yuv4mpegpipe - | varkel run SCRIPT\n"},
      {"an NTSC master", Picture(720, 486, "C420jpeg", 1), "", "VarkelReduceBy2At60(0)",
       "varkel: Sorry, VarkelReduceBy2At60 needs size multiples of 4x4; " + ntsc_master_crop +
           "crop=720:480:0:4 -f yuv4mpegpipe - | varkel run SCRIPT\n"},
      {"an NTSC master of 4:2:2, not converted", Picture(720, 486, "C422", 2), "--no-convert",
       "VarkelSelectTopFields",
       "varkel: Sorry, VarkelSelectTopFields needs size multiples of 4x4; " + ntsc_master_crop +
           QuotedOnWindows("crop=720:480:0:4,scale=interl=1,format=yuv420p") +
           " -f yuv4mpegpipe - | varkel run SCRIPT\n"},
      // Converting alone would leave the width refused: the crop comes
      // first, and converts too where varkel is told not to.
      {"722 wide 4:2:2, not converted", Picture(722, 576, "C422", 2), "--no-convert", "VarkelReduceBy2",
       "varkel: Sorry, VarkelReduceBy2 needs size multiples of 4x4; crop the video to a multiple of 4 each way in "
       "ffmpeg, e.g. ffmpeg -i capture.mkv -vf " +
           ShellQuoted("crop=trunc(iw/4)*4:trunc(ih/4)*4:0:0,scale=interl=1,format=yuv420p") +
           " -f yuv4mpegpipe - | varkel run SCRIPT\n"},
      {"722 wide 4:2:2, converted", Picture(722, 576, "C422", 2), "", "VarkelReduceBy2",
       "varkel: Sorry, VarkelReduceBy2 needs size multiples of 4x4; crop the video to a multiple of 4 each way in "
       "ffmpeg, e.g. ffmpeg -i capture.mkv -vf " + ShellQuoted("crop=trunc(iw/4)*4:trunc(ih/4)*4:0:0") +
           " -f yuv4mpegpipe - | varkel run SCRIPT\n"},
      {"a chain with a height multiple of its own", Picture(720, 484, "C420jpeg", 1), "",
       "VarkelSelectTopFields.VarkelReduceBy2",
       "varkel: Sorry, VarkelReduceBy2 needs size multiples of 4x4; call 2 (column 23) is given the 720x242 clip "
       "that call 1 makes of the 720x484 input: crop the video to a multiple of 4 across and 8 down in ffmpeg, e.g. "
       "ffmpeg -i capture.mkv -vf " + ShellQuoted("crop=trunc(iw/4)*4:trunc(ih/8)*8:0:0") +
           " -f yuv4mpegpipe - | varkel run SCRIPT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("in.y4m"), c.input);
    const Outcome run = Varkel("run " + std::string(c.options) + " -i in.y4m -o out.y4m " + c.script);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(Files(), std::vector<std::string>{"in.y4m"});
  }
}

TEST_F(CliTest, ARateWrittenAsTheNearestThatFitsIsSaid) {
  WriteFile(Path("in.y4m"), RandomY4m(2, 16, 16, "F2147483648:1 It"));
  const Outcome run = Varkel("run -i in.y4m -o out.y4m VarkelReduceBy2At60(1)");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "varkel: warning: the output frame rate is 4294967296:1, past what a y4m header holds; it is written as "
            "4294967295:1, the nearest rate that fits\n");
  EXPECT_EQ(ReadFile(Path("out.y4m")).substr(0, 31), "YUV4MPEG2 W8 H8 F4294967295:1 I");
  // An exact rate is not worth a word.
  WriteFile(Path("in.y4m"), RandomY4m(2, 16, 16, "F2147483647:2 It"));
  EXPECT_EQ(Varkel("run -i in.y4m -o out.y4m VarkelReduceBy2At60(1)").err, "");
}

}  // namespace
}  // namespace varkel::test
