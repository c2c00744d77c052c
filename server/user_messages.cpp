/*
 * Turns a script and a description of its input into warnings, and into advice appended to a
 * refusal. The ScriptInputOf overloads condense a clip or stream into a ScriptInput;
 * AdvisedRefusal looks the script's calls up in the catalogue, replays them through ApplyChain,
 * and words the way out from the step that refuses and its reason. ApproximatedRateWarning replays
 * the calls too, to compare frame rates. Nothing here prints: results go back to the caller as
 * values, and no state is kept between calls.
 */
#include "server/user_messages.h"

#include <cstdint>
#include <vector>

#include "filters/functions.h"
#include "kernels/isa.h"
#include "platform/platform.h"
#include "plugin/cpu_flags.h"

namespace varkel {

namespace {

// interl=1 asks ffmpeg's scaler for interlaced-aware scaling, so that reducing chroma to 4:2:0
// does not blend lines of the two fields.
constexpr const char* kFieldAwareConversion = "scale=interl=1,format=yuv420p";

// The catalogue's functions the script calls, in order; empty when it
// calls one the catalogue does not know (another module's), whose checks
// and geometry are not ours to tell.
std::vector<const FunctionDescriptor*> StepsOf(const Script& script) {
  std::vector<const FunctionDescriptor*> steps;
  for (const ScriptCall& call : script.calls) {
    const FunctionDescriptor* function = FindFunction(call.name.c_str());
    // One unknown name discards the steps already gathered, so a returned list lines up with
    // script.calls index for index. GivenClip relies on that when it uses outcome.step to find a
    // column.
    if (!function) return {};
    steps.push_back(function);
  }
  return steps;
}

std::string Size(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

std::string MultipleWords(const SizeMultiple& multiple) {
  if (multiple.width == multiple.height) return "a multiple of " + std::to_string(multiple.width) + " each way";
  return "a multiple of " + std::to_string(multiple.width) + " across and " + std::to_string(multiple.height) +
         " down";
}

// NTSC masters of 486 lines are cropped to 480: 4 lines off the top and 2
// off the bottom. An even number off the top keeps each line in its field.
constexpr int kNtscMasterHeight = 486, kNtscHeight = 480, kNtscTopLines = 4;

// The crop that gives every call a size it takes; with the conversion
// after it where varkel is told not to convert, so that the command as
// written gives input the functions take.
std::string CropAdvice(const ScriptInput& input, const SizeMultiple& multiple) {
  // Starts with a comma because it is appended to the crop as the next filter in the same chain.
  const std::string then_convert =
      input.yuv420_8bit || input.converts ? std::string() : std::string(",") + kFieldAwareConversion;
  // Taken only if 480 itself suits the chain: a height multiple of 16 divides it, while 64 leaves
  // 32 over and falls through to the general crop. The width is rounded down, so 720 stays 720 for
  // a multiple of 16 and becomes 704 for 32.
  if (input.height == kNtscMasterHeight && kNtscHeight % multiple.height == 0) {
    const int width = input.width - input.width % multiple.width;
    return "crop the video to " + Size(width, kNtscHeight) +
           " in ffmpeg as NTSC masters are, 4 lines off the top and 2 off the bottom, which keeps the field "
           "order: " +
           FfmpegFeedCommand("crop=" + std::to_string(width) + ":" + std::to_string(kNtscHeight) + ":0:" +
                             std::to_string(kNtscTopLines) + then_convert);
  }
  const std::string w = std::to_string(multiple.width), h = std::to_string(multiple.height);
  // ffmpeg works the size out from its own iw and ih: with multiples of 16 and 32, 725x490 becomes
  // 720x480. The 0:0 offset matters, since crop centres by default and could then start on an odd
  // line, swapping the fields.
  return "crop the video to " + MultipleWords(multiple) + " in ffmpeg, e.g. " +
         FfmpegFeedCommand("crop=trunc(iw/" + w + ")*" + w + ":trunc(ih/" + h + ")*" + h + ":0:0" + then_convert);
}

// "call 4 (column 52) is given the 90x60 clip that calls 1 to 3 make of the
// 720x480 input", for a call after the first.
std::string GivenClip(const Script& script, const ChainOutcome& outcome, const ScriptInput& input) {
  // step counts from 0, so it is also the number of calls before the refusing one: 3 gives "call
  // 4" and "calls 1 to 3 make". It must be above 0, which AdvisedRefusal checks.
  const int step = outcome.step;
  const std::string before = step == 1 ? "call 1 makes" : "calls 1 to " + std::to_string(step) + " make";
  return "call " + std::to_string(step + 1) + " (column " + std::to_string(script.calls[size_t(step)].column) +
         ") is given the " + Size(outcome.given.width, outcome.given.height) + " clip that " + before + " of the " +
         Size(input.width, input.height) + " input";
}

std::string WayOut(Refusal refusal, const ScriptInput& input, const std::vector<const FunctionDescriptor*>& steps) {
  switch (refusal) {
    // The multiple is that of the whole chain, not of the refusing call alone, so one crop serves
    // every step.
    case Refusal::kSize: return CropAdvice(input, ChainSizeMultiple(steps));
    case Refusal::kFormat:
      return "the functions take 8-bit 4:2:0 (yuv420p), which ffmpeg makes with the fields kept apart: " +
             FfmpegFeedCommand(kFieldAwareConversion);
    case Refusal::kProcessor:
      return "the functions need integer SSE or NEON: leave out --max-cpu none, or run on a processor that has them";
    case Refusal::kTooLong: return "cut the input into parts, e.g. with ffmpeg's -ss and -t";
    case Refusal::kNone: break;
  }
  return "";
}

}  // namespace

std::optional<std::string> ProgressiveInputWarning(const Script& script, char interlace) {
  if (interlace != 'p' || script.calls.empty()) return std::nullopt;
  return std::string("the input is marked progressive; the functions treat each frame as two fields");
}

ScriptInput ScriptInputOf(const VideoInfo& vi, const Y4mFormat& format, const Environment& env, bool no_convert) {
  // The values are matched to ScriptInput's fields by position, and the last three are all bool,
  // so a reordering there would still compile. A format other than 8-bit 4:2:0 counts as 4:2:0
  // unless no_convert is set.
  return ScriptInput{vi.width, vi.height, vi.num_frames, format.is_8bit_420() || !no_convert,
                     HasByteOperations(IsasOfHostFlags(env.cpu_flags())), !no_convert};
}

ScriptInput ScriptInputOf(const Y4mStream& stream, const Environment& env, bool no_convert) {
  ScriptInput input = ScriptInputOf(stream.video_info(), stream.header().format, env, no_convert);
  if (!stream.length_known()) input.num_frames = 1;
  return input;
}

std::string AdvisedRefusal(const std::string& refusal, const Script& script, const ScriptInput& input) {
  const std::vector<const FunctionDescriptor*> steps = StepsOf(script);
  if (steps.empty()) return refusal;
  const ChainOutcome outcome =
      ApplyChain(steps, ClipShape{input.width, input.height, input.num_frames, {}, {}},
                 SourceFormat{input.width, input.height, input.yuv420_8bit, input.byte_operations}, UINT32_MAX);
  // A negative step means the replay found no refusing call, so there is no reason to advise on.
  if (outcome.step < 0) return refusal;
  std::string message = refusal + "; ";
  // At step 0 the refused clip is the input itself, so there is no intermediate clip to describe.
  if (outcome.step > 0) message += GivenClip(script, outcome, input) + ": ";
  return message + WayOut(outcome.refusal, input, steps);
}

std::optional<std::string> ApproximatedRateWarning(const Script& script, const VideoInfo& input) {
  const std::vector<const FunctionDescriptor*> steps = StepsOf(script);
  if (steps.empty()) return std::nullopt;
  const ClipShape shape{input.width, input.height, input.num_frames,
                        Fraction{input.fps_numerator, input.fps_denominator}, {}};
  // Format and byte operations are set to pass, as only the rate is in question here.
  const SourceFormat any{input.width, input.height, true, true};
  const ChainOutcome written = ApplyChain(steps, shape, any, UINT32_MAX);
  // A chain that refuses has no output whose rate could be warned about.
  if (written.step >= 0 || written.rate_exact) return std::nullopt;
  // The same chain again with 64-bit limits gives the rate before it was fitted to 32-bit terms,
  // so the message can show both.
  const Fraction exact = ApplyChain(steps, shape, any, UINT64_MAX).output.rate;
  const auto text = [](const Fraction& f) { return std::to_string(f.num) + ":" + std::to_string(f.den); };
  return "the output frame rate is " + text(exact) + ", past what a y4m header holds; it is written as " +
         text(written.output.rate) + ", the nearest rate that fits";
}

std::string ModuleRefusalMessage(const std::string& refusal) { return "varkel: " + refusal; }

std::string FfmpegFeedCommand(const std::string& filter) {
  // Quoting keeps a filter with parentheses, such as crop=trunc(iw/16)*16, one word that the shell
  // does not interpret. capture.mkv and SCRIPT are placeholders for the user to replace.
  return "ffmpeg -i capture.mkv -vf " + platform::ShellWord(filter, "FILTER") + " -f yuv4mpegpipe - | varkel run SCRIPT";
}

}  // namespace varkel
