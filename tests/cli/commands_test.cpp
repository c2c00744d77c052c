// The commands besides run: info, functions, --version, --help, demo, and
// where the plugin module is found.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Text is compared whole, so wording, line order and the final newline are all part of what is
// checked. At60(1) turns 5 frames of 720x480 at 30000/1001 into 10 of 360x240 at 60000/1001; both
// dimensions halve, so the 10/11 sample aspect stays.
TEST_F(CliTest, InfoDescribesTheOutputClip) {
  WriteFile(Path("in.y4m"), RandomY4m(5, 720, 480, "F30000:1001 It A10:11"));
  const Outcome file = Varkel("info -i in.y4m 'VarkelReduceBy2At60(1)'");
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out,
            "Width: 360\nHeight: 240\nFrames: 10\nFPS: 60000/1001 (59.940 fps)\nSample aspect: 10/11\nFormat: yuv420p\n"
            "Field order: progressive\n");
  // A pipe's length is unknown.
  const FeedingPipe fifo(dir_, ReadFile(Path("in.y4m")));
  // With no -i the clip comes in through the pipe. This function halves the height alone, 480 to
  // 240, so the sample aspect halves with it, from 10/11 to 5/11.
  const Outcome pipe = Varkel("info VarkelSelectTopFields", fifo.path());
  EXPECT_EQ(pipe.status, 0) << pipe.err;
  EXPECT_EQ(pipe.out,
            "Width: 720\nHeight: 240\nFrames: unknown\nFPS: 30000/1001 (29.970 fps)\nSample aspect: 5/11\n"
            "Format: yuv420p\n"
            "Field order: progressive\n");
  // Other formats are read, and described as the conversion serves them
  // to the script; what the functions still refuse, they say, with the way
  // out.
  WriteFile(Path("mono.y4m"), "YUV4MPEG2 W16 H16 Cmono\n");
  // The file is a bare header, so the frame count is a known 0 rather than unknown as for the
  // pipe. It has no F or A tag, which is why rate and aspect are unknown.
  const Outcome converted = Varkel("info -i mono.y4m VarkelReduceBy2");
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_EQ(converted.out, "Width: 8\nHeight: 8\nFrames: 0\nFPS: unknown\nSample aspect: unknown\nFormat: yuv420p\n"
            "Field order: progressive\n");
  WriteFile(Path("small.y4m"), "YUV4MPEG2 W18 H16 C422\n");
  // 18 is not a multiple of 4 (18 = 4 * 4 + 2), so the width alone causes the refusal. The crop
  // expression holds parentheses and asterisks that a shell would interpret, hence ShellQuoted in
  // the expected text.
  const Outcome refused = Varkel("info -i small.y4m VarkelReduceBy2");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "varkel: Sorry, VarkelReduceBy2 needs size multiples of 4x4; crop the video to a multiple of 4 each way in "
            "ffmpeg, e.g. ffmpeg -i capture.mkv -vf " + ShellQuoted("crop=trunc(iw/4)*4:trunc(ih/4)*4:0:0") +
                " -f yuv4mpegpipe - | varkel "
            "run SCRIPT\n");
}

// The listing is matched byte for byte, so a new function, a changed description or another order
// in the registry has to be carried over here.
TEST_F(CliTest, FunctionsListsTheRegistryWithNamesAndWhatEachDoes) {
  const Outcome run = Varkel("functions");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "`VarkelReduceBy2' Fast Interlaced reduce by 2\n"
            "  VarkelReduceBy2(clip)\n"
            "      half width and height, from the top field; chroma blended 7:1 with the next chroma line of the "
            "field\n"
            "  VarkelReduceBy2At60(clip, int top_field_first)\n"
            "      every field a half-size frame of its own, at twice the frame rate; 1 puts the top field first, 0 "
            "the bottom field\n"
            "  VarkelSelectTopFields(clip)\n"
            "      half height at full width, from the top field; luma copied, chroma blended 7:1\n");
}

TEST_F(CliTest, InfoWithoutAScriptDescribesTheInputAndJsonIsTheSame) {
  WriteFile(Path("in.y4m"), RandomY4m(5, 720, 480, "F30000:1001 It A10:11"));
  // Without a script nothing halves the clip: the height stays 480 and the field order is the
  // input's own, from its It tag, where the function outputs above are progressive.
  const Outcome input = Varkel("info -i in.y4m");
  EXPECT_EQ(input.status, 0) << input.err;
  EXPECT_EQ(input.out,
            "Width: 720\nHeight: 480\nFrames: 5\nFPS: 30000/1001 (29.970 fps)\nSample aspect: 10/11\n"
            "Format: yuv420p\n"
            "Field order: top field first\n");
  const Outcome json = Varkel("info --json -i in.y4m");
  EXPECT_EQ(json.status, 0) << json.err;
  // Key order and indentation are checked too. Numbers are bare while the two ratios are strings,
  // which keeps 30000/1001 exact.
  EXPECT_EQ(json.out,
            "{\n  \"width\": 720,\n  \"height\": 480,\n  \"frames\": 5,\n  \"frame_rate\": \"30000/1001\",\n"
            "  \"sample_aspect_ratio\": \"10/11\",\n  \"format\": \"yuv420p\",\n  \"field_order\": \"tff\"\n}\n");
  // The output clip's, with the aspect ratio the output's header carries;
  // a pipe's length and an unknown rate are null.
  WriteFile(Path("unknown.y4m"), RandomY4m(2, 16, 16, "Ib"));
  const FeedingPipe fifo(dir_, ReadFile(Path("unknown.y4m")));
  // The tags passed in give neither rate nor aspect. The rate becomes null, but the aspect is
  // expected as 1/2, since halving only the height changes the pixel shape even from an unstated
  // start.
  const Outcome piped = Varkel("info --json VarkelSelectTopFields", fifo.path());
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out,
            "{\n  \"width\": 16,\n  \"height\": 8,\n  \"frames\": null,\n  \"frame_rate\": null,\n"
            "  \"sample_aspect_ratio\": \"1/2\",\n  \"format\": \"yuv420p\",\n  \"field_order\": \"progressive\"\n}\n");
  // A real JSON parser reads the output as well, where python3 can be had; elsewhere this step is
  // passed over without skipping the test, whose other checks have already run. The script halves
  // 720 to 360 and keeps 5 frames.
  if (HavePosixShell() && Shell("command -v python3").status == 0) {
    const Outcome parsed = Shell("VARKEL info --json -i in.y4m VarkelReduceBy2 | python3 -c "
                                 "'import json,sys; d=json.load(sys.stdin); print(d[\"width\"], d[\"frames\"])'");
    EXPECT_EQ(parsed.out, "360 5\n") << parsed.err;
  }
}

TEST_F(CliTest, VersionAndHelp) {
  const Outcome version = Varkel("--version");
  EXPECT_EQ(version.status, 0);
  // The version digits are left open so that a release does not break the test, and the module's
  // path and suffix so that it holds for both .so and .dll.
  EXPECT_THAT(version.out, FullyMatches("varkel [0-9]+\\.[0-9]+\\.[0-9]+\nmodule .*VarkelReduceBy2\\.(so|dll): "
                                        "`VarkelReduceBy2' Fast Interlaced reduce by 2\n"));
  // Without a module the version stands alone.
  EXPECT_THAT(Varkel("--version", "", {{"VARKEL_PLUGIN", "/nowhere.so"}}).out, FullyMatches("varkel [0-9.]+\n"));
  // The trailing space in each entry separates the command from the option appended below; the
  // empty entry tests the bare --help.
  for (const char* command : {"", "run ", "info ", "functions ", "demo "}) {
    const Outcome help = Varkel(std::string(command) + "--help");
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_THAT(help.out, HasSubstr("Example:\n  ")) << command;
  }
}

// A path as the platform writes it, separators and all.
std::string Native(const std::string& path) { return platform::Utf8String(platform::Utf8Path(path).make_preferred()); }

// Builds an install tree in the test's folder, runs the copied executable from it, then moves the
// module away to see the failure message and the two ways of pointing to it. The steps depend on
// each other: the later ones need the module under its new name.
TEST_F(CliTest, ModuleIsFoundInTheInstalledLayoutOrWhereItIsPointedTo) {
  namespace fs = std::filesystem;
  const std::string module = platform::ModuleFileName("VarkelReduceBy2");
  // Kept relative because it serves twice: joined to the test folder for the copy, and as the tail
  // of the path that the error message must name.
  const std::string installed_module = "prefix/lib/varkel/" + module;
  const fs::path exe = platform::Utf8Path(VARKEL_EXE);
  const std::string varkel = Path("prefix/bin/" + platform::Utf8String(exe.filename()));
  fs::create_directories(platform::Utf8Path(Path("prefix/bin")));
  fs::create_directories(platform::Utf8Path(Path("prefix/lib/varkel")));
  // It has to be a copy in prefix/bin: the lookup is to be seen working from the installed place
  // of the executable, with the module under prefix/lib/varkel beside it.
  fs::copy_file(exe, platform::Utf8Path(varkel));
  // The C and C++ runtime the executable needs, where the system has none.
  for (const auto& entry : fs::directory_iterator(exe.parent_path()))
    if (entry.path().extension() == ".dll" && entry.path().filename() != module)
      fs::copy_file(entry.path(), platform::Utf8Path(Path("prefix/bin")) / entry.path().filename());
  fs::copy_file(platform::Utf8Path(VARKEL_PLUGIN_PATH), platform::Utf8Path(Path(installed_module)));
  const Outcome installed = Program(varkel, "functions");
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_THAT(installed.out, HasSubstr("VarkelReduceBy2At60"));

  // A rename rather than a removal: the usual place becomes empty, while the same module stays
  // available for the VARKEL_PLUGIN and --plugin checks below.
  fs::rename(platform::Utf8Path(Path(installed_module)), platform::Utf8Path(Path("elsewhere.so")));
  const Outcome lost = Program(varkel, "functions");
  EXPECT_EQ(lost.status, 1);
  EXPECT_THAT(lost.err, StartsWith("varkel: cannot find the plugin module " + module + " (looked for "));
  EXPECT_THAT(lost.err, HasSubstr(Native(installed_module) + "); give its path with --plugin or VARKEL_PLUGIN"));
  EXPECT_EQ(Program(varkel, "functions", "", {{"VARKEL_PLUGIN", "elsewhere.so"}}).status, 0);
  EXPECT_EQ(Program(varkel, "functions --plugin elsewhere.so").status, 0);
  // The option wins over the environment: VARKEL_PLUGIN names a module that loads, yet the run
  // fails on missing.so. The message shows the bare name as ./missing.so, a path in the current
  // folder.
  EXPECT_EQ(Varkel("functions --plugin missing.so", "", {{"VARKEL_PLUGIN", "elsewhere.so"}}).err,
            "varkel: cannot load plugin module " + Native("./missing.so") + ": No such file or directory\n");
}

struct PngSize {
  uint32_t width = 0, height = 0;
};

// Each byte goes through uint8_t first, because a signed char of 0x80 or more would smear ones
// over the higher bytes. Bytes 00 00 05 C0 give 5 * 256 + 192 = 1472. The caller must make sure
// that four bytes exist at `at`.
uint32_t BigEndian32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

// The size in a PNG's IHDR, or 0x0 when the file is not a PNG.
PngSize ReadPngSize(const std::string& bytes) {
  static const char kSignature[] = "\x89PNG\r\n\x1a\n";
  // 24 bytes are the 8 of the signature, 4 of chunk length, 4 of chunk type and 4 each of width
  // and height. The size test comes first, since the reads after it rely on it.
  if (bytes.size() < 24 || bytes.compare(0, 8, kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0) return {};
  return {BigEndian32(bytes, 16), BigEndian32(bytes, 20)};
}

// The RGB pixels of a PNG of 8-bit RGB rows, unfiltered, in deflate's
// stored blocks, as varkel writes it; empty for any other.
std::vector<uint8_t> ReadStoredPngPixels(const std::string& bytes) {
  const PngSize size = ReadPngSize(bytes);
  std::string zlib;
  // A chunk is length, type, data and CRC, so it takes 12 bytes more than its data. The IDAT
  // pieces are joined before decoding because one zlib stream may be split over several chunks.
  // CRCs are not checked.
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const uint32_t length = BigEndian32(bytes, at);
    if (bytes.compare(at + 4, 4, "IDAT") == 0) zlib += bytes.substr(at + 8, length);
    at += 12 + size_t(length);
  }
  std::string raw;
  // Starts past the two-byte zlib header. A stored block has one header byte, a two-byte length
  // and its two-byte complement, hence the 5; the complement and the closing checksum are not
  // verified.
  for (size_t at = 2; at + 5 <= zlib.size();) {
    const uint8_t header = uint8_t(zlib[at]);
    if ((header >> 1) != 0) return {};  // a compressed block
    // Deflate stores this length low byte first, unlike PNG's own big-endian numbers. It cannot
    // exceed 65535, so a large picture takes many blocks.
    const size_t length = uint8_t(zlib[at + 1]) | size_t(uint8_t(zlib[at + 2])) << 8;
    raw += zlib.substr(at + 5, length);
    at += 5 + length;
    // The lowest bit marks the final block; what follows it is the checksum, which must not be
    // read as another block.
    if (header & 1) break;
  }
  // One filter byte precedes the pixels of each row: 1472 pixels make 1472 * 3 + 1 = 4417 bytes.
  const size_t row = size_t(size.width) * 3 + 1;
  // Besides rejecting damaged data, the exact size check keeps the iterator ranges in the loop
  // below inside `raw`.
  if (size.width == 0 || raw.size() != row * size.height) return {};
  std::vector<uint8_t> rgb;
  for (size_t y = 0; y < size.height; ++y) {
    // Filter type 0 means the bytes are the pixels themselves; any other type would need the
    // neighbouring pixels to undo it.
    if (raw[y * row] != 0) return {};
    rgb.insert(rgb.end(), raw.begin() + std::ptrdiff_t(y * row + 1), raw.begin() + std::ptrdiff_t((y + 1) * row));
  }
  return rgb;
}

TEST_F(CliTest, DemoServesEveryFunctionAndDrawsThem) {
  const Outcome run = Varkel("demo --out results");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, HasSubstr("source: test pattern 720x480, 60 frames at 30000/1001 (29.970), top field first"));
  // The dot does not match a newline in these patterns, so (.|\n)* is what spans the other lines.
  // The last column differs from run to run and needs only to be digits.
  EXPECT_THAT(run.out, FullyMatches("(.|\n)*VarkelReduceBy2 +360x240 +60 +30000/1001 \\(29\\.970\\) +[0-9]+\n(.|\n)*"));
  EXPECT_THAT(run.out, FullyMatches("(.|\n)*VarkelReduceBy2At60\\(1\\) +360x240 +120 +60000/1001 \\(59\\.940\\) +[0-9]+\n(.|\n)*"));
  EXPECT_THAT(run.out, FullyMatches("(.|\n)*VarkelSelectTopFields +720x240 +60 +30000/1001 \\(29\\.970\\) +[0-9]+\n(.|\n)*"));

  const struct {
    const char* file;
    int width, height, frames;
  } outputs[] = {{"source.y4m", 720, 480, 60},
                 {"VarkelReduceBy2.y4m", 360, 240, 60},
                 {"VarkelReduceBy2At60.y4m", 360, 240, 120},
                 {"VarkelSelectTopFields.y4m", 720, 240, 60}};
  for (const auto& o : outputs) {
    VideoInfo vi;
    const auto frames = ReadY4mFrames(Path(std::string("results/") + o.file), &vi);
    EXPECT_EQ(int(frames.size()), o.frames) << o.file;
    EXPECT_EQ(vi.width, o.width) << o.file;
    EXPECT_EQ(vi.height, o.height) << o.file;
  }
  // The source (720x480) on the left; on the right a row for each
  // function, the rate doubling one's two fields side by side; a caption
  // band of 36 rows above each picture, an 8-pixel gutter around and
  // between them.
  const std::string png_bytes = ReadFile(Path("results/varkel-demo.png"));
  const PngSize png = ReadPngSize(png_bytes);
  // Width is 8 + 720 + 8 + 728 + 8 = 1472 and height 8 + 3 * 284 = 860, the figures the printed
  // line must show as well.
  EXPECT_EQ(png.width, 8u + 720 + 8 + (360 + 8 + 360) + 8);
  EXPECT_EQ(png.height, 8u + 3 * (36 + 240 + 8));
  EXPECT_THAT(run.out, HasSubstr("picture 1472x860: " + Native("results/varkel-demo.png")));
  const std::vector<uint8_t> pixels = ReadStoredPngPixels(png_bytes);
  // An assertion, not an expectation, because white_in indexes this vector without bounds checks.
  ASSERT_EQ(pixels.size(), size_t(png.width) * png.height * 3);
  // Caption text is white; nothing else in the picture is.
  auto white_in = [&](int left, int top, int width, int height) {
    int count = 0;
    for (int y = top; y < top + height; ++y)
      for (int x = left; x < left + width; ++x) {
        const uint8_t* p = &pixels[(size_t(y) * png.width + size_t(x)) * 3];
        count += p[0] == 255 && p[1] == 255 && p[2] == 255;
      }
    return count;
  };
  // The right column starts at 8 + 720 + 8 = 736 and the second field at 736 + 360 + 8 = 1104.
  // Rows are 36 + 240 + 8 = 284 apart: 8, 292, 576.
  const struct {
    const char* panel;
    int left, top, width;
  } bands[] = {{"source", 8, 8, 720},
               {"VarkelReduceBy2", 736, 8, 360},
               {"VarkelReduceBy2At60, first field", 736, 292, 360},
               {"VarkelReduceBy2At60, second field", 1104, 292, 360},
               {"VarkelSelectTopFields", 736, 576, 720}};
  int captions = 0;
  for (const auto& band : bands) {
    const int white = white_in(band.left, band.top, band.width, 36);
    EXPECT_GT(white, 100) << "no caption above " << band.panel;
    captions += white;
  }
  // The bands do not overlap, so their sum counts each white pixel once. A larger total for the
  // whole picture means white outside them, such as a caption running over its band.
  EXPECT_EQ(white_in(0, 0, int(png.width), int(png.height)), captions) << "white outside the caption bands";
  if (HavePosixShell() && Shell("command -v ffprobe").status == 0) {
    EXPECT_EQ(Shell("ffprobe -v error results/varkel-demo.png").status, 0) << "ffmpeg reads it as an image";
  }

  // The commands it lists make its outputs again from the source file, in
  // the demo's folder.
  const std::vector<std::string> commands = [&] {
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(Path("results/commands.txt")));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_THAT(run.out, HasSubstr(commands[1] + "\n"));
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    std::string posix = command;  // its double quotes read as a POSIX shell reads them here
    std::replace(posix.begin(), posix.end(), '"', '\'');
    std::vector<std::string> words = SplitWords(posix);
    // The form is: varkel, the command, -i, input, -o, output, script. The positions are asserted
    // before the words at 3 and 5 are replaced.
    ASSERT_EQ(words.size(), 7u);
    ASSERT_EQ(words[0], "varkel");
    ASSERT_EQ(words[2], "-i");
    ASSERT_EQ(words[4], "-o");
    // Must be taken before words[5] is overwritten: it is the demo's own output, to which the new
    // one is compared.
    const std::string made = Path("results/" + words[5]);
    words[3] = "results/" + words[3];
    words[5] = "again.y4m";
    std::string args;
    for (size_t i = 1; i < words.size(); ++i) {
      if (i > 1) args += ' ';
      // SplitWords has removed the quoting, so each word is quoted afresh; a script such as
      // VarkelReduceBy2At60(1) contains parentheses.
      args += Quote(words[i]);
    }
    const Outcome again = Varkel(args);
    ASSERT_EQ(again.status, 0) << again.err;
    // Compared inside EXPECT_TRUE so that a mismatch prints the file's name and not two whole
    // videos.
    EXPECT_TRUE(ReadFile(Path("again.y4m")) == ReadFile(made)) << "not the bytes of " << made;
  }
}

// The pattern's two fields are sampled at different times: a field-aware
// reduction must see different content in the top and bottom field.
TEST_F(CliTest, DemoPatternFieldsAreSampledApart) {
  ASSERT_EQ(Varkel("demo -o results").status, 0);
  const auto frames = ReadY4mFrames(Path("results/VarkelReduceBy2At60.y4m"));
  ASSERT_EQ(frames.size(), 120u);
  // Output frames 2n and 2n + 1 are the two fields of source frame n, so 30 and 31 both come from
  // source frame 15. An empty string from FirstDifference would mean that they are identical.
  EXPECT_NE(FirstDifference(frames[30], frames[31]), "") << "top and bottom field of one source frame";
}

}  // namespace
}  // namespace varkel::test
