// Input in every other y4m format ffmpeg writes, converted to 8-bit 4:2:0
// field by field on its way to the functions: no output sample mixes the
// two fields, the output is the same bytes on every platform, it agrees
// with ffmpeg's own field-aware conversion, and what varkel says about it.
#include <gmock/gmock.h>

#include <cmath>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

using ::testing::HasSubstr;

struct Colour {
  int y, u, v;  // 8-bit, limited range
};
// The two colours lie far apart in all three planes: 40 in Y, 150 in U and 130 in V. Blending the
// fields evenly would give a Y of 61, well beyond the tolerance of 1 in OffBy.
constexpr Colour kRed{81, 90, 240};
constexpr Colour kBlue{41, 240, 110};

// The subsampling fields are shifts, not divisors: 411 has subsample_w 2, so its chroma is 64 >> 2
// = 16 samples wide. With one plane they have no effect on the data written. Samples of more than
// 8 bits take two bytes.
struct InputFormat {
  const char* chroma;  // the C tag's value
  int planes, subsample_w, subsample_h, bits;
  bool full_range;  // XCOLORRANGE=FULL, as ffmpeg marks gray
  // FNV-1a of every output of the field test below, in its order, as
  // the Linux x86-64 build writes them: every platform writes the same.
  uint64_t outputs;
};

// clang-format off
const InputFormat kFormats[] = {
    {"411",    3, 2, 0, 8, false,  0xfda61e74a2a9f7eaull},
    {"422",    3, 1, 0, 8, false,  0x7c0ae510bdad98dull},
    {"444",    3, 0, 0, 8, false,  0x2275367697c156d6ull},
    {"mono",   1, 0, 0, 8, false,  0x2fd172c40b67e5d0ull},
    {"420p10", 3, 1, 1, 10, false, 0x53d39758774cd828ull},
    {"420p12", 3, 1, 1, 12, false, 0x954b76c7b88c0d0dull},
    {"420p14", 3, 1, 1, 14, false, 0x56f0407bd09043adull},
    {"420p16", 3, 1, 1, 16, false, 0xcda7706b77debb68ull},
    {"422p10", 3, 1, 0, 10, false, 0xab5846af6fb53d87ull},
    {"422p12", 3, 1, 0, 12, false, 0x2996e7a44ef3c641ull},
    {"422p16", 3, 1, 0, 16, false, 0x589a59cfff850023ull},
    {"444p10", 3, 0, 0, 10, false, 0xaa9da1447243c205ull},
    {"444p12", 3, 0, 0, 12, false, 0xb434334abcb87baaull},
    {"444p16", 3, 0, 0, 16, false, 0x3bc799eef0ca8fb7ull},
    {"mono10", 1, 0, 0, 10, false, 0xa17d1fb70b33505cull},
    {"mono16", 1, 0, 0, 16, false, 0xc2df7eb7a5edf656ull},
    {"mono",   1, 0, 0, 8,  true,  0xfb79576f19f3b500ull},
    {"422p10", 3, 1, 0, 10, true,  0xd7c194f503d8bce4ull},
};
// clang-format on

constexpr int kWidth = 64, kHeight = 32, kFrames = 2;

// Scales an 8-bit code value to the wanted depth and writes it low byte first. For 81 at 10 bits
// that is 81 << 2 = 324, or 0x144, written as 44 01.
void AppendSample(std::string& out, int value8, int bits) {
  const int value = value8 << (bits - 8);
  out += char(value & 0xff);
  if (bits > 8) out += char(value >> 8);
}

// A plane whose even rows are the top field's value and odd rows the
// bottom field's: what an interlaced frame of two flat fields holds, in
// every plane, subsampled or not.
void AppendPlane(std::string& out, int width, int height, int top, int bottom, int bits) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) AppendSample(out, y % 2 ? bottom : top, bits);
}

// Builds a whole clip in memory whose two fields are flat colours, so the right answer for any
// output frame is known without a reference converter. 64x32 meets the functions' need for
// multiples of 4.
std::string FieldsY4m(const InputFormat& format, Colour top, Colour bottom) {
  std::string s = "YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight) + " F25:1 It A1:1 C" +
                  format.chroma + (format.full_range ? " XCOLORRANGE=FULL" : "") + "\n";
  for (int n = 0; n < kFrames; ++n) {
    s += "FRAME\n";
    AppendPlane(s, kWidth, kHeight, top.y, bottom.y, format.bits);
    // Mono frames end after luma; a chroma plane written here would be taken for the start of the
    // next frame.
    if (format.planes == 1) continue;
    const int cw = kWidth >> format.subsample_w, ch = kHeight >> format.subsample_h;
    AppendPlane(s, cw, ch, top.u, bottom.u, format.bits);
    AppendPlane(s, cw, ch, top.v, bottom.v, format.bits);
  }
  return s;
}

// The same layout with every sample random: dither and resampling at work,
// for the comparison of platforms.
std::string RandomFieldsY4m(const InputFormat& format) {
  std::string s = "YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight) + " F25:1 It A1:1 C" +
                  format.chroma + (format.full_range ? " XCOLORRANGE=FULL" : "") + "\n";
  // The seed depends only on the format, 10010 for 422p10, so calls for the same format give
  // identical bytes. The raw output of mt19937 is fixed by the C++ standard, whereas the library's
  // distributions may differ between platforms, and the expected hashes rest on this data.
  std::mt19937 random(uint32_t(format.bits * 1000 + format.subsample_w * 10 + format.subsample_h));
  const int chroma_samples = (kWidth >> format.subsample_w) * (kHeight >> format.subsample_h);
  // The planes follow each other without gaps, so one run of samples fills the frame: for 4:2:2
  // that is 2048 + 2 * 1024 = 4096.
  const int samples = kWidth * kHeight + (format.planes == 3 ? 2 * chroma_samples : 0);
  for (int n = 0; n < kFrames; ++n) {
    s += "FRAME\n";
    for (int i = 0; i < samples; ++i) {
      // One draw per sample, masked to the format's depth so that no value exceeds its range.
      // Changing the number or order of draws changes the input and thereby the expected hashes.
      const uint32_t value = random() & ((1u << format.bits) - 1);
      s += char(value & 0xff);
      if (format.bits > 8) s += char(value >> 8);
    }
  }
  return s;
}

// Takes the hash so far and returns it continued, so several files can be chained into one value
// that also depends on their order. The uint8_t cast keeps the result the same whether char is
// signed or not; the multiplication wraps modulo 2^64 by design.
uint64_t Fnv1a(uint64_t hash, const std::string& bytes) {
  for (const char c : bytes) hash = (hash ^ uint8_t(c)) * 0x100000001b3ull;
  return hash;
}

// Every sample of the plane is `value`, within one code value; the first
// that is not, otherwise.
std::string OffBy(const Plane& plane, int value) {
  for (int y = 0; y < plane.height; ++y)
    for (int x = 0; x < plane.width; ++x)
      if (std::abs(plane.at(x, y) - value) > 1)
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(plane.at(x, y)) +
               ", not " + std::to_string(value);
  return "";
}

// Pairs a script with the field that each of its output frames must show, as an index into the
// {top, bottom} colour pair of the test. The function pointers work because the lambdas capture
// nothing.
struct FieldScript {
  const char* script;
  // The field each output frame comes from: 0 top, 1 bottom.
  int (*field_of_frame)(int n);
};
// The argument of At60 decides which field leads: with 1, frames 0 and 1 are top and bottom; with
// 0, 1 - n % 2 makes them bottom and top.
const FieldScript kScripts[] = {
    {"VarkelReduceBy2", [](int) { return 0; }},
    {"VarkelSelectTopFields", [](int) { return 0; }},
    {"VarkelReduceBy2At60(1)", [](int n) { return n % 2; }},
    {"VarkelReduceBy2At60(0)", [](int n) { return 1 - n % 2; }},
};

// Per format, two colour orders through four scripts give eight outputs, checked sample by sample;
// a ninth, from random input, is only hashed. All nine go into one hash in this order, so
// reordering kScripts or the colour orders changes the expected values in kFormats.
TEST_F(CliTest, EveryFormatIsConvertedFieldByField) {
  // Both orders are run so that each colour is seen in each field; a fault that happens to favour
  // one colour or one field cannot hide.
  const Colour orders[][2] = {{kRed, kBlue}, {kBlue, kRed}};
  for (const InputFormat& format : kFormats) {
    SCOPED_TRACE(std::string("C") + format.chroma + (format.full_range ? " full range" : ""));
    // The usual FNV-1a starting value, set again for each format so that its hash does not depend
    // on the rows before it.
    uint64_t outputs = 0xcbf29ce484222325ull;
    for (const auto& fields : orders) {
      WriteFile(Path("in.y4m"), FieldsY4m(format, fields[0], fields[1]));
      for (const FieldScript& s : kScripts) {
        SCOPED_TRACE(s.script);
        const Outcome run = Varkel(std::string("run --quiet -i in.y4m -o out.y4m ") + s.script);
        ASSERT_EQ(run.status, 0) << run.err;
        // The whole file is hashed, header included, so a changed output header shows up here as
        // well as a changed sample.
        outputs = Fnv1a(outputs, ReadFile(Path("out.y4m")));
        const std::vector<Frame> frames = ReadY4mFrames(Path("out.y4m"));
        // Without this a run that wrote no frames would pass, since the loop below would have
        // nothing to compare.
        ASSERT_FALSE(frames.empty());
        for (size_t n = 0; n < frames.size(); ++n) {
          SCOPED_TRACE("output frame " + std::to_string(n));
          const Colour field = fields[s.field_of_frame(int(n))];
          const bool mono = format.planes == 1;
          // The same value is expected for the full-range rows, so the range is kept, not
          // squeezed: scaling 81 to limited range would give about 86 and fail.
          EXPECT_EQ(OffBy(frames[n].y, field.y), "") << "Y";
          // Mono input carries no colour, so its chroma must come out at the neutral 128 in both
          // fields.
          EXPECT_EQ(OffBy(frames[n].u, mono ? 128 : field.u), "") << "U";
          EXPECT_EQ(OffBy(frames[n].v, mono ? 128 : field.v), "") << "V";
        }
      }
    }
    // Flat fields would leave much of the dither and resampling arithmetic unexercised. This
    // output has no simple expected samples, which is why it counts through the hash alone.
    WriteFile(Path("in.y4m"), RandomFieldsY4m(format));
    const Outcome textured = Varkel("run --quiet -i in.y4m -o out.y4m VarkelReduceBy2At60(1)");
    ASSERT_EQ(textured.status, 0) << textured.err;
    outputs = Fnv1a(outputs, ReadFile(Path("out.y4m")));
    // A row with a hash of 0 fails on purpose and prints the computed value, so a new format can
    // be added with 0 and its hash read from the message.
    if (format.outputs) EXPECT_EQ(outputs, format.outputs) << std::hex << "outputs hash 0x" << outputs;
    else ADD_FAILURE() << std::hex << "outputs hash 0x" << outputs;
  }
}

// The complete stderr is compared: one notice per converting run, none for input that is already
// 4:2:0, and none under --quiet. The last case shows that --quiet does not suppress an error.
TEST_F(CliTest, ConversionIsAnnouncedOnceOrRefusedWithTheFfmpegWayOut) {
  WriteFile(Path("deep.y4m"), FieldsY4m({"422p10", 3, 1, 0, 10, false, 0}, kRed, kBlue));
  WriteFile(Path("dv.y4m"), FieldsY4m({"411", 3, 2, 0, 8, false, 0}, kRed, kBlue));
  WriteFile(Path("plain.y4m"), RandomY4m(2, 64, 32, "F25:1 It C420mpeg2"));
  const struct {
    const char* args;
    int status;
    const char* err;
  } cases[] = {
      {"run -i deep.y4m -o out.y4m VarkelReduceBy2", 0,
       "varkel: converting 4:2:2 10-bit to 8-bit 4:2:0, field by field\n"},
      {"run -i dv.y4m -o out.y4m VarkelSelectTopFields", 0,
       "varkel: converting 4:1:1 8-bit to 8-bit 4:2:0, field by field\n"},
      {"run --quiet -i deep.y4m -o out.y4m VarkelReduceBy2", 0, ""},
      {"run -i plain.y4m -o out.y4m VarkelReduceBy2", 0, ""},
      {"run --no-convert -i plain.y4m -o out.y4m VarkelReduceBy2", 0, ""},
      {"run --no-convert -i deep.y4m -o out.y4m VarkelReduceBy2", 1,
       "varkel: y4m: the input is yuv422p10le (C422p10) and the functions take yuv420p; without --no-convert varkel "
       "converts it field by field, or convert it in ffmpeg with -vf scale=interl=1,format=yuv420p, which keeps the "
       "fields apart\n"},
      {"run --no-convert --quiet -i dv.y4m -o out.y4m VarkelReduceBy2", 1,
       "varkel: y4m: the input is yuv411p (C411) and the functions take yuv420p; without --no-convert varkel "
       "converts it field by field, or convert it in ffmpeg with -vf scale=interl=1,format=yuv420p, which keeps the "
       "fields apart\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // The cases share one output name, so a file left by an earlier success would make the
    // existence check of a refused run meaningless. Removing a file that is not there is no error.
    std::filesystem::remove(platform::Utf8Path(Path("out.y4m")));
    const Outcome run = Varkel(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(std::filesystem::exists(platform::Utf8Path(Path("out.y4m"))), c.status == 0);
  }
}

// ffmpeg's yuva444p (C444alpha, with -strict -1): its alpha plane after
// the three others in each frame, dropped by the conversion, which says so.
std::string WithAlphaPlanes(const std::string& y4m444) {
  // Expects an 8-bit C444 clip. If the header lacked " C444", find would return npos and replace
  // would throw. The leading space ties the match to the start of a tag.
  const size_t header_end = y4m444.find('\n');
  std::string header = y4m444.substr(0, header_end);
  header.replace(header.find(" C444"), 5, " C444alpha");
  std::string out = header + "\n";
  // The frame marker and three full-size planes, 6 + 3 * 2048 = 6150 bytes, are copied as one
  // piece, and 2048 bytes of alpha follow each. Deeper samples or subsampled chroma would put
  // these cuts in the wrong place.
  const size_t frame = std::string("FRAME\n").size() + 3 * size_t(kWidth) * kHeight;
  std::mt19937 random(7);
  for (size_t at = header_end + 1; at < y4m444.size(); at += frame) {
    out += y4m444.substr(at, frame);
    for (int i = 0; i < kWidth * kHeight; ++i) out += char(random() & 0xff);
  }
  return out;
}

TEST_F(CliTest, AlphaIsDroppedByTheConversionAndSaidToBe) {
  const InputFormat yuv444{"444", 3, 0, 0, 8, false, 0};
  WriteFile(Path("plain.y4m"), RandomFieldsY4m(yuv444));
  // RandomFieldsY4m returns the same bytes on both calls, so the two files differ only in the
  // header tag and the added planes.
  WriteFile(Path("alpha.y4m"), WithAlphaPlanes(RandomFieldsY4m(yuv444)));
  for (const char* script : {"VarkelReduceBy2", "VarkelReduceBy2At60(1)"}) {
    SCOPED_TRACE(script);
    ASSERT_EQ(Varkel(std::string("run --quiet -i plain.y4m -o plain-out.y4m ") + script).status, 0);
    const Outcome run = Varkel(std::string("run -i alpha.y4m -o alpha-out.y4m ") + script);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "varkel: converting 4:4:4 8-bit to 8-bit 4:2:0, field by field, dropping the alpha plane\n");
    // Equal bytes show two things: alpha has no influence on the picture, and its 2048 bytes are
    // skipped in each frame, as otherwise the second frame would be read from the wrong offset.
    EXPECT_TRUE(ReadFile(Path("alpha-out.y4m")) == ReadFile(Path("plain-out.y4m")));
  }
  EXPECT_EQ(Varkel("run --no-convert -i alpha.y4m -o out.y4m VarkelReduceBy2").err,
            "varkel: y4m: the input is yuva444p (C444alpha) and the functions take yuv420p; without --no-convert "
            "varkel converts it field by field, or convert it in ffmpeg with -vf scale=interl=1,format=yuv420p, which "
            "keeps the fields apart\n");
}

// A size the functions refuse is refused first and alone, before any word
// of converting the input.
TEST_F(CliTest, ASizeTheFunctionsRefuseComesBeforeTheConversion) {
  // Each size breaks the rule of 4 in one direction: 34 and 30 in width, 18 in height. All are
  // even, so the multiple of 4 is what fails.
  const struct {
    const char* chroma;
    int width, height, planes, subsample_w, subsample_h, bits;
  } cases[] = {
      {"422p10", 34, 16, 3, 1, 0, 10},
      {"444p16", 36, 18, 3, 0, 0, 16},
      {"mono10", 30, 32, 1, 0, 0, 10},
      {"411", 36, 18, 3, 2, 0, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chroma);
    std::string y4m = "YUV4MPEG2 W" + std::to_string(c.width) + " H" + std::to_string(c.height) + " F25:1 It C" +
                      c.chroma + "\nFRAME\n";
    const int chroma = c.planes == 1 ? 0 : 2 * (c.width >> c.subsample_w) * (c.height >> c.subsample_h);
    // The frame is complete, so that the size is the one thing to complain of. For 422p10 at
    // 34x16, luma is 544 samples and chroma 2 * 17 * 16 = 544, at two bytes each 2176 bytes.
    y4m += std::string(size_t(c.width * c.height + chroma) * (c.bits > 8 ? 2 : 1), '\x10');
    WriteFile(Path("in.y4m"), y4m);
    for (const char* script : {"VarkelReduceBy2", "VarkelReduceBy2At60(1)"}) {
      SCOPED_TRACE(script);
      const Outcome run = Varkel(std::string("run -i in.y4m -o out.y4m ") + script);
      EXPECT_EQ(run.status, 1);
      // Exactly one line on stderr: a conversion notice before or after the refusal would make it
      // two.
      ASSERT_EQ(run.ErrLines().size(), 1u) << run.err;
      // "VarkelReduceBy2" is 15 characters long, so index 15 is the A of At60 in the longer script
      // and the terminating zero in the shorter one; both reads are within the string.
      EXPECT_THAT(run.err, ::testing::StartsWith(std::string("varkel: Sorry, ") +
                                                 (script[15] == 'A' ? "VarkelReduceBy2At60" : "VarkelReduceBy2") +
                                                 " needs size multiples of 4x4"));
      EXPECT_FALSE(std::filesystem::exists(platform::Utf8Path(Path("out.y4m"))));
    }
  }
}

// The names ffmpeg gives the formats it writes as y4m, read back from the
// files ffmpeg writes.
TEST_F(CliTest, InfoNamesEveryFormatFfmpegWritesByFfmpegsOwnName) {
  if (!HavePosixShell() || Shell("command -v ffmpeg").status != 0) GTEST_SKIP() << "ffmpeg and a POSIX shell are needed";
  for (const char* format :
       {"yuv420p", "yuv411p", "yuv422p", "yuv444p", "gray", "gray9le", "gray10le", "gray12le", "gray16le",
        "yuv420p9le", "yuv420p10le", "yuv420p12le", "yuv420p14le", "yuv420p16le", "yuv422p9le", "yuv422p10le",
        "yuv422p12le", "yuv422p14le", "yuv422p16le", "yuv444p9le", "yuv444p10le", "yuv444p12le", "yuv444p14le",
        "yuv444p16le", "yuva444p"}) {
    SCOPED_TRACE(format);
    // -strict -1 lets ffmpeg write the y4m formats it treats as unofficial. The same file name is
    // used for all formats, and -y overwrites it.
    const Outcome made = Shell(std::string("ffmpeg -loglevel error -nostdin -f lavfi -i testsrc=size=32x16 "
                                           "-frames:v 1 -pix_fmt ") + format + " -strict -1 -f yuv4mpegpipe -y in.y4m");
    ASSERT_EQ(made.status, 0) << made.err;
    const Outcome info = Varkel("info -i in.y4m");
    EXPECT_EQ(info.status, 0) << info.err;
    // The newlines on both sides make the match exact; otherwise "gray" would also be found in
    // "gray10le".
    EXPECT_THAT(info.out, HasSubstr(std::string("\nFormat: ") + format + "\n"));
  }
}

// Without a script info names the input's format, with one the format after conversion, yuv420p,
// in both the text and the JSON output.
TEST_F(CliTest, InfoNamesFormatsAsFfmpegDoes) {
  WriteFile(Path("deep.y4m"), FieldsY4m({"422p10", 3, 1, 0, 10, false, 0}, kRed, kBlue));
  WriteFile(Path("gray.y4m"), FieldsY4m({"mono", 1, 0, 0, 8, false, 0}, kRed, kBlue));
  // A header without frames is enough for info. Its height of 30 is not a multiple of 4, so the
  // functions would refuse this clip.
  WriteFile(Path("short.y4m"), "YUV4MPEG2 W64 H30 F25:1 It C420p16\n");
  WriteFile(Path("gray10.y4m"), FieldsY4m({"mono10", 1, 0, 0, 10, false, 0}, kRed, kBlue));
  WriteFile(Path("gray16.y4m"), FieldsY4m({"mono16", 1, 0, 0, 16, false, 0}, kRed, kBlue));
  WriteFile(Path("alpha.y4m"), WithAlphaPlanes(FieldsY4m({"444", 3, 0, 0, 8, false, 0}, kRed, kBlue)));
  const struct {
    const char* args;
    const char* format;
  } cases[] = {
      {"info -i gray10.y4m", "Format: gray10le\n"},
      {"info --json -i gray16.y4m", "\"format\": \"gray16le\""},
      {"info -i gray16.y4m VarkelReduceBy2", "Format: yuv420p\n"},
      {"info -i alpha.y4m", "Format: yuva444p\n"},
      {"info -i alpha.y4m VarkelReduceBy2", "Format: yuv420p\n"},
      {"info -i deep.y4m VarkelReduceBy2", "Format: yuv420p\n"},
      {"info -i gray.y4m VarkelReduceBy2", "Format: yuv420p\n"},
      {"info -i gray.y4m", "Format: gray\n"},
      {"info -i deep.y4m", "Format: yuv422p10le\n"},
      {"info -i short.y4m", "Format: yuv420p16le\n"},  // described, though it could not be converted
      {"info --json -i deep.y4m", "\"format\": \"yuv422p10le\""},
      {"info --json -i deep.y4m VarkelReduceBy2", "\"format\": \"yuv420p\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome info = Varkel(c.args);
    EXPECT_EQ(info.status, 0) << info.err;
    // Describing a converted clip is not converting it: the notice that run prints must not appear
    // here.
    EXPECT_EQ(info.err, "");
    EXPECT_THAT(info.out, HasSubstr(c.format));
  }
}

// Peak signal-to-noise ratio of two planes of the same size, in dB.
double Psnr(const Plane& a, const Plane& b) {
  // Reads only the bytes, and b must hold at least as many as a. Identical planes return infinity,
  // which avoids dividing by zero and passes any threshold. If each sample is off by 1 the result
  // is 10 * log10(65025), about 48.1 dB.
  double squared = 0;
  for (size_t i = 0; i < a.bytes.size(); ++i) squared += std::pow(double(a.bytes[i]) - b.bytes[i], 2);
  if (squared == 0) return INFINITY;
  return 10 * std::log10(255.0 * 255.0 * double(a.bytes.size()) / squared);
}

// Moving interlaced 4:2:2 10-bit material, through varkel's conversion and
// through ffmpeg's field-aware one before the same function.
TEST_F(CliTest, ConversionAgreesWithFfmpegsFieldAwarePath) {
  if (!HavePosixShell() || Shell("command -v ffmpeg").status != 0) GTEST_SKIP() << "ffmpeg and a POSIX shell are needed";
  // tinterlace weaves pairs of 50 fps frames into one frame each, so the fields really are 1/50 s
  // apart, and setfield marks the result top field first. Without motion between fields, a
  // conversion that mixed them would score nearly as well.
  const Outcome made = Shell(
      "ffmpeg -loglevel error -nostdin -f lavfi -i testsrc2=size=352x288:rate=50 -frames:v 16 "
      "-vf tinterlace=mode=interleave_top,setfield=tff -pix_fmt yuv422p10le -strict -1 -f yuv4mpegpipe -y in.y4m");
  ASSERT_EQ(made.status, 0) << made.err;
  for (const char* script : {"VarkelReduceBy2", "VarkelReduceBy2At60(1)"}) {
    SCOPED_TRACE(script);
    const std::string quoted = Quote(script);
    ASSERT_EQ(Shell("VARKEL run --quiet -i in.y4m -o ours.y4m " + quoted).status, 0);
    // Here ffmpeg does the conversion and varkel gets 4:2:0 on its standard input, so the two runs
    // differ only in who converted.
    const Outcome theirs = Shell("ffmpeg -loglevel error -nostdin -i in.y4m -vf scale=interl=1,format=yuv420p "
                                 "-f yuv4mpegpipe - | VARKEL run -o theirs.y4m " + quoted);
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    const std::vector<Frame> ours = ReadY4mFrames(Path("ours.y4m")), reference = ReadY4mFrames(Path("theirs.y4m"));
    // The frame counts must agree before the loop indexes both vectors with the same n.
    ASSERT_EQ(ours.size(), reference.size());
    ASSERT_FALSE(ours.empty());
    // Indexed by side, then plane. All frames are appended to one long plane, so each figure
    // covers the whole clip rather than a single frame. Only the bytes are filled in; width and
    // height are not set.
    Plane all[2][3];
    for (size_t n = 0; n < ours.size(); ++n) {
      const Frame* frames[2] = {&ours[n], &reference[n]};
      for (int side = 0; side < 2; ++side) {
        const Plane* planes[3] = {&frames[side]->y, &frames[side]->u, &frames[side]->v};
        for (int p = 0; p < 3; ++p)
          all[side][p].bytes.insert(all[side][p].bytes.end(), planes[p]->bytes.begin(), planes[p]->bytes.end());
      }
    }
    const char* names[3] = {"Y", "U", "V"};
    for (int p = 0; p < 3; ++p) {
      const double db = Psnr(all[0][p], all[1][p]);
      RecordProperty(std::string("psnr_") + names[p], std::to_string(db));
      // 40 dB allows a mean squared error of about 6.5, or roughly 2.5 code values. That leaves
      // room for different filters and dither, but not for fields blended together in moving
      // areas.
      EXPECT_GE(db, 40.0) << names[p];
      std::printf("%s %s: %.1f dB\n", script, names[p], db);
    }
  }
}

}  // namespace
}  // namespace varkel::test
