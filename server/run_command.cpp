#include "server/commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "runtime/field_order_advice.h"
#include "runtime/script_error.h"
#include "server/command_support.h"
#include "server/errors.h"
#include "server/flight_plan.h"
#include "server/input_conversion.h"
#include "server/module_path.h"
#include "server/suggested_commands.h"
#include "server/times.h"
#include "server/user_messages.h"
#include "y4m/media_formats.h"
#include "y4m/y4m_lines.h"
#include "y4m/y4m_stream.h"
#include "y4m/y4m_writer.h"

namespace varkel {

namespace {

constexpr int kMaxDefaultThreads = 8;
// Frame bytes per default worker: below about this much a frame costs less
// to serve than to hand to another thread.
constexpr int64_t kBytesPerDefaultThread = int64_t(64) << 10;

void Warn(const RunOptions& options, const std::string& message) {
  if (!options.quiet) std::fprintf(stderr, "varkel: warning: %s\n", message.c_str());
}

// The bytes of a frame of `vi` among a chain's frames: 8-bit 4:2:0, or at
// most four bytes a pixel.
int64_t FrameBytesOf(const VideoInfo& vi) {
  const int64_t pixels = int64_t(std::max(vi.width, 0)) * std::max(vi.height, 0);
  return vi.IsYV12() ? pixels * 3 / 2 : pixels * 4;
}

// What a frame in flight costs in this run: the source frame, the
// converted frame and every function's output frame that a worker's chain
// keeps, and the output record. The functions' outputs are found by
// applying the calls one by one, as the chain did.
FrameCosts CostsOf(const Y4mStream& stream, const Script& script, const Chain& chain, bool convert) {
  FrameCosts costs;
  costs.source = stream.shape().bytes;
  ClipRef clip = chain.source;
  if (convert) costs.worker += FrameBytesOf(clip->info());
  for (const ScriptCall& call : script.calls) {
    clip = ApplyCheckedScript(Script{{call}}, clip, *chain.env);
    costs.worker += FrameBytesOf(clip->info());
  }
  costs.record = FrameBytesOf(chain.output->info());
  return costs;
}

// The input's marked field order, when it has one.
std::optional<bool> TopFieldFirst(const VideoInfo& input) {
  if (input.IsTFF()) return true;
  if (input.IsBFF()) return false;
  return std::nullopt;
}

struct FrameRange {
  int first = 0, last = -1;
};

std::string ClipLength(int frames) {
  if (frames == 0) return "the output clip has no frames";
  return "the output clip has " + std::to_string(frames) + (frames == 1 ? " frame (0 to 0)" : " frames (0 to ") +
         (frames == 1 ? "" : std::to_string(frames - 1) + ")");
}

// "--start 20 is past the end: the output clip has 10 frames (0 to 9)".
std::string PastTheEnd(const char* option, int frame, const std::string& length) {
  return std::string(option) + " " + std::to_string(frame) + " is past the end: " + length;
}

// How the first frame was asked for, for the messages about it.
std::string StartGiven(const RunOptions& options, int frame) {
  if (options.start_time) return "--start-time " + options.start_time_text + " (frame " + std::to_string(frame) + ")";
  return "--start " + std::to_string(frame);
}

// Output frames of `input_frames` input frames, for a chain that turns
// the input's rate into the output's (VarkelReduceBy2At60 makes two of
// each): the first output frame that starts at or after them.
int64_t OutputFramesOf(int64_t input_frames, const VideoInfo& input, const VideoInfo& out) {
  const long double per_input = (static_cast<long double>(out.fps_numerator) * input.fps_denominator) /
                                (static_cast<long double>(out.fps_denominator) * input.fps_numerator);
  return int64_t(std::min(std::ceil(input_frames * per_input - 1e-9L), static_cast<long double>(INT32_MAX)));
}

// --start-time and --duration as the frames they stand for in this clip:
// the input frames ffmpeg's -ss and -t would pick on the input, and the
// output frames made of them.
RunOptions TimesAsFrames(const RunOptions& options, const VideoInfo& input, const VideoInfo& out) {
  if (!options.start_time && !options.duration) return options;
  if (input.fps_numerator == 0 || input.fps_denominator == 0 || out.fps_numerator == 0 || out.fps_denominator == 0)
    throw UsageError("--start-time and --duration count in seconds, and the input gives no frame rate: give --start "
                     "and --frames instead");
  RunOptions resolved = options;
  const auto input_frame = [&](int64_t microseconds) {
    return FrameNearestTime(microseconds, input.fps_numerator, input.fps_denominator);
  };
  if (options.start_time) resolved.start = int(OutputFramesOf(input_frame(*options.start_time), input, out));
  if (options.duration)
    resolved.frames =
        int(std::clamp<int64_t>(OutputFramesOf(input_frame(*options.duration), input, out), 1, INT32_MAX));
  if (resolved.start && resolved.end && *resolved.start > *resolved.end)
    throw UsageError(StartGiven(resolved, *resolved.start) + " is after --end " + std::to_string(*resolved.end));
  return resolved;
}

FrameRange ChooseRange(const RunOptions& options, const VideoInfo& out, bool length_known) {
  FrameRange range{options.start.value_or(0), options.end.value_or(out.num_frames - 1)};
  if (options.frames)
    range.last = int(std::min<int64_t>(int64_t(range.first) + *options.frames - 1, out.num_frames - 1));
  if (length_known) {
    if (options.start && *options.start >= out.num_frames)
      throw InputError(StartGiven(options, *options.start) + " is past the end: " + ClipLength(out.num_frames));
    if (options.end && *options.end >= out.num_frames)
      throw InputError(PastTheEnd("--end", *options.end, ClipLength(out.num_frames)));
  }
  range.last = std::min(range.last, out.num_frames - 1);
  return range;
}

std::string FramesWritten(int64_t written) {
  if (written == 0) return "no output frame was written";
  return std::to_string(written) + (written == 1 ? " output frame was written" : " output frames were written");
}

// Damage before the first complete frame leaves nothing to serve.
[[noreturn]] void NoUsableFrame(const StreamDamage& damage) {
  throw InputError("y4m: " + DescribeDamage(damage) + "; it holds no complete frame");
}

// How far a run got, for what it says when it stops early.
struct Reached {
  int64_t frame = 0;    // the output frame it was at
  int64_t written = 0;  // output frames written
};

// Where the frames went: a file replaced or not, one written in place, or
// a pipe, a device or standard output, whose reader has the frames.
std::string InterruptMessage(platform::Interrupt interrupt, const OutputFile& file, const Reached& reached) {
  std::string message =
      "interrupted by " + platform::InterruptName(interrupt) + " at frame " + std::to_string(reached.frame);
  if (!file.direct())
    message += file.existed() ? "; " + file.name() + " was not changed" : "; " + file.name() + " was not written";
  else if (!file.in_place_reason().empty())
    message += "; " + file.name() + " holds only the frames written before it";
  else
    message += "; " + FramesWritten(reached.written) + " to " + file.name();
  return message;
}

// The reader of a pipe closed its end: a player that was quit, or ffmpeg
// told -frames. ffmpeg and vspipe, on either side of us, end such a run
// with a message and status 1; so do we.
std::string ReaderGoneMessage(const OutputFile& file, const Reached& reached) {
  return "the reader of " + file.name() + " stopped reading; " + FramesWritten(reached.written);
}

// -i or -o as the user gave it, for the refusal of a run into its input.
std::string Given(const char* option, const std::string& path, const char* stream) {
  return path == "-" ? std::string(stream) : std::string(option) + " " + platform::PrintableName(path);
}

std::optional<platform::FileIdentity> IdentityOf(const std::string& path, platform::StandardStream stream) {
  if (path != "-") return platform::RegularFileIdentity(path);
  try {
    return platform::File::Standard(stream).identity();
  } catch (const platform::Error&) {
    return std::nullopt;  // closed: the run says so where it reads or writes
  }
}

// A run whose output is its input (the same file by any name, link or
// redirection) would destroy the input as it reads it: refused before
// anything is opened, as ffmpeg refuses "Output #0 same as Input #0".
void RefuseOutputOverInput(const RunOptions& options) {
  const auto output = IdentityOf(options.output, platform::StandardStream::kOutput);
  if (!output || output != IdentityOf(options.input, platform::StandardStream::kInput)) return;
  throw UsageError(Given("-o", options.output, "standard output") + " is the same file as " +
                   Given("-i", options.input, "standard input") +
                   ": writing it would destroy the input; give another output");
}

// A media file given as a regular file is refused before the output is
// opened, so that an output written in place is not emptied first; a pipe
// cannot be looked at without taking its bytes, and is refused once read.
void RefuseMediaInputFile(const RunOptions& options) {
  if (options.input == "-" || platform::KindOfPath(options.input) != platform::FileKind::kRegular) return;
  std::string head(kMediaSniffBytes, '\0');
  try {
    head.resize(platform::File::OpenForReading(options.input).ReadAt(0, head.data(), head.size()));
  } catch (const platform::Error&) {
    return;  // reading it says why
  }
  if (head.starts_with(kY4mMagic)) return;
  if (auto media = MediaFileOf(head))
    throw UsageError(MediaInputRefusal(*media, options.input, RunCommandLine(options, false, true)));
}

}  // namespace

int DefaultThreadCount(int64_t frame_bytes) {
  const int processors = std::clamp(int(std::thread::hardware_concurrency()), 1, kMaxDefaultThreads);
  return int(std::clamp<int64_t>(frame_bytes / kBytesPerDefaultThread, 1, processors));
}

std::unique_ptr<Environment> NewModuleEnvironment(const HostOptions& host, std::string* description) {
  const std::string module = FindPluginModule(host.plugin);
  auto env = std::make_unique<Environment>(EnvironmentOptions{host.cpu_mask, {}});
  std::string text;
  try {
    text = env->LoadPlugin(module);
  } catch (const ScriptError& e) {
    // The module, not a script, failed: the server's own kind of error.
    throw ModuleError(e.what());
  }
  if (description) *description = std::move(text);
  return env;
}

Chain BuildChain(std::unique_ptr<Environment> env, const Script& script, ClipRef source) {
  Chain chain;
  chain.output = ApplyCheckedScript(script, source, *env);
  chain.source = std::move(source);
  chain.env = std::move(env);
  return chain;
}

char OutputInterlace(const Script& script, const Y4mHeader& input) {
  return script.calls.empty() ? input.interlace : 'p';
}

namespace {

// The chains, the pump and what the end of the run says, into an output
// already opened. `reached` follows the run, for what an early end says;
// `input` is what the script is given, for the advice on a refusal.
int ServeInto(const RunOptions& given, const Script& script, std::unique_ptr<Environment> first_env,
              OutputFile& file, Reached& reached, std::optional<ScriptInput>& input) {
  const auto stream = OpenY4mStream(given.input);
  input = ScriptInputOf(*stream, *first_env, given.no_convert);
  const bool convert = ConvertForRun(stream->header(), script, *first_env, given.no_convert);
  const Y4mHeader source_header = convert ? ConvertedHeader(stream->header()) : stream->header();
  const int threads = std::max(given.threads.value_or(DefaultThreadCount(stream->shape().bytes)), 1);
  const int open_ended = stream->length_known() ? 0 : OpenEndedFrames(*first_env, script, stream, convert);

  std::vector<Chain> chains;
  chains.push_back(BuildChain(std::move(first_env), script, NewInputClip(stream, open_ended, convert)));
  const FlightPlan plan = PlanFlight(threads, CostsOf(*stream, script, chains.front(), convert));
  stream->KeepRecentFrames(plan.pipe_window);
  for (int i = 1; i < plan.workers; ++i)
    chains.push_back(BuildChain(NewModuleEnvironment(given.host), script, NewInputClip(stream, open_ended, convert)));
  for (Chain& chain : chains) chain.confirm_source = [&stream = *stream] { stream.ConfirmServedFrames(); };
  // Said once the chains stand, so that a refusal of the input comes alone.
  if (convert && !given.quiet) std::fprintf(stderr, "varkel: %s\n", ConversionNotice(stream->header().format).c_str());

  const VideoInfo& out = chains.front().output->info();
  const RunOptions resolved = TimesAsFrames(given, stream->video_info(), out);
  const RunOptions& options = resolved;
  if (const auto top_first = TopFieldFirst(stream->video_info()))
    if (auto mismatch = FieldOrderMismatch(script, *top_first)) Warn(options, *mismatch);
  if (auto odd = OddFieldOrder(script)) Warn(options, *odd);
  if (auto progressive = ProgressiveInputWarning(script, stream->header().interlace)) Warn(options, *progressive);
  if (auto chained = ChainedOnProgressiveFrames(script)) Warn(options, *chained);
  if (auto approximated = ApproximatedRateWarning(script, stream->video_info())) Warn(options, *approximated);
  if (const auto damage = stream->damage(); damage && damage->frame == 0) NoUsableFrame(*damage);
  const FrameRange range = ChooseRange(options, out, stream->length_known());

  const Y4mWriter writer(out, OutputHeader(out, source_header, OutputInterlace(script, source_header)));
  file.SetPrologue(writer.header());

  const int64_t wanted = int64_t(range.last) - range.first + 1;
  Progress progress(options.progress && !options.quiet,
                    stream->length_known() ? std::optional<int64_t>(std::max<int64_t>(wanted, 0)) : std::nullopt,
                    options.progress_on_terminal);
  reached.frame = range.first;
  int64_t written = 0;
  try {
    written = PumpFrames(chains, range.first, range.last, writer, file, progress, plan.frames);
    platform::CheckInterrupt();
  } catch (const platform::Interrupted&) {
    reached = {range.first + progress.made(), progress.written()};
    throw;
  } catch (const BrokenPipe&) {
    reached = {range.first + progress.made(), progress.written()};
    throw;
  }
  progress.Finish();

  const auto damage = stream->damage();
  if (damage && damage->frame == 0) NoUsableFrame(*damage);
  bool end_past_pipe = false;
  std::string pipe_length;
  if (!stream->length_known() && written < wanted) {
    // The pipe ended before the range did: the same outcomes as for a file
    // of that length, as far as they can still be had.
    const int source_frames = damage ? int(damage->frame) : stream->frames_read_to_end().value_or(0);
    const int frames = OutputFramesFor(*chains.front().env, script, stream, source_frames, convert);
    pipe_length = ClipLength(frames);
    if (options.start && *options.start >= frames)
      throw InputError(StartGiven(options, *options.start) + " is past the end: " + pipe_length);
    end_past_pipe = options.end.has_value();
  }
  file.Commit();
  if (options.summary && !options.quiet)
    std::fprintf(stderr, "varkel: %s\n", progress.Summary(written, out.fps_numerator, out.fps_denominator).c_str());
  // Damage leaves a run short of what it asked for: every frame, or the
  // --end or --frames it gave.
  const int64_t asked = options.frames ? int64_t(*options.frames) : wanted;
  if (damage && ((!options.end && !options.frames) || written < asked)) {
    std::fprintf(stderr, "varkel: warning: %s; %s\n", DescribeDamage(*damage).c_str(), FramesWritten(written).c_str());
    return kExitTruncated;
  }
  if (end_past_pipe) {
    std::fprintf(stderr, "varkel: warning: %s; %s\n", PastTheEnd("--end", *options.end, pipe_length).c_str(),
                 FramesWritten(written).c_str());
    return kExitTruncated;
  }
  return kExitOk;
}

}  // namespace

int RunCommand(const RunOptions& options) {
  if (options.end && options.frames) throw UsageError("--end and --frames say the same thing: give one of them");
  if (options.start && options.start_time)
    throw UsageError("--start and --start-time say the same thing: give one of them");
  if (options.duration && (options.end || options.frames))
    throw UsageError(std::string("--duration and ") + (options.end ? "--end" : "--frames") +
                     " say the same thing: give one of them");
  if (options.start && options.end && *options.start > *options.end)
    throw UsageError("--start " + std::to_string(*options.start) + " is after --end " + std::to_string(*options.end));
  RefuseOutputOverInput(options);
  if (auto refusal = MediaOutputRefusal(options.output, RunCommandLine(options, true, false)))
    throw UsageError(*refusal);
  RefuseMediaInputFile(options);
  auto first_env = NewModuleEnvironment(options.host);
  const Script script = CheckedScript(options.script, *first_env);
  if (auto problem = InputWindowProblem()) Warn(options, *problem);
  OutputFile file(options.output);
  if (!file.in_place_reason().empty())
    Warn(options, file.name() + " is written in place, as the shell's > writes it, since " + file.in_place_reason() +
                      "; a run that fails or is interrupted leaves it incomplete");
  Reached reached;
  std::optional<ScriptInput> input;
  try {
    return ServeInto(options, script, std::move(first_env), file, reached, input);
  } catch (const ScriptError& e) {
    if (!input) throw;
    throw ScriptError(AdvisedRefusal(e.what(), script, *input));
  } catch (const MediaInput& media) {
    throw UsageError(MediaInputRefusal(media.file(), options.input, RunCommandLine(options, false, true)));
  } catch (const platform::Interrupted&) {
    // Caught here, with the output still open, to say what became of it;
    // it is discarded as the exception leaves.
    throw RunInterrupted(platform::PendingInterrupt(), InterruptMessage(platform::PendingInterrupt(), file, reached));
  } catch (const BrokenPipe&) {
    if (!options.quiet) std::fprintf(stderr, "varkel: %s\n", ReaderGoneMessage(file, reached).c_str());
    throw;
  }
}

}  // namespace varkel
