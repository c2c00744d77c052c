// `varkel run` as a real client sees it: ffmpeg in front and behind, bad
// and damaged input, threads, the CPU cap and what happens to the output
// when a run fails.
#include <gmock/gmock.h>

#include "tests/cli/cli_fixture.h"
#include "tests/fenced_pages.h"

namespace varkel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The ffprobe strings in kFunctions, the --end 16 message and the "8 frames in" summary spell out
// counts that follow from this number, so they have to change along with it.
constexpr int kSourceFrames = 8;

// The --max-cpu levels of this kind of processor that let the functions run.
std::vector<const char*> OwnCpuLevels() {
#if defined(__aarch64__) || defined(_M_ARM64)
  // Levels listed here must let a run succeed: CpuCapNoneMakesTheFiltersRefuse expects status 0
  // from them, and MappedFileEndingOnAPageBoundary runs the functions once per level. "none" is
  // absent because the functions refuse to run under it.
  return {"neon", "auto"};
#else
  return {"isse", "sse2", "avx2", "auto"};
#endif
}

// A path as the platform writes it, separators and all.
std::string Native(const std::string& path) { return platform::Utf8String(platform::Utf8Path(path).make_preferred()); }

// One interlaced capture made by ffmpeg for the whole suite.
class RoundTrip : public CliTest {
 protected:
  // Runs once, before the first test of the suite. When a tool is lacking it returns with capture_
  // still empty, and SetUp reads that as the signal to skip.
  static void SetUpTestSuite() {
    if (!HavePosixShell() || std::system("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null") != 0) return;
    capture_dir_ = MakeScratchDir("varkel-capture");
    capture_ = capture_dir_ + "/capture.y4m";
    // setfield=tff marks the frames as top field first without altering their pixels, which is
    // what makes VarkelReduceBy2At60(1) the matching call and (0) the one that draws a warning.
    // The 10/11 pixel shape is there so the tests can see how a function changes it.
    const std::string make = "ffmpeg -loglevel error -nostdin -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v " +
                             std::to_string(kSourceFrames) +
                             " -vf format=yuv420p,setfield=tff,setsar=10/11 -f yuv4mpegpipe -y " + Quote(capture_);
    // A failed ffmpeg run may leave a partial file, so the path is cleared to make the tests skip
    // rather than read it. capture_dir_ is kept, since teardown still has to remove the folder.
    if (std::system(make.c_str()) != 0) capture_.clear();
  }
  // capture_dir_ is empty when setup returned early, and then there is no folder to remove.
  static void TearDownTestSuite() {
    if (!capture_dir_.empty()) std::filesystem::remove_all(capture_dir_);
  }
  // The base class prepares the test's own scratch state first. Skipping from SetUp keeps the test
  // body from running, so the bodies may take capture_ as present.
  void SetUp() override {
    CliTest::SetUp();
    if (capture_.empty()) GTEST_SKIP() << "ffmpeg, ffprobe and a POSIX shell are needed to make the capture";
  }

  // ffprobe's view of a stream: key=value lines.
  std::string Probe(const std::string& path) const {
    // -count_frames makes ffprobe read the stream through, so nb_read_frames is a real count. The
    // lines come out in ffprobe's own order, not in the order asked for here, and
    // FunctionCase::probe has to follow that order because it is compared as one string.
    return Shell("ffprobe -v error -count_frames -show_entries "
                 "stream=width,height,r_frame_rate,field_order,nb_read_frames,sample_aspect_ratio "
                 "-of default=noprint_wrappers=1 " +
                 Quote(path))
        .out;
  }

  // Shared by the whole suite, hence static; tests read the capture and must not change it, or
  // later tests would see different input.
  static std::string capture_dir_, capture_;
};
std::string RoundTrip::capture_dir_, RoundTrip::capture_;

// One script with the results expected of it when run over the capture. The expected frames come
// from a plain function pointer, so the lambdas in the table cannot capture anything.
struct FunctionCase {
  const char* script;
  const char* probe;  // what ffprobe must read back
  int frames;
  // Output frame n from the source frames.
  Frame (*expected)(const std::vector<Frame>& source, int n);
};

// Sizes and rates follow from the 720x480 capture at 30000/1001. VarkelSelectTopFields halves the
// height alone, so pixels become twice as tall and 10:11 turns into 5:11; VarkelReduceBy2 halves
// both ways and keeps 10:11. VarkelReduceBy2At60 makes two frames from one: output 5 comes from
// source frame 2 (5 / 2) with the flag true, because 5 is odd. The chain halves the height twice,
// 480 to 240 to 120.
const FunctionCase kFunctions[] = {
    {"VarkelReduceBy2()",
     "width=360\nheight=240\nsample_aspect_ratio=10:11\nfield_order=progressive\nr_frame_rate=30000/1001\n"
     "nb_read_frames=8\n",
     kSourceFrames, [](const std::vector<Frame>& s, int n) { return ExpectedReduceBy2(s[size_t(n)]); }},
    {"VarkelSelectTopFields",
     "width=720\nheight=240\nsample_aspect_ratio=5:11\nfield_order=progressive\nr_frame_rate=30000/1001\n"
     "nb_read_frames=8\n",
     kSourceFrames, [](const std::vector<Frame>& s, int n) { return ExpectedSelectTopFields(s[size_t(n)]); }},
    {"VarkelReduceBy2At60(1)",
     "width=360\nheight=240\nsample_aspect_ratio=10:11\nfield_order=progressive\nr_frame_rate=60000/1001\n"
     "nb_read_frames=16\n",
     2 * kSourceFrames,
     [](const std::vector<Frame>& s, int n) { return ExpectedReduceBy2At60(s[size_t(n / 2)], n % 2 == 1); }},
    {"VarkelSelectTopFields().VarkelReduceBy2",
     "width=360\nheight=120\nsample_aspect_ratio=5:11\nfield_order=progressive\nr_frame_rate=30000/1001\n"
     "nb_read_frames=8\n",
     kSourceFrames,
     [](const std::vector<Frame>& s, int n) { return ExpectedReduceBy2(ExpectedSelectTopFields(s[size_t(n)])); }},
};

// Checks an output in three ways: ffprobe's reading of the header and frame count, a comparison
// with independently computed frames, and ffmpeg's decoding of the same file.
TEST_F(RoundTrip, FfmpegReadsBackWhatEachFunctionPromises) {
  const std::vector<Frame> source = ReadY4mFrames(capture_);
  ASSERT_EQ(source.size(), size_t(kSourceFrames));
  for (const FunctionCase& c : kFunctions) {
    SCOPED_TRACE(c.script);
    // The second argument is the file given as standard input, so the capture arrives by
    // redirection here and not through -i.
    const Outcome run = Varkel("run -o out.y4m " + Quote(c.script), capture_);
    ASSERT_EQ(run.status, 0) << run.err;
    // A function chained after another takes its progressive frames as
    // fields, and is warned about as progressive input is.
    const bool chained = std::string_view(c.script).find(").") != std::string_view::npos;
    // Chaining is recognised by ")." in the script, so a chained entry in kFunctions needs
    // parentheses on its first call. Column 25 follows from the 21 letters of
    // VarkelSelectTopFields, the two parentheses and the dot.
    EXPECT_EQ(run.err, chained ? "varkel: warning: VarkelReduceBy2 (column 25) is given the progressive frames "
                                 "VarkelSelectTopFields makes; it treats each frame as two fields\n"
                               : "");
    EXPECT_EQ(Probe(Path("out.y4m")), c.probe);
    const std::vector<Frame> output = ReadY4mFrames(Path("out.y4m"));
    ASSERT_EQ(output.size(), size_t(c.frames));
    // Asserting stops at the first frame that differs, and the frame number is printed with it.
    for (int n = 0; n < c.frames; ++n) ASSERT_EQ(FirstDifference(c.expected(source, n), output[size_t(n)]), "") << n;
    // ffmpeg decodes the same bytes as our reader.
    ASSERT_EQ(Shell("ffmpeg -loglevel error -nostdin -i out.y4m -f rawvideo -pix_fmt yuv420p -y raw.yuv").status, 0);
    // Raw yuv420p is the full Y plane, then U, then V, frame after frame with no headers or
    // padding, so the planes are joined in that order.
    std::string planes;
    for (const Frame& f : output)
      for (const Plane* p : {&f.y, &f.u, &f.v}) planes.append(p->bytes.begin(), p->bytes.end());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of picture data.
    EXPECT_TRUE(ReadFile(Path("raw.yuv")) == planes);
  }
}

// A regular file and a pipe can be read and written by different means, so the bytes are compared
// across both for each script in kFunctions.
TEST_F(RoundTrip, PipesInAndOutGiveTheSameBytesAsFiles) {
  for (const FunctionCase& c : kFunctions) {
    SCOPED_TRACE(c.script);
    ASSERT_EQ(Varkel("run -i " + Quote(capture_) + " -o file.y4m " + Quote(c.script)).status, 0);
    // The cat on either side makes both ends real pipes; a plain redirection would hand the
    // program a regular file instead.
    const Outcome piped = Shell("cat " + Quote(capture_) + " | VARKEL run " + Quote(c.script) + " | cat > pipe.y4m");
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(ReadFile(Path("file.y4m")) == ReadFile(Path("pipe.y4m")));
  }
}

// The single-threaded output is the reference. Frames finished out of order, lost or written twice
// would show as a byte difference, whether the input can be read at any position or only in
// sequence.
TEST_F(RoundTrip, ThreadsWriteTheSameBytesAsOneThread) {
  for (const FunctionCase& c : kFunctions) {
    SCOPED_TRACE(c.script);
    ASSERT_EQ(Varkel("run --threads 1 -o one.y4m " + Quote(c.script), capture_).status, 0);
    const std::string one = ReadFile(Path("one.y4m"));
    for (const char* threads : {"2", "3", "8"}) {
      ASSERT_EQ(Varkel(std::string("run --threads ") + threads + " -o many.y4m " + Quote(c.script), capture_).status, 0);
      EXPECT_TRUE(ReadFile(Path("many.y4m")) == one) << threads << " threads from a file";
      // The shell empties many.y4m before the program starts, so bytes left by the file run above
      // cannot make this comparison pass.
      const Outcome piped =
          Shell("cat " + Quote(capture_) + " | VARKEL run --threads " + threads + " " + Quote(c.script) + " > many.y4m");
      ASSERT_EQ(piped.status, 0) << piped.err;
      EXPECT_TRUE(ReadFile(Path("many.y4m")) == one) << threads << " threads from a pipe";
    }
  }
}

// --start and --end count output frames, not source frames, and both ends are included: 3 to 6
// gives four frames. They come from source frames 1, 2, 2 and 3, and output frame n lands at index
// n - 3 of the file.
TEST_F(RoundTrip, RangeChoosesOutputFrames) {
  const std::vector<Frame> source = ReadY4mFrames(capture_);
  ASSERT_EQ(Varkel("run --start 3 --end 6 -o out.y4m 'VarkelReduceBy2At60(1)'", capture_).status, 0);
  const std::vector<Frame> output = ReadY4mFrames(Path("out.y4m"));
  ASSERT_EQ(output.size(), 4u);
  for (int n = 3; n <= 6; ++n)
    EXPECT_EQ(FirstDifference(ExpectedReduceBy2At60(source[size_t(n / 2)], n % 2 == 1), output[size_t(n - 3)]), "");

  // Eight source frames give 16 at double rate, numbered 0 to 15, so 16 is the first number out of
  // range. That depends on the input and ends with status 1, while a start after the end is wrong
  // whatever the input and ends with status 2.
  const Outcome past = Varkel("run --end 16 -o out2.y4m 'VarkelReduceBy2At60(1)'", capture_);
  EXPECT_EQ(past.status, 1);
  EXPECT_EQ(past.err, "varkel: --end 16 is past the end: the output clip has 16 frames (0 to 15)\n");
  const Outcome backwards = Varkel("run --start 5 --end 2 -o out2.y4m VarkelReduceBy2", capture_);
  EXPECT_EQ(backwards.status, 2);
  EXPECT_EQ(backwards.err, "varkel: --start 5 is after --end 2\n");
  // Both refused runs name out2.y4m, so this one check covers them both.
  EXPECT_FALSE(std::filesystem::exists(Path("out2.y4m")));
}

// A mismatch in field order is a warning and not a failure: the run still ends with status 0.
// --quiet silences it, and the matching argument gives nothing to say.
TEST_F(RoundTrip, FieldOrderWarningNamesTheRightArgument) {
  const Outcome wrong = Varkel("run -o out.y4m 'VarkelReduceBy2At60(0)'", capture_);
  EXPECT_EQ(wrong.status, 0);
  EXPECT_EQ(wrong.err,
            "varkel: warning: the input is top field first, which calls for VarkelReduceBy2At60(1), not "
            "VarkelReduceBy2At60(0)\n");
  EXPECT_EQ(Varkel("run --quiet -o out.y4m 'VarkelReduceBy2At60(0)'", capture_).err, "");
  EXPECT_EQ(Varkel("run -o out.y4m 'VarkelReduceBy2At60(1)'", capture_).err, "");
}

TEST_F(RoundTrip, ClosedDownstreamPipeEndsWithOneLineAndStatus1) {
  // head leaves after 100 bytes, while the output is about 2 MB (eight frames of 259200 bytes),
  // more than a pipe ordinarily buffers, so a later write meets the closed pipe. PIPESTATUS[0]
  // hands back the status of varkel, which head's own success would otherwise hide.
  const Outcome run = Shell("VARKEL run -i " + Quote(capture_) + " VarkelSelectTopFields | head -c 100 > /dev/null; "
                            "exit ${PIPESTATUS[0]}");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.ErrLines().size(), 1u) << run.err;
  EXPECT_THAT(run.err, ::testing::StartsWith("varkel: the reader of standard output stopped reading; "));
}

TEST_F(RoundTrip, ProgressOffATerminalEndsWithWhatWasDone) {
  // Standard error is captured here, so it is not a terminal. The times and speeds vary from run
  // to run and are matched by pattern, while the count of 8 frames is fixed.
  const Outcome run = Varkel("run --progress -o out.y4m VarkelReduceBy2", capture_);
  EXPECT_EQ(run.status, 0);
  // A short run may finish before the first line of progress; either way
  // the log closes with the line a terminal is left with.
  EXPECT_THAT(run.err, FullyMatches("(varkel: frame [^\n]*\n)*varkel: 8 frames in [0-9.]+ s: [0-9.]+ fps, [0-9.]+x "
                                    "real time\n"));
}

// ---------------------------------------------------------------------------

TEST_F(CliTest, BadInputsFailWithOneClearLineAndNoOutput) {
  // The folder and the empty module serve the cases below that name them. They also belong to the
  // file list expected after each run.
  std::filesystem::create_directory(Path("folder"));
  WriteFile(Path("no-module.so"), "");
  const struct {
    const char* name;
    std::string input;  // the input file's bytes
    // Empty means the default arguments. A case with its own has to give both input and output,
    // since nothing is added to them.
    std::string args;   // before the script; -i in.y4m -o out.y4m by default
    // The start of the expected line. It also decides which function the loop runs.
    std::string message;
  } cases[] = {
      {"no newline within the limit", "YUV4MPEG2 W16 H16 X" + std::string(8000, 'x'), "",
       "varkel: y4m: header too long: no end of line within 4096 bytes"},
      {"not y4m", "RIFF....CDXA LIST\n", "", "varkel: y4m: not a y4m stream: it begins with \"RIFF....CDXA LIST\""},
      {"missing W", "YUV4MPEG2 H16 F25:1\n", "", "varkel: y4m: the stream header has no W (width) tag"},
      {"missing H", "YUV4MPEG2 W16 F25:1\n", "", "varkel: y4m: the stream header has no H (height) tag"},
      {"zero W", "YUV4MPEG2 W0 H16\n", "", "varkel: y4m: W must be a positive integer, given 0"},
      {"negative H", "YUV4MPEG2 W16 H-16\n", "", "varkel: y4m: H must be a positive integer, given -16"},
      {"huge", "YUV4MPEG2 W2000000000 H2000000000\n", "",
       "varkel: y4m: a 2000000000x2000000000 frame is too large (the limit is 1 GiB per frame)"},
      {"zero F denominator", "YUV4MPEG2 W16 H16 F25:0\n", "", "varkel: y4m: F has a zero denominator, given 25:0"},
      {"unknown C", "YUV4MPEG2 W16 H16 C410\n", "", "varkel: y4m: unknown C value 410"},
      {"32-bit", "YUV4MPEG2 W16 H16 C420p32\n", "", "varkel: y4m: 32-bit input (C420p32) is not supported"},
      {"missing input", "", "-i missing.y4m -o out.y4m",
       "varkel: cannot open input missing.y4m: No such file or directory"},
      {"directory input", "", "-i folder -o out.y4m", "varkel: cannot read input folder: it is a directory"},
      {"output in a missing folder", RandomY4m(2), "-i in.y4m -o nowhere/out.y4m",
       "varkel: cannot create output nowhere/out.y4m: No such file or directory"},
      {"missing module", RandomY4m(2), "--plugin missing.so -i in.y4m -o out.y4m",
       "varkel: cannot load plugin module " + Native("./missing.so") + ": No such file or directory"},
      {"module without an entry point", RandomY4m(2), "--plugin " + Quote(VARKEL_FOREIGN_MODULE) + " -i in.y4m -o out.y4m",
       std::string("varkel: plugin module ") + VARKEL_FOREIGN_MODULE + " has no entry point AvisynthPluginInit2"},
      {"empty module", RandomY4m(2), "--plugin no-module.so -i in.y4m -o out.y4m",
       "varkel: cannot load plugin module " + Native("./no-module.so") + ": not a loadable module"},
      {"frames the filter refuses", RandomY4m(2, 18, 16), "", "varkel: Sorry, VarkelReduceBy2 needs size multiples of 4x4; crop"},
      {"frames the double-rate filter refuses", RandomY4m(2, 16, 18), "",
       "varkel: Sorry, VarkelReduceBy2At60 needs size multiples of 4x4; crop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written even for the cases that read something else, so the folder holds the same three
    // names after each run.
    WriteFile(Path("in.y4m"), c.input);
    // A case whose message names VarkelReduceBy2At60 runs that function, since the refusal has to
    // come from the function it names. The header, file and module errors name no function and go
    // through VarkelReduceBy2.
    const std::string script = c.message.find("VarkelReduceBy3") != std::string::npos     ? "VarkelReduceBy3"
                               : c.message.find("VarkelReduceBy2At60") != std::string::npos ? "'VarkelReduceBy2At60(1)'"
                                                                                            : "VarkelReduceBy2";
    const Outcome run = Varkel("run " + (c.args.empty() ? std::string("-i in.y4m -o out.y4m") : c.args) + " " + script);
    EXPECT_EQ(run.status, 1);
    // Asserted rather than expected, because the next check indexes the first line.
    ASSERT_EQ(run.ErrLines().size(), 1u) << run.err;
    // Only the start is compared: a size refusal goes on after "crop" with advice that
    // refusal_advice_test.cpp checks in full.
    EXPECT_THAT(run.ErrLines()[0], StartsWith(c.message));
    // Listing the whole folder catches a partial out.y4m as well as a temporary file under another
    // name.
    EXPECT_EQ(Files(), (std::vector<std::string>{"folder", "in.y4m", "no-module.so"})) << "output left behind";
  }
}

// Damage after good frames is not a plain failure: the frames before it are written out, one
// warning says where reading stopped, and status 3 tells this apart from a failed run (1) and a
// usage error (2).
TEST_F(CliTest, DamagedInputKeepsTheCompleteFramesAndExits3) {
  const std::string good = RandomY4m(2);
  // The damaged tail is appended right after the two good frames, so their total size is the byte
  // offset the warning must report. Frames count from zero, which makes the third one input frame
  // 2.
  const size_t third_frame = good.size();
  // A 16x16 frame of 4:2:0 holds 256 + 64 + 64 = 384 bytes. The two cases with a bad FRAME line
  // carry that full amount, so the line itself is the sole fault.
  const struct {
    const char* name;
    std::string tail;
    const char* what;
  } cases[] = {
      {"truncated last frame", "FRAME\n" + std::string(100, 'x'), "frame cut short: 100 of its 384 bytes arrived"},
      {"garbage FRAME line", "GARBAGE GARBAGE\n" + std::string(384, 'x'), "bad FRAME header"},
      {"over-long FRAME line", "FRAME " + std::string(5000, 'x') + "\n" + std::string(384, 'x'),
       "FRAME line too long"},
  };
  // The comma expression writes the file first and then yields its path, so the file exists by the
  // time it is read.
  const std::vector<Frame> frames = ReadY4mFrames((WriteFile(Path("good.y4m"), good), Path("good.y4m")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("in.y4m"), good + c.tail);
    // Both routes must report the same frame and byte offset, although a pipe cannot tell its
    // length or be mapped as a file can.
    for (const char* how : {"file", "pipe"}) {
      SCOPED_TRACE(how);
      Outcome run;
      if (std::string(how) == "file") {
        run = Varkel("run -i in.y4m -o out.y4m VarkelSelectTopFields");
      } else {
        // The pipe has to outlive the run that reads from it, so it stays in this block together
        // with the call, and run is declared outside.
        const FeedingPipe fifo(dir_, good + c.tail);
        run = Varkel("run -o out.y4m VarkelSelectTopFields", fifo.path());
      }
      EXPECT_EQ(run.status, 3);
      ASSERT_EQ(run.ErrLines().size(), 1u) << run.err;
      EXPECT_THAT(run.ErrLines()[0], StartsWith("varkel: warning: input damaged at input frame 2 (byte offset " +
                                                std::to_string(third_frame) + "): " + c.what));
      const std::vector<Frame> output = ReadY4mFrames(Path("out.y4m"));
      ASSERT_EQ(output.size(), 2u);
      for (size_t n = 0; n < 2; ++n) EXPECT_EQ(FirstDifference(ExpectedSelectTopFields(frames[n]), output[n]), "");
      // Without this, the next pass could read the output of this one and pass on stale frames.
      std::filesystem::remove(Path("out.y4m"));
    }
  }
}

// An input without frames is valid. The output header is still transformed as for real frames:
// height 16 becomes 8, It becomes Ip and A10:11 becomes A5:11, while the colour tags pass through
// untouched.
TEST_F(CliTest, StreamOfNoFramesGivesHeaderOnlyOutput) {
  WriteFile(Path("in.y4m"), "YUV4MPEG2 W16 H16 F25:1 It A10:11 C420jpeg XCOLORRANGE=FULL\n");
  for (const bool from_stdin : {false, true}) {
    SCOPED_TRACE(from_stdin ? "< in.y4m" : "-i in.y4m");
    const Outcome run = from_stdin ? Varkel("run -o out.y4m VarkelSelectTopFields", "in.y4m")
                                   : Varkel("run -i in.y4m -o out.y4m VarkelSelectTopFields");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadFile(Path("out.y4m")), "YUV4MPEG2 W16 H8 F25:1 Ip A5:11 C420jpeg XCOLORRANGE=FULL\n");
  }
  // The third route uses a pipe for input and, with no -o given, standard output for the result.
  const FeedingPipe fifo(dir_, ReadFile(Path("in.y4m")));
  const Outcome piped = Varkel("run VarkelSelectTopFields", fifo.path());
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "YUV4MPEG2 W16 H8 F25:1 Ip A5:11 C420jpeg XCOLORRANGE=FULL\n");
}

// With the cap at none the functions themselves refuse, each in its own wording, and varkel
// appends the way out to that text. The run therefore fails with status 1, while a level name that
// does not fit the processor is a usage error with status 2.
TEST_F(CliTest, CpuCapNoneMakesTheFiltersRefuse) {
  WriteFile(Path("in.y4m"), RandomY4m(2));
  const struct {
    const char* script;
    const char* message;
  } cases[] = {
      {"VarkelReduceBy2", "VarkelReduceBy2 requires SSEMMX support"},
      {"VarkelSelectTopFields", "VarkelSelectTopFields requires SSEMMX support"},
      {"VarkelReduceBy2At60(1)", "VarkelReduceBy2At60: Only SSEMMX CPU's currently supported"},
  };
  // The module's words, and what to do about them.
  const std::string way_out = "; the functions need integer SSE or NEON: leave out --max-cpu none, or run on a processor that has them";
  for (const auto& c : cases) {
    const Outcome run = Varkel(std::string("run --max-cpu none -i in.y4m -o out.y4m ") + Quote(c.script));
    EXPECT_EQ(run.status, 1) << c.script;
    EXPECT_EQ(run.err, "varkel: " + std::string(c.message) + way_out + "\n");
    EXPECT_FALSE(std::filesystem::exists(Path("out.y4m")));
  }
  // A level of another kind of processor is refused, as a name of none.
#if defined(__aarch64__) || defined(_M_ARM64)
  const std::vector<const char*> refused = {"isse", "sse2", "avx2", "mmx"};
#else
  const std::vector<const char*> refused = {"neon", "mmx"};
#endif
  // Shows that the refusals above come from the cap and not from the input, since the same file
  // runs at these levels.
  for (const char* cap : OwnCpuLevels())
    EXPECT_EQ(Varkel(std::string("run --max-cpu ") + cap + " -i in.y4m -o out.y4m VarkelReduceBy2").status, 0) << cap;
  for (const char* cap : refused)
    EXPECT_EQ(Varkel(std::string("run --max-cpu ") + cap + " -i in.y4m VarkelReduceBy2").status, 2) << cap;
}

TEST_F(CliTest, OutputThatCannotBeWritten) {
  WriteFile(Path("in.y4m"), RandomY4m(3));
  // Writes to /dev/full fail as on a full disk, but not every platform has it, so this part
  // depends on its presence.
  if (std::filesystem::exists("/dev/full")) {
    const Outcome full = Varkel("run -i in.y4m -o /dev/full VarkelReduceBy2");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "varkel: cannot write /dev/full: No space left on device\n");
  }
  // A device is a valid output even though it is not a regular file;
  // MappedFileEndingOnAPageBoundary relies on this to discard its results.
  const Outcome null = Varkel("run -i in.y4m -o /dev/null VarkelReduceBy2");
  EXPECT_EQ(null.status, 0) << null.err;
  std::filesystem::create_directory(Path("folder"));
  EXPECT_EQ(Varkel("run -i in.y4m -o folder VarkelReduceBy2").err,
            "varkel: cannot write output folder: it is a directory\n");
}

TEST_F(CliTest, RegularOutputAppearsWhole) {
  WriteFile(Path("in.y4m"), RandomY4m(3));
  WriteFile(Path("out.y4m"), "an older file");
  // A failing run leaves an existing file as it was.
  EXPECT_EQ(Varkel("run -i in.y4m -o out.y4m VarkelReduceBy3").status, 2);
  // The older text has to survive byte for byte, so the output may not be opened for truncation
  // before the script is accepted.
  EXPECT_EQ(ReadFile(Path("out.y4m")), "an older file");
  EXPECT_EQ(Varkel("run -i in.y4m -o out.y4m VarkelReduceBy2").status, 0);
  // The match begins at the first byte, so it also shows that the older text is gone. The 16x16
  // input has become 8x8, and Ip marks the result as progressive.
  EXPECT_THAT(ReadFile(Path("out.y4m")), StartsWith("YUV4MPEG2 W8 H8 F25:1 Ip A0:0\nFRAME\n"));
  // Nothing else may remain beside the two files, such as a temporary one used while writing.
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.y4m", "out.y4m"}));
}

// Frames are served in place from the mapped file: a file that ends on a
// page boundary faults if any kernel reads past the last plane.
TEST_F(CliTest, MappedFileEndingOnAPageBoundary) {
  // Asked of the system at run time, because page sizes differ between platforms.
  const size_t page = FencedPages::PageSize();
  const std::string frames = RandomY4m(3, 64, 64);
  // Drops the generated header but keeps the frames, so a header of chosen length can go in front.
  const std::string body = frames.substr(frames.find('\n') + 1);
  std::string header = "YUV4MPEG2 W64 H64 F25:1 It XPAD=";
  // Pads the X tag, which carries free text, until the file fills whole pages; the 1 stands for
  // the newline added next. With 4096-byte pages and a body of 18450 bytes, 32 + 1 + 18450 leaves
  // a remainder of 2099, so 1997 letters are added and the file is exactly 5 pages. A remainder of
  // zero adds one full page, which still ends on a boundary.
  header += std::string(page - (header.size() + 1 + body.size()) % page, 'p');
  header += "\n";
  ASSERT_EQ((header.size() + body.size()) % page, 0u);
  WriteFile(Path("in.y4m"), header + body);
  // Different levels can select different kernels, each with its own reading pattern at the end of
  // a plane. The pictures are discarded, as a fault would already show in the exit status.
  for (const char* cap : OwnCpuLevels()) {
    for (const char* script : {"VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60(1)"}) {
      const Outcome run = Varkel(std::string("run --max-cpu ") + cap + " -i in.y4m -o /dev/null " + Quote(script));
      EXPECT_EQ(run.status, 0) << cap << " " << script << ": " << run.err;
    }
  }
}

TEST_F(CliTest, UsageErrorsExit2) {
  // --progress and --quiet are each accepted alone in other tests; here it is the pair that is
  // refused. No input file is prepared, because these mistakes have to be found without one.
  for (const char* args : {"", "run", "run --threads 0 VarkelReduceBy2", "run --bogus VarkelReduceBy2",
                           "run --progress --quiet VarkelReduceBy2", "frobnicate"}) {
    const Outcome run = Varkel(args);
    EXPECT_EQ(run.status, 2) << args;
    // The wording is left open here. What counts is that something is said on standard error, and
    // that standard output stays empty so a program reading from it receives no stray text.
    EXPECT_NE(run.err, "") << args;
    EXPECT_EQ(run.out, "") << args;
  }
}

}  // namespace
}  // namespace varkel::test
