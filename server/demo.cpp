/*
 * Serves a built-in test pattern through each registered function, writes the results as y4m
 * files, then prints a table and draws a picture of them. RunDemo makes the folder and hands over
 * to ServeAndDraw, which lists the functions from one environment and calls Serve for each in
 * turn. Serve times the run and returns a DemoResult that keeps one chain alive, because
 * DrawPicture later asks that chain for one more frame. The table and picture come after the last
 * function is served, so a failure on the way leaves neither.
 */
#include "demo.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <system_error>

#include "errors.h"
#include "platform.h"
#include "png_writer.h"
#include "test_pattern.h"
#include "y4m_writer.h"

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

DemoResult Serve(const DemoOptions& options, const ScriptFunction& function, const std::filesystem::path& dir) {
  DemoResult result;
  result.call = DemoCall(function);
  result.file = platform::Utf8String(dir / (function.name + ".y4m"));
  const Script script = ParseScript(result.call);
  std::vector<Chain> chains;
  // At least one chain is built even for a thread count of 0 or less, which the front() calls
  // below rely on.
  for (int i = 0; i < std::max(options.threads, 1); ++i)
    chains.push_back(BuildChain(NewHostEnvironment(options.host), script, NewTestPatternClip(kDemoFrames)));
  result.vi = chains.front().output->GetVideoInfo();
  const Y4mHeader source = TestPatternHeader();
  const Y4mWriter writer(result.vi, OutputHeader(result.vi, source, OutputInterlace(script, source)));
  OutputFile file(result.file);
  file.Write(writer.header().data(), writer.header().size());
  Progress quiet(false, std::nullopt);
  // The clock starts once the chains are built and the header is written, and stops before the
  // commit, so the rate covers making and writing frames but not loading the module.
  const auto start = std::chrono::steady_clock::now();
  result.frames = PumpFrames(chains, 0, result.vi.num_frames - 1, writer, file, quiet);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  file.Commit();
  // Taken out after the pump has finished with the chains; the others are dropped on return.
  result.chain = std::move(chains.front());
  return result;
}

// The source frame on the left; on the right, top to bottom, the frame
// each function made of it (for a function that doubles the rate, the
// first of the two).
void DrawPicture(const std::string& path, std::vector<DemoResult>& results, std::ostream& out) {
  // The height starts with the top gutter and adds one below each picture: two results 240 high
  // need 8 + 248 + 248 = 504. The column is as wide as its widest picture.
  int right_width = 0, right_height = kDemoGutter;
  for (const auto& r : results) {
    right_width = std::max(right_width, r.vi.width);
    right_height += r.vi.height + kDemoGutter;
  }
  // Three gutters: left of the source, between it and the column, and right of the column.
  const int width = kDemoGutter * 3 + kTestPatternWidth + right_width;
  const int height = std::max(kTestPatternHeight + 2 * kDemoGutter, right_height);
  RgbImage image(width, height, 32);
  // Asks for the source pattern's frame only, so no module is loaded; the results use the
  // environments in their own chains.
  Environment env;
  PClip source = NewTestPatternClip(kDemoFrames);
  DrawFrame(*source->GetFrame(kDemoPictureFrame, &env).get(), CS_YV12, image, kDemoGutter, kDemoGutter);
  int top = kDemoGutter;
  for (auto& r : results) {
    // Scales the source frame's number to the output's length. From 60 source frames, frame 15
    // becomes 30 in a clip of 120 and 7 in one of 30. As 15 is below 60, the number stays inside
    // any clip that has frames.
    const int n = int(int64_t(kDemoPictureFrame) * r.vi.num_frames / kDemoFrames);
    const PVideoFrame frame = r.chain.output->GetFrame(n, r.chain.env.get());
    DrawFrame(*frame.get(), unsigned(r.vi.pixel_type), image, 2 * kDemoGutter + kTestPatternWidth, top);
    top += r.vi.height + kDemoGutter;
  }
  WritePng(path, image);
  out << "picture " << width << "x" << height << ": " << path << " (source frame " << kDemoPictureFrame
      << " on the left; on the right, top to bottom:";
  for (const auto& r : results) out << " " << r.call;
  out << ")\n";
}

// Declared here because RunDemo calls it ahead of its definition; the unnamed namespace reopened
// below is the same one.
void ServeAndDraw(const DemoOptions& options, const std::filesystem::path& dir, std::ostream& out);

}  // namespace

// The loop starts at 1 because parameter 0 is the clip. A required int adds a 1 and optional
// parameters are left out, so a clip and two ints give "Name(1, 1)". A required parameter of
// another type gives the bare name, dropping any arguments gathered so far.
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
  // True only when this call made the folder, so one that was there before is not removed on
  // failure.
  const bool created = std::filesystem::create_directories(dir, error);
  if (error) throw OutputError("cannot create the demo folder " + options.out_dir + ": " + error.message());
  try {
    ServeAndDraw(options, dir, out);
  } catch (...) {
    // A demo that fails (a module refusing the CPU cap, say) leaves no
    // empty folder of its making behind.
    if (created && std::filesystem::is_empty(dir, error)) std::filesystem::remove(dir, error);
    // Files already written keep the folder in place. The error_code overloads above report
    // filesystem failures without throwing, so the failure passed on is the one that stopped the
    // demo.
    throw;
  }
}

namespace {

void ServeAndDraw(const DemoOptions& options, const std::filesystem::path& dir, std::ostream& out) {

  std::string description;
  // Used for the description and the list of functions; the chains that make frames load the
  // module into environments of their own.
  const auto registry = NewHostEnvironment(options.host, &description);
  out << description << "\n";
  out << "source: test pattern " << kTestPatternWidth << "x" << kTestPatternHeight << ", " << kDemoFrames
      << " frames at " << Rate(TestPatternInfo(kDemoFrames)) << ", top field first\n\n";

  std::vector<DemoResult> results;
  for (const auto& function : registry->functions().All()) results.push_back(Serve(options, function, dir));

  // The column widths are repeated in the rows below and must be changed together. A call longer
  // than its column is not cut but pushes the rest of its row to the right.
  out << std::left << std::setw(26) << "function" << std::setw(10) << "size" << std::setw(8) << "frames"
      << std::setw(22) << "rate" << "fps\n";
  for (const auto& r : results) {
    char fps[32];
    // A run too short for the clock to measure shows 0 rather than dividing by zero; 60 frames in
    // half a second show 120.
    std::snprintf(fps, sizeof fps, "%.0f", r.seconds > 0 ? double(r.frames) / r.seconds : 0.0);
    out << std::left << std::setw(26) << r.call << std::setw(10)
        << (std::to_string(r.vi.width) + "x" + std::to_string(r.vi.height)) << std::setw(8) << r.frames
        << std::setw(22) << Rate(r.vi) << fps << "\n";
  }
  out << "\n";
  for (const auto& r : results) out << "wrote " << r.file << "\n";
  DrawPicture(platform::Utf8String(dir / "varkel-demo.png"), results, out);
}

}  // namespace

}  // namespace varkel
