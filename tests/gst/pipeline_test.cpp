// The built GStreamer plugin file as a user meets it: gst-launch-1.0
// pipelines against `varkel run` on the same frames, gst-inspect-1.0, and
// the installed layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <fstream>
#include <random>
#include <string>

#include "tests/cli/cli_fixture.h"

namespace varkel::test {
namespace {

using ::testing::HasSubstr;

constexpr int kWidth = 720, kHeight = 480, kFrames = 6;

// The environment a gst-launch-1.0 or gst-inspect-1.0 of ours runs in: the
// system's plugins and the plugin directory given, with a registry of its
// own. A sanitized build's plugin needs the sanitizer's runtime loaded
// first, and GStreamer's own allocations are not ours to check.
std::string GstCommand(const std::string& tool, const std::string& plugin_dir, const std::string& registry) {
  std::string env = "env -u GST_PLUGIN_SYSTEM_PATH_1_0 -u GST_PLUGIN_PATH_1_0 -u GST_REGISTRY_1_0 GST_PLUGIN_PATH=" +
                    Quote(plugin_dir) + " GST_REGISTRY=" + Quote(registry);
#ifdef VARKEL_SANITIZER_PRELOAD
  env += " LD_PRELOAD=" + Quote(VARKEL_SANITIZER_PRELOAD) + " ASAN_OPTIONS=detect_leaks=0 GST_REGISTRY_FORK=no";
#endif
  return env + " " + tool + " ";
}

std::string BuildTreeGst(const std::string& tool) {
  return GstCommand(tool, VARKEL_GST_PLUGIN_DIR, VARKEL_BUILD_DIR "/gst-launch-registry.bin");
}

// A y4m file's header and its frame payloads, end to end, as the server's
// own reader reads them.
struct Y4m {
  Y4mHeader header;
  std::string payloads;
};

Y4m ReadY4m(const std::string& path) {
  const auto stream = OpenY4mStream(path);
  Y4m y4m{stream->header(), ""};
  for (int n = 0; n < stream->frame_count(); ++n)
    y4m.payloads.append(reinterpret_cast<const char*>(stream->Fetch(n).data), size_t(stream->shape().bytes));
  return y4m;
}

std::string Fraction(Ratio ratio) { return std::to_string(ratio.num) + "/" + std::to_string(ratio.den); }

class PipelineTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (std::system("command -v gst-launch-1.0 >/dev/null && command -v gst-inspect-1.0 >/dev/null") != 0)
      GTEST_SKIP() << "gst-launch-1.0 and gst-inspect-1.0 are needed (Debian: gstreamer1.0-tools)";
  }

  // The same random interlaced frames as raw I420 and as y4m.
  void WriteCapture(int width, int height) {
    std::mt19937 random(uint32_t(width * 7 + height));
    std::string raw(size_t(width) * height * 3 / 2 * kFrames, '\0');
    for (char& byte : raw) byte = char(random());
    WriteFile(Path("capture.raw"), raw);
    std::string y4m = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                      " F30000:1001 It A10:11 C420jpeg\n";
    const size_t frame = raw.size() / kFrames;
    for (int n = 0; n < kFrames; ++n) y4m += "FRAME\n" + raw.substr(n * frame, frame);
    WriteFile(Path("capture.y4m"), y4m);
  }

  static std::string LaunchCommand(const std::string& script, int width, int height, const std::string& extra = "") {
    return BuildTreeGst("gst-launch-1.0") + "-v filesrc location=capture.raw ! rawvideoparse width=" +
           std::to_string(width) + " height=" + std::to_string(height) +
           " format=i420 framerate=30000/1001 pixel-aspect-ratio=10/11 interlaced=true top-field-first=true"
           " ! varkelfilter script=" +
           Quote(script) + " plugin=" + Quote(VARKEL_PLUGIN_PATH) + extra + " ! filesink location=gst.raw";
  }
  Outcome Launch(const std::string& script, int width, int height, const std::string& extra = "") const {
    return Shell(LaunchCommand(script, width, height, extra));
  }
};

class RoundTripTest : public PipelineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RoundTripTest, GivesTheBytesAndDescriptionOfVarkelRun) {
  const std::string script = GetParam();
  WriteCapture(kWidth, kHeight);
  const Outcome gst = Launch(script, kWidth, kHeight);
  ASSERT_EQ(gst.status, 0) << gst.err << gst.out;
  const Outcome varkel = Varkel("run -i capture.y4m -o varkel.y4m " + Quote(script));
  ASSERT_EQ(varkel.status, 0) << varkel.err;

  const Y4m expected = ReadY4m(Path("varkel.y4m"));
  ASSERT_FALSE(expected.payloads.empty());
  const std::string got = ReadFile(Path("gst.raw"));
  EXPECT_EQ(got.size(), expected.payloads.size());
  EXPECT_TRUE(got == expected.payloads) << "the bytes differ";

  // gst-launch -v prints the caps of every pad; the element's source pad
  // describes what the y4m header does.
  const Y4mHeader& header = expected.header;
  EXPECT_THAT(gst.out, HasSubstr("GstVarkelFilter:varkelfilter0.GstPad:src: caps = video/x-raw, format=(string)I420, "
                                 "width=(int)" + std::to_string(header.width) +
                                 ", height=(int)" + std::to_string(header.height)));
  EXPECT_THAT(gst.out, HasSubstr("framerate=(fraction)" + Fraction(header.rate)));
  EXPECT_THAT(gst.out, HasSubstr("pixel-aspect-ratio=(fraction)" + Fraction(header.aspect)));
  EXPECT_EQ(header.interlace, 'p');

  // Both front ends warn about a field order that disagrees with the
  // capture's (top field first), in the same words.
  const std::string mismatch =
      "the input is top field first, which calls for VarkelReduceBy2At60(1), not VarkelReduceBy2At60(0)";
  const bool disagrees = script == "VarkelReduceBy2At60(0)";
  EXPECT_EQ(varkel.err.find(mismatch) != std::string::npos, disagrees) << varkel.err;
  EXPECT_EQ(gst.out.find("WARNING: from element /GstPipeline:pipeline0/GstVarkelFilter:varkelfilter0: " + mismatch) !=
                std::string::npos,
            disagrees)
      << gst.out;
  EXPECT_EQ(gst.out.find("WARNING") != std::string::npos, disagrees) << gst.out;
}

INSTANTIATE_TEST_SUITE_P(Scripts, RoundTripTest,
                         ::testing::Values("VarkelReduceBy2()", "VarkelSelectTopFields()", "VarkelReduceBy2At60(1)",
                                           "VarkelReduceBy2At60(0)", "VarkelSelectTopFields().VarkelReduceBy2"));

// The largest rates caps carry, kept, doubled past the scale (refused in
// the element's words) or reached by doubling: negotiated without a GLib
// critical, which G_DEBUG makes fatal.
TEST_F(PipelineTest, TheLargestFrameRatesNegotiateWithoutACritical) {
  const struct {
    const char* rate;
    const char* script;
    const char* refusal;  // or null when it runs
  } cases[] = {
      {"2147483647/1", "VarkelReduceBy2()", nullptr},
      {"2147483647/1", "VarkelSelectTopFields()", nullptr},
      {"2147483646/2", "VarkelReduceBy2At60(0)", nullptr},
      {"2147483647/1", "VarkelReduceBy2At60(1)",
       "varkelfilter: the script makes a frame rate of 4294967294/1 from 2147483647/1 input, beyond what GStreamer "
       "caps can hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rate) + " " + c.script);
    const Outcome run = Shell("G_DEBUG=fatal-criticals " + BuildTreeGst("gst-launch-1.0") +
                              "videotestsrc num-buffers=5 ! video/x-raw,format=I420,width=16,height=16,framerate=" +
                              c.rate + ",interlace-mode=interleaved ! varkelfilter script=" + Quote(c.script) +
                              " plugin=" + Quote(VARKEL_PLUGIN_PATH) + " ! fakesink");
    if (c.refusal == nullptr) EXPECT_EQ(run.status, 0) << run.out << run.err;
    else EXPECT_THAT(run.out + run.err, HasSubstr(c.refusal));
    EXPECT_THAT(run.out + run.err, ::testing::Not(HasSubstr("CRITICAL")));
  }
}

// gst-launch-1.0 can stay in its main loop for good after the second of two
// preroll errors (ours, then the parser's not-negotiated one), with the
// sink waiting in preroll on the parser's end of stream; so this pipeline
// is the test's own, stopped as soon as the first error is on its bus.
TEST_F(PipelineTest, ARefusedSizeStopsThePipelineWithTheFunctionsMessage) {
  WriteCapture(722, kHeight);
  const std::string description =
      "filesrc location=\"" + Path("capture.raw") + "\"" +
      " ! rawvideoparse width=722 height=480 format=i420 framerate=30000/1001 interlaced=true top-field-first=true"
      " ! varkelfilter name=refusing script=VarkelReduceBy2() plugin=\"" VARKEL_PLUGIN_PATH "\""
      " ! filesink location=\"" + Path("gst.raw") + "\"";
  GError* parse_error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &parse_error);
  ASSERT_NE(pipeline, nullptr) << parse_error->message;
  GstBus* bus = gst_element_get_bus(pipeline);
  EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_SUCCESS);
  GstMessage* message =
      gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
  ASSERT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_ERROR) << "the pipeline ran to its end";
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  EXPECT_STREQ(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), "refusing");
  EXPECT_STREQ(error->message, "Sorry, VarkelReduceBy2 needs size multiples of 4x4");
  g_error_free(error);
  gst_message_unref(message);
  EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
}

TEST_F(PipelineTest, InspectDescribesTheElementAndFindsTheBuildTreesModule) {
  const Outcome inspect = Shell(BuildTreeGst("gst-inspect-1.0") + "varkelfilter");
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  for (const char* text : {"Long-name                Varkel field-aware reduction", "Filename", "libgstvarkel.so",
                           "License                  MIT/X11", "SINK template: 'sink'", "SRC template: 'src'",
                           "(string)I420, (string)YV12", "interleaved", "script              : The chain of Varkel functions",
                           "String. Default: \"VarkelReduceBy2()\"", "max-cpu             : Caps the instruction sets",
                           "Enum \"GstVarkelMaxCpu\" Default: 0, \"auto\"", "(1): none             - None",
                           "mode                : Which input is processed", "Enum \"GstVarkelMode\" Default: 0, \"auto\"",
                           "(1): interlaced", "(2): disabled", "(3): interleaved", "(4): all", "plugin              : Path of the Varkel plugin module"})
    EXPECT_THAT(inspect.out, HasSubstr(text));
  EXPECT_THAT(inspect.out, HasSubstr("Origin URL               file:///usr/share/doc/varkel/README.md"));
  EXPECT_THAT(inspect.out, HasSubstr(std::string("String. Default: \"") + VARKEL_PLUGIN_PATH + "\""));
}

TEST_F(PipelineTest, AnInstalledElementFindsTheInstalledModule) {
  const std::string prefix = Path("prefix");
  const Outcome install = Shell(Quote(VARKEL_CMAKE) + " --install " + Quote(VARKEL_BUILD_DIR) + " --prefix " +
                                Quote(prefix));
  ASSERT_EQ(install.status, 0) << install.err;
  const std::string installed = GstCommand("gst-inspect-1.0", prefix + "/lib/gstreamer-1.0", Path("registry.bin"));
  const Outcome inspect = Shell(installed + "varkelfilter");
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  EXPECT_THAT(inspect.out, HasSubstr("String. Default: \"" + prefix + "/lib/varkel/VarkelReduceBy2.so\""));
  const Outcome run = Shell(GstCommand("gst-launch-1.0", prefix + "/lib/gstreamer-1.0", Path("registry.bin")) +
                            "videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=320,height=240 ! "
                            "varkelfilter script='VarkelReduceBy2At60(1)' ! fakesink");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// The README's decodebin pipeline, as a user copies it, with the
// decoders it names installed: a capture with sound comes out with both,
// the video at twice the frames.
std::string ReadmeDecodebinPipeline() {
  std::ifstream readme(std::string(VARKEL_SOURCE_DIR) + "/README.md");
  std::string line, command;
  while (std::getline(readme, line)) {
    if (!line.starts_with("    ")) continue;
    std::string text = line.substr(4);
    const bool continues = text.ends_with("\\");
    if (continues) text.pop_back();
    command += text;
    if (continues) continue;
    if (command.find("! decodebin ") != std::string::npos) return command;
    command.clear();
  }
  return "";
}

TEST_F(PipelineTest, TheReadmesDecodebinPipelineKeepsTheAudio) {
  if (Shell("command -v ffmpeg && command -v ffprobe").status != 0) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  std::string pipeline = ReadmeDecodebinPipeline();
  ASSERT_THAT(pipeline, ::testing::StartsWith("gst-launch-1.0 filesrc location=capture.mkv ! decodebin "));
  pipeline.replace(0, std::string("gst-launch-1.0 ").size(), BuildTreeGst("gst-launch-1.0"));
  ASSERT_EQ(Shell(BuildTreeGst("gst-inspect-1.0") + "avdec_mpeg2video").status, 0)
      << "the README names gstreamer1.0-libav for decodebin's decoders";
  const Outcome made = Shell(
      "ffmpeg -loglevel error -nostdin -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
      "-i sine=frequency=440:sample_rate=48000 -t 1 -vf setfield=tff -c:v mpeg2video -flags +ildct+ilme -top 1 "
      "-c:a aac capture.mkv");
  ASSERT_EQ(made.status, 0) << made.err;
  // Bounded: a pipeline missing a decoder waits rather than fails.
  const Outcome run = Shell("timeout 120 " + pipeline);
  ASSERT_EQ(run.status, 0) << pipeline << "\n" << run.out << run.err;
  const Outcome probe = Shell("ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames "
                              "-of csv=p=0 out.mkv");
  ASSERT_EQ(probe.status, 0) << probe.err;
  EXPECT_THAT(probe.out, ::testing::MatchesRegex("video,50\naudio,[0-9]+\n")) << probe.out;
}

}  // namespace
}  // namespace varkel::test
