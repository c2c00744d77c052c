#include "demo/demo.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <system_error>

#include "demo/captions.h"
#include "demo/png_writer.h"
#include "demo/test_pattern.h"
#include "platform/platform.h"
#include "runtime/script_error.h"
#include "server/errors.h"
#include "server/user_messages.h"
#include "y4m/y4m_writer.h"

namespace varkel {

namespace {

struct DemoResult {
  std::string call;
  std::string file;
  VideoInfo vi;
  int64_t frames = 0;
  double seconds = 0;
  Chain chain;
};

std::string Rate(const VideoInfo& vi) {
  char text[64];
  std::snprintf(text, sizeof text, "%u/%u (%.3f)", vi.fps_numerator, vi.fps_denominator,
                vi.fps_denominator ? double(vi.fps_numerator) / vi.fps_denominator : 0.0);
  return text;
}

// Serves `call` (empty: the source itself) over the pattern into `file`.
DemoResult Serve(const DemoOptions& options, const std::string& call, const std::string& file) {
  DemoResult result;
  result.call = call;
  result.file = file;
  const Script script = call.empty() ? Script{} : ParseScript(call);
  std::vector<Chain> chains;
  for (int i = 0; i < std::max(options.threads, 1); ++i) {
    auto env = NewModuleEnvironment(options.host);
    if (i == 0) CheckScript(script, *env);
    ClipRef pattern = NewTestPatternClip(kDemoFrames);
    const ScriptInput input = ScriptInputOf(pattern->info(), TestPatternHeader().format, *env, false);
    try {
      chains.push_back(BuildChain(std::move(env), script, std::move(pattern)));
    } catch (const ScriptError& e) {
      throw ScriptError(AdvisedRefusal(e.what(), script, input));
    }
  }
  result.vi = chains.front().output->info();
  const Y4mHeader source = TestPatternHeader();
  const Y4mWriter writer(result.vi, OutputHeader(result.vi, source, OutputInterlace(script, source)));
  OutputFile output(result.file);
  output.Write(writer.header().data(), writer.header().size());
  Progress quiet(false, std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  result.frames = PumpFrames(chains, 0, result.vi.num_frames - 1, writer, output, quiet);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  output.Commit();
  result.chain = std::move(chains.front());
  return result;
}

constexpr Rgb kCaptionColour = {255, 255, 255};

// A picture of the demo image: a frame of a clip and what it says above it.
struct Panel {
  const DemoResult* result;  // null: the source pattern
  int frame;
  std::string title, detail;  // the caption's two lines
  int width, height;
};

// The frames of a result the picture shows: the one made of the source
// frame shown, or, where a function makes two of each (one per field),
// both.
std::vector<Panel> PanelsOf(const DemoResult& r) {
  const int per_source = std::max(1, r.vi.num_frames / kDemoFrames);
  const int first = int(int64_t(kDemoPictureFrame) * r.vi.num_frames / kDemoFrames);
  std::vector<Panel> panels;
  for (int i = 0; i < per_source; ++i) {
    std::string detail = "frame " + std::to_string(first + i);
    if (per_source == 2) detail += i == 0 ? ": first field" : ": second field";
    panels.push_back({&r, first + i, r.call, detail, r.vi.width, r.vi.height});
  }
  return panels;
}

// The caption at the largest scale, up to 2, that fits the picture's width.
void DrawCaption(RgbImage& image, const Panel& panel, int left, int top) {
  const int widest = std::max(TextWidth(panel.title, 1), TextWidth(panel.detail, 1));
  const int scale = 2 * widest <= panel.width ? 2 : 1;
  const int line = kGlyphCellHeight * scale;
  const int text_top = top + (kDemoCaptionBand - 2 * line) / 2;
  DrawText(image, left, text_top, panel.title, scale, kCaptionColour);
  DrawText(image, left, text_top + line, panel.detail, scale, kCaptionColour);
}

// The source frame on the left; on the right, a row for each function,
// top to bottom, of the frames it made of it. Each has its caption above.
void DrawPicture(const std::string& path, std::vector<DemoResult>& results, std::ostream& out) {
  std::vector<std::vector<Panel>> rows;
  int right_width = 0, right_height = kDemoGutter;
  for (const auto& r : results) {
    rows.push_back(PanelsOf(r));
    int row_width = -kDemoGutter, row_height = 0;
    for (const Panel& panel : rows.back()) {
      row_width += panel.width + kDemoGutter;
      row_height = std::max(row_height, panel.height);
    }
    right_width = std::max(right_width, row_width);
    right_height += kDemoCaptionBand + row_height + kDemoGutter;
  }
  const int width = kDemoGutter * 3 + kTestPatternWidth + right_width;
  const int height = std::max(kDemoCaptionBand + kTestPatternHeight + 2 * kDemoGutter, right_height);
  RgbImage image(width, height, 32);
  Environment env;
  ClipRef source = NewTestPatternClip(kDemoFrames);
  const Panel source_panel{nullptr, kDemoPictureFrame, "source (" + std::string(kDemoSourceFile) + ")",
                           "frame " + std::to_string(kDemoPictureFrame) + ": both fields, interleaved",
                           kTestPatternWidth, kTestPatternHeight};
  DrawCaption(image, source_panel, kDemoGutter, kDemoGutter);
  DrawFrame(*source->Frame(kDemoPictureFrame, env).get(), CS_YV12, image, kDemoGutter,
            kDemoGutter + kDemoCaptionBand);
  int top = kDemoGutter;
  for (const auto& row : rows) {
    int left = 2 * kDemoGutter + kTestPatternWidth, row_height = 0;
    for (const Panel& panel : row) {
      const DemoResult& r = *panel.result;
      const PVideoFrame frame = r.chain.output->Frame(panel.frame, *r.chain.env);
      DrawCaption(image, panel, left, top);
      DrawFrame(*frame.get(), unsigned(r.vi.pixel_type), image, left, top + kDemoCaptionBand);
      left += panel.width + kDemoGutter;
      row_height = std::max(row_height, panel.height);
    }
    top += kDemoCaptionBand + row_height + kDemoGutter;
  }
  WritePng(path, image);
  out << "picture " << width << "x" << height << ": " << path << " (source frame " << kDemoPictureFrame
      << " on the left; on the right, top to bottom:";
  for (const auto& r : results) out << " " << r.call;
  out << ")\n";
}

// `text` as one word for a shell, in double quotes where it needs them,
// which POSIX shells, cmd and PowerShell all read alike for a call such as
// VarkelReduceBy2At60(1).
std::string ShellWord(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                             "0123456789_-.") == std::string::npos;
  return plain ? text : "\"" + text + "\"";
}

void ServeAndDraw(const DemoOptions& options, const std::filesystem::path& dir, std::ostream& out);

}  // namespace

std::string DemoCall(const ScriptFunction& function) {
  std::string call = function.name;
  std::string args;
  for (size_t i = 1; i < function.parameters.size(); ++i) {
    const Parameter& p = function.parameters[i];
    if (p.optional) continue;
    if (p.type != 'i') return call;  // shown with what it takes by default, if anything
    args += (args.empty() ? "" : ", ") + std::string("1");
  }
  return args.empty() ? call : call + "(" + args + ")";
}

void RunDemo(const DemoOptions& options, std::ostream& out) {
  const std::filesystem::path dir = platform::Utf8Path(options.out_dir);
  std::error_code error;
  const bool created = std::filesystem::create_directories(dir, error);
  if (error) throw OutputError("cannot create the demo folder " + options.out_dir + ": " + error.message());
  try {
    ServeAndDraw(options, dir, out);
  } catch (...) {
    // A demo that fails (a module refusing the CPU cap, say) leaves no
    // empty folder of its making behind.
    if (created && std::filesystem::is_empty(dir, error)) std::filesystem::remove(dir, error);
    throw;
  }
}

namespace {

void ServeAndDraw(const DemoOptions& options, const std::filesystem::path& dir, std::ostream& out) {

  std::string description;
  const auto registry = NewModuleEnvironment(options.host, &description);
  out << description << "\n";
  out << "source: test pattern " << kTestPatternWidth << "x" << kTestPatternHeight << ", " << kDemoFrames
      << " frames at " << Rate(TestPatternInfo(kDemoFrames)) << ", top field first\n\n";

  std::vector<DemoResult> results;
  for (const auto& function : registry->functions().All())
    results.push_back(Serve(options, DemoCall(function), platform::Utf8String(dir / (function.name + ".y4m"))));
  // After the functions, which may refuse to run (a CPU cap, say): the
  // folder then holds nothing of the demo's.
  const DemoResult source = Serve(options, "", platform::Utf8String(dir / kDemoSourceFile));

  out << std::left << std::setw(26) << "function" << std::setw(10) << "size" << std::setw(8) << "frames"
      << std::setw(22) << "rate" << "fps\n";
  for (const auto& r : results) {
    char fps[32];
    std::snprintf(fps, sizeof fps, "%.0f", r.seconds > 0 ? double(r.frames) / r.seconds : 0.0);
    out << std::left << std::setw(26) << r.call << std::setw(10)
        << (std::to_string(r.vi.width) + "x" + std::to_string(r.vi.height)) << std::setw(8) << r.frames
        << std::setw(22) << Rate(r.vi) << fps << "\n";
  }
  out << "\n";
  out << "wrote " << source.file << " (the source)\n";
  for (const auto& r : results) out << "wrote " << r.file << "\n";
  DrawPicture(platform::Utf8String(dir / "varkel-demo.png"), results, out);
  // The same bytes again from the source file, as a user would make them
  // in the demo's folder.
  std::string commands;
  for (const auto& r : results)
    commands += "varkel run -i " + std::string(kDemoSourceFile) + " -o " +
                platform::Utf8String(platform::Utf8Path(r.file).filename()) + " " + ShellWord(r.call) + "\n";
  const std::string listing = platform::Utf8String(dir / "commands.txt");
  OutputFile file(listing);
  file.Write(commands.data(), commands.size());
  file.Commit();
  out << "\neach output again from the source, in " << options.out_dir << " (also in " << listing << "):\n"
      << commands;
}

}  // namespace

}  // namespace varkel
