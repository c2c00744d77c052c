/*
 * Runs the serving, describing and listing commands over a script and the plugin module. They
 * share NewHostEnvironment, which loads the module into a fresh environment; the first two also
 * parse and check the script there before opening the input, then join environment, script and
 * source with BuildChain. RunCommand makes one chain per thread over a single shared stream,
 * settles the frame range, and only then opens the output, writes the header, pumps the frames and
 * commits. Its exit status is decided last, from how far the run got and whether the stream
 * reports damage.
 */
#include "commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iomanip>
#include <thread>

#include "errors.h"
#include "module_path.h"
#include "y4m_stream.h"
#include "y4m_writer.h"

namespace varkel {

namespace {

// Caps the default count alone; RunCommand takes a larger number from its options as given.
constexpr int kMaxDefaultThreads = 8;

void Warn(const RunOptions& options, const std::string& message) {
  if (!options.quiet) std::fprintf(stderr, "varkel: warning: %s\n", message.c_str());
}

// A pipe must keep every frame a worker may still ask for: each has a few
// output frames in flight, and VarkelReduceBy2At60 asks for each source
// frame twice.
int PipeWindow(int threads) { return 4 * threads + 8; }

// Compares without regard to case. The four-iterator form of std::equal also rejects names of
// different lengths, and the casts matter because std::tolower is undefined for negative char
// values.
bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower((unsigned char)x) == std::tolower((unsigned char)y); });
}

// VarkelReduceBy2At60's argument says which field comes first; the one
// that disagrees with the input's marked order makes motion judder.
std::optional<std::string> FieldOrderMismatch(const Script& script, const VideoInfo& input) {
  // Only the first call is looked at, since it is the one applied to the input itself. An input
  // with no marked order gives nothing to compare.
  if (script.calls.empty() || !(input.IsTFF() || input.IsBFF())) return std::nullopt;
  const ScriptCall& call = script.calls.front();
  if (!SameName(call.name, "VarkelReduceBy2At60") || call.args.empty()) return std::nullopt;
  // Null when the argument is not an int literal, in which case no warning is given. For a top
  // field first input wanted is 1, so an argument of 0 is reported and 1 passes.
  const int* given = std::get_if<int>(&call.args.front().value);
  const int wanted = input.IsTFF() ? 1 : 0;
  if (!given || *given == wanted) return std::nullopt;
  return std::string("the input is ") + (input.IsTFF() ? "top" : "bottom") + " field first, which calls for " +
         call.name + "(" + std::to_string(wanted) + "), not " + call.name + "(" + std::to_string(*given) + ")";
}

// Both ends are inclusive, so the default of 0 to -1 is an empty range.
struct FrameRange {
  int first = 0, last = -1;
};

// A start after the end is a usage error whatever the input holds. The checks against the clip
// need a known length: otherwise num_frames is just a claim, and the end of the stream decides
// where the run stops. With 100 frames the last valid number is 99, so 100 is refused for either
// option.
FrameRange ChooseRange(const RunOptions& options, const VideoInfo& out, bool length_known) {
  if (options.start && options.end && *options.start > *options.end)
    throw UsageError("--start " + std::to_string(*options.start) + " is after --end " + std::to_string(*options.end));
  FrameRange range{options.start.value_or(0), options.end.value_or(out.num_frames - 1)};
  if (length_known) {
    const std::string clip = "the output clip has " + std::to_string(out.num_frames) + " frames (0 to " +
                             std::to_string(out.num_frames - 1) + ")";
    if (options.start && *options.start >= out.num_frames)
      throw InputError("--start " + std::to_string(*options.start) + " is past the end: " + clip);
    if (options.end && *options.end >= out.num_frames)
      throw InputError("--end " + std::to_string(*options.end) + " is past the end: " + clip);
  }
  return range;
}

std::string DescribeDamage(const StreamDamage& damage, int64_t kept) {
  return "input damaged at frame " + std::to_string(damage.frame) + " (byte offset " + std::to_string(damage.offset) +
         "): " + damage.what + "; the " + std::to_string(kept) + " complete frame" + (kept == 1 ? "" : "s") +
         " before it were served";
}

std::string FieldOrderName(char interlace) {
  switch (interlace) {
    case 'p': return "progressive";
    case 't': return "top field first";
    case 'b': return "bottom field first";
    case 'm': return "mixed";
    default: return "unknown";
  }
}

}  // namespace

int DefaultThreadCount() {
  // hardware_concurrency may return 0 when the count cannot be told; the clamp turns that into 1
  // thread, and 16 processors into 8.
  const unsigned processors = std::thread::hardware_concurrency();
  return std::clamp(int(processors), 1, kMaxDefaultThreads);
}

std::unique_ptr<Environment> NewHostEnvironment(const HostOptions& host, std::string* description) {
  const std::string module = FindPluginModule(host.plugin);
  auto env = std::make_unique<Environment>(EnvironmentOptions{host.cpu_mask, {}});
  std::string text = env->LoadPlugin(module);
  if (description) *description = std::move(text);
  return env;
}

Chain BuildChain(std::unique_ptr<Environment> env, const Script& script, PClip source) {
  Chain chain;
  // The script is applied while source and env are still held here; the moves below would leave
  // both empty. Moving the pointer to the environment does not move the environment, so its
  // address stays the same.
  chain.output = ApplyScript(script, source, *env);
  chain.source = std::move(source);
  chain.env = std::move(env);
  return chain;
}

char OutputInterlace(const Script& script, const Y4mHeader& input) {
  return script.calls.empty() ? input.interlace : 'p';
}

int RunCommand(const RunOptions& options) {
  const int threads = std::max(options.threads, 1);
  auto first_env = NewHostEnvironment(options.host);
  const Script script = ParseScript(options.script);
  // Checked before the input is opened, so a bad script fails without reading from it. This
  // environment then goes on to serve the first chain.
  CheckScript(script, *first_env);
  const auto stream = OpenY4mStream(options.input, PipeWindow(threads));

  std::vector<Chain> chains;
  chains.push_back(BuildChain(std::move(first_env), script, NewY4mSourceClip(stream)));
  // Further chains get an environment of their own, while the source clips share one stream, whose
  // window was sized for this number of threads.
  for (int i = 1; i < threads; ++i)
    chains.push_back(BuildChain(NewHostEnvironment(options.host), script, NewY4mSourceClip(stream)));

  const VideoInfo& out = chains.front().output->GetVideoInfo();
  if (auto mismatch = FieldOrderMismatch(script, stream->video_info())) Warn(options, *mismatch);
  // Chosen before the output is opened, so a refused range leaves the output alone.
  const FrameRange range = ChooseRange(options, out, stream->length_known());

  const Y4mWriter writer(out, OutputHeader(out, stream->header(), OutputInterlace(script, stream->header())));
  OutputFile file(options.output);
  file.Write(writer.header().data(), writer.header().size());

  // Widened before the subtraction, because a range from 0 to INT_MAX holds one frame more than an
  // int can count. An empty range can give 0 or less, hence the max in the progress total.
  const int64_t wanted = int64_t(range.last) - range.first + 1;
  Progress progress(options.progress && !options.quiet,
                    stream->length_known() ? std::optional<int64_t>(std::max<int64_t>(wanted, 0)) : std::nullopt);
  const int64_t written = PumpFrames(chains, range.first, range.last, writer, file, progress);
  progress.Finish();
  // Reached only when the pump returns normally; an exception from it skips the commit.
  file.Commit();

  // Damage counts against the run when fewer frames than wanted were written, when no end was
  // given, or when the end is the number of the stream's last frame. A request for frames 0 to 9
  // that wrote all ten otherwise returns kExitOk, even if the stream reports damage.
  const bool reached_end = written < wanted || !options.end || range.last == stream->frame_count() - 1;
  if (const auto damage = stream->damage(); damage && reached_end) {
    // Printed directly rather than through Warn, so the quiet option does not suppress it.
    std::fprintf(stderr, "varkel: warning: %s\n", DescribeDamage(*damage, damage->frame).c_str());
    return kExitTruncated;
  }
  return kExitOk;
}

void InfoCommand(const HostOptions& host, const std::string& input, const std::string& script_text,
                 std::ostream& out) {
  auto env = NewHostEnvironment(host);
  const Script script = ParseScript(script_text);
  CheckScript(script, *env);
  const auto stream = OpenY4mStream(input);
  const Chain chain = BuildChain(std::move(env), script, NewY4mSourceClip(stream));
  const VideoInfo& vi = chain.output->GetVideoInfo();
  out << "Width: " << vi.width << "\n";
  out << "Height: " << vi.height << "\n";
  // With an unknown length, num_frames is a claimed figure and would mislead if printed.
  out << "Frames: " << (stream->length_known() ? std::to_string(vi.num_frames) : std::string("unknown")) << "\n";
  // Either zero means there is no usable rate, and a zero denominator must not reach the division
  // below. A rate of 60000/1001 prints as 59.940; the fixed format and precision stay set on the
  // caller's stream afterwards.
  if (vi.fps_numerator == 0 || vi.fps_denominator == 0) {
    out << "FPS: unknown\n";
  } else {
    out << "FPS: " << vi.fps_numerator << "/" << vi.fps_denominator << " (" << std::fixed << std::setprecision(3)
        << double(vi.fps_numerator) / vi.fps_denominator << " fps)\n";
  }
  out << "Format: " << PixelTypeName(unsigned(vi.pixel_type)) << "\n";
  out << "Field order: " << FieldOrderName(OutputInterlace(script, stream->header())) << "\n";
}

void FunctionsCommand(const HostOptions& host, std::ostream& out) {
  std::string description;
  const auto env = NewHostEnvironment(host, &description);
  out << description << "\n";
  // The longest name has to be known before the first line is printed, so the functions are gone
  // through twice.
  size_t width = 0;
  for (const auto& function : env->functions().All()) width = std::max(width, function.name.size());
  for (const auto& function : env->functions().All())
    out << "  " << std::left << std::setw(int(width)) << function.name << "  \"" << function.params << "\"  ("
        << DescribeParameters(function.parameters) << ")\n";
}

}  // namespace varkel
