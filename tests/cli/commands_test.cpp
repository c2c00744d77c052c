// The commands besides run: info, functions, --version, --help, demo, and
// where the plugin module is found.
#include <gmock/gmock.h>

#include <cstring>

#include "cli_fixture.h"

namespace varkel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

TEST_F(CliTest, InfoDescribesTheOutputClip) {
  WriteFile(Path("in.y4m"), RandomY4m(5, 720, 480, "F30000:1001 It A10:11"));
  const Outcome file = Varkel("info -i in.y4m 'VarkelReduceBy2At60(1)'");
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out,
            "Width: 360\nHeight: 240\nFrames: 10\nFPS: 60000/1001 (59.940 fps)\nFormat: YV12\n"
            "Field order: progressive\n");
  // A pipe's length is unknown.
  const Outcome pipe = Shell("cat in.y4m | VARKEL info VarkelSelectTopFields");
  EXPECT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_EQ(pipe.out,
            "Width: 720\nHeight: 240\nFrames: unknown\nFPS: 30000/1001 (29.970 fps)\nFormat: YV12\n"
            "Field order: progressive\n");
  // Other formats are read, and the filters refuse them with their message.
  WriteFile(Path("mono.y4m"), "YUV4MPEG2 W16 H16 Cmono\n");
  const Outcome refused = Varkel("info -i mono.y4m VarkelReduceBy2");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "VarkelReduceBy2: Supports YV12 color format only\n");
}

TEST_F(CliTest, FunctionsListsTheRegistry) {
  const Outcome run = Varkel("functions");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "`VarkelReduceBy2' Fast Interlaced reduce by 2\n"
            "  VarkelReduceBy2        \"c\"  (clip)\n"
            "  VarkelReduceBy2At60    \"ci\"  (clip, int)\n"
            "  VarkelSelectTopFields  \"c\"  (clip)\n");
}

TEST_F(CliTest, VersionAndHelp) {
  const Outcome version = Varkel("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, MatchesRegex("varkel [0-9]+\\.[0-9]+\\.[0-9]+\nmodule .*VarkelReduceBy2\\.so: `VarkelReduceBy2' "
                                        "Fast Interlaced reduce by 2\n"));
  // Without a module the version stands alone.
  EXPECT_THAT(Shell("VARKEL_PLUGIN=/nowhere.so VARKEL --version").out, MatchesRegex("varkel [0-9.]+\n"));
  for (const char* command : {"", "run ", "info ", "functions ", "demo "}) {
    const Outcome help = Varkel(std::string(command) + "--help");
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_THAT(help.out, HasSubstr("Example:\n  ")) << command;
  }
}

TEST_F(CliTest, ModuleIsFoundInTheInstalledLayoutOrWhereItIsPointedTo) {
  std::filesystem::create_directories(Path("prefix/bin"));
  std::filesystem::create_directories(Path("prefix/lib/varkel"));
  std::filesystem::copy_file(VARKEL_EXE, Path("prefix/bin/varkel"));
  std::filesystem::copy_file(VARKEL_PLUGIN_PATH, Path("prefix/lib/varkel/VarkelReduceBy2.so"));
  const std::string installed_varkel = Launch("prefix/bin/varkel");
  const Outcome installed = Shell(installed_varkel + " functions");
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_THAT(installed.out, HasSubstr("VarkelReduceBy2At60"));

  std::filesystem::rename(Path("prefix/lib/varkel/VarkelReduceBy2.so"), Path("elsewhere.so"));
  const Outcome lost = Shell(installed_varkel + " functions");
  EXPECT_EQ(lost.status, 1);
  EXPECT_THAT(lost.err, StartsWith("varkel: cannot find the plugin module VarkelReduceBy2.so (looked for "));
  EXPECT_THAT(lost.err, HasSubstr("prefix/lib/varkel/VarkelReduceBy2.so); give its path with --plugin or VARKEL_PLUGIN"));
  EXPECT_EQ(Shell("VARKEL_PLUGIN=elsewhere.so " + installed_varkel + " functions").status, 0);
  EXPECT_EQ(Shell(installed_varkel + " functions --plugin elsewhere.so").status, 0);
  EXPECT_EQ(Shell("VARKEL_PLUGIN=elsewhere.so VARKEL functions --plugin missing.so").err,
            "cannot load plugin module ./missing.so: No such file or directory\n");
}

struct PngSize {
  uint32_t width = 0, height = 0;
};

// The size in a PNG's IHDR, or 0x0 when the file is not a PNG.
PngSize ReadPngSize(const std::string& bytes) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.compare(0, 8, kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0) return {};
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
           uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
  };
  return {be32(16), be32(20)};
}

TEST_F(CliTest, DemoServesEveryFunctionAndDrawsThem) {
  const Outcome run = Varkel("demo --out results");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, HasSubstr("source: test pattern 720x480, 60 frames at 30000/1001 (29.970), top field first"));
  EXPECT_THAT(run.out, MatchesRegex("(.|\n)*VarkelReduceBy2 +360x240 +60 +30000/1001 \\(29\\.970\\) +[0-9]+\n(.|\n)*"));
  EXPECT_THAT(run.out, MatchesRegex("(.|\n)*VarkelReduceBy2At60\\(1\\) +360x240 +120 +60000/1001 \\(59\\.940\\) +[0-9]+\n(.|\n)*"));
  EXPECT_THAT(run.out, MatchesRegex("(.|\n)*VarkelSelectTopFields +720x240 +60 +30000/1001 \\(29\\.970\\) +[0-9]+\n(.|\n)*"));

  const struct {
    const char* file;
    int width, height, frames;
  } outputs[] = {{"VarkelReduceBy2.y4m", 360, 240, 60},
                 {"VarkelReduceBy2At60.y4m", 360, 240, 120},
                 {"VarkelSelectTopFields.y4m", 720, 240, 60}};
  for (const auto& o : outputs) {
    VideoInfo vi;
    const auto frames = ReadY4mFrames(Path(std::string("results/") + o.file), &vi);
    EXPECT_EQ(int(frames.size()), o.frames) << o.file;
    EXPECT_EQ(vi.width, o.width) << o.file;
    EXPECT_EQ(vi.height, o.height) << o.file;
  }
  // The source (720x480) on the left, the three outputs stacked on the
  // right, with an 8-pixel gutter around and between them.
  const PngSize png = ReadPngSize(ReadFile(Path("results/varkel-demo.png")));
  EXPECT_EQ(png.width, 8u + 720 + 8 + 720 + 8);
  EXPECT_EQ(png.height, 8u + 3 * (240 + 8));
  EXPECT_THAT(run.out, HasSubstr("picture 1464x752: results/varkel-demo.png"));
  EXPECT_EQ(Shell("ffprobe -v error results/varkel-demo.png").status, 0) << "ffmpeg reads it as an image";
}

// The pattern's two fields are sampled at different times: a field-aware
// reduction must see different content in the top and bottom field.
TEST_F(CliTest, DemoPatternFieldsAreSampledApart) {
  ASSERT_EQ(Varkel("demo --out results").status, 0);
  const auto frames = ReadY4mFrames(Path("results/VarkelReduceBy2At60.y4m"));
  ASSERT_EQ(frames.size(), 120u);
  EXPECT_NE(FirstDifference(frames[30], frames[31]), "") << "top and bottom field of one source frame";
}

}  // namespace
}  // namespace varkel::test
