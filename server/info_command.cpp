/*
 * Reports what a run over an input would produce, as labelled lines or as one JSON object, without
 * serving the frames to an output. The script is checked first, then the stream is opened, the
 * need for conversion decided and a chain built as a run builds it; size, rate and length are read
 * off the chain's output clip. The sample aspect comes from the header a run would write, so both
 * forms of the report agree. Warnings go to standard error, which keeps the report itself
 * parseable.
 */
#include <cstdint>
#include <cstdio>
#include <iomanip>

#include "runtime/script_error.h"
#include "server/command_support.h"
#include "server/commands.h"
#include "server/errors.h"
#include "server/input_conversion.h"
#include "server/suggested_commands.h"
#include "server/user_messages.h"
#include "y4m/media_formats.h"
#include "y4m/y4m_stream.h"
#include "y4m/y4m_writer.h"

namespace varkel {

namespace {

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A zero on either side means unknown and gives a bare null. A known ratio is a quoted string, so
// 30000/1001 stays exact instead of being rounded to a decimal.
std::string JsonRatio(uint32_t num, uint32_t den) {
  if (num == 0 || den == 0) return "null";
  std::string text = std::to_string(num);
  text += '/';
  text += std::to_string(den);
  return JsonString(text);
}

void PrintInfoJson(const VideoInfo& vi, const Y4mHeader& header, bool length_known, char interlace,
                   const std::string& format, std::ostream& out) {
  out << "{\n";
  out << "  \"width\": " << vi.width << ",\n";
  out << "  \"height\": " << vi.height << ",\n";
  // With an open-ended stream num_frames derives from the count the source clip was given, not
  // from the input's real length, so it is withheld.
  out << "  \"frames\": " << (length_known ? std::to_string(vi.num_frames) : std::string("null")) << ",\n";
  out << "  \"frame_rate\": " << JsonRatio(vi.fps_numerator, vi.fps_denominator) << ",\n";
  out << "  \"sample_aspect_ratio\": " << JsonRatio(header.aspect.num, header.aspect.den) << ",\n";
  out << "  \"format\": " << JsonString(format) << ",\n";
  out << "  \"field_order\": " << JsonString(FieldOrderToken(interlace)) << "\n";
  out << "}\n";
}

}  // namespace

void InfoCommand(const HostOptions& host, const std::string& input, const std::string& script_text,
                 std::ostream& out, InfoFormat format) {
  auto env = NewModuleEnvironment(host);
  const Script script = script_text.empty() ? Script{} : CheckedScript(script_text, *env);
  if (auto problem = InputWindowProblem()) std::fprintf(stderr, "varkel: warning: %s\n", problem->c_str());
  const auto stream = [&] {
    try {
      return OpenY4mStream(input);
    } catch (const MediaInput& media) {
      throw UsageError(MediaInputRefusal(media.file(), input, InfoCommandLine(format == InfoFormat::kJson, script_text)));
    }
  }();
  const bool convert = NeedsConversion(stream->header(), script, *env);
  // Taken while env is still here: BuildChain takes it over below, and the catch needs this
  // description for its advice.
  const ScriptInput given = ScriptInputOf(*stream, *env, false);
  const Chain chain = [&] {
    try {
      const int open_ended = stream->length_known() ? 0 : OpenEndedFrames(*env, script, stream, convert);
      return BuildChain(std::move(env), script, NewInputClip(stream, open_ended, convert));
    } catch (const ScriptError& e) {
      throw ScriptError(AdvisedRefusal(e.what(), script, given));
    }
  }();
  // The count is of the frames before the damage; a run would say so.
  if (const auto damage = stream->damage(); damage && stream->length_known())
    std::fprintf(stderr, "varkel: warning: %s; the frames counted are those before it\n",
                 DescribeDamage(*damage).c_str());
  const VideoInfo& vi = chain.output->info();
  // The output header has to start from what the script is given, so after a conversion the
  // original chroma tags must not reach it.
  const Y4mHeader source_header = convert ? ConvertedHeader(stream->header()) : stream->header();
  const char interlace = OutputInterlace(script, source_header);
  // Without a script, the input as it is, in any format.
  const std::string format_name =
      script.calls.empty() ? stream->header().format.ffmpeg_name : FfmpegNameOfPixelType(unsigned(vi.pixel_type));
  const Y4mHeader output_header = OutputHeader(vi, source_header, interlace);
  if (format == InfoFormat::kJson) {
    PrintInfoJson(vi, output_header, stream->length_known(), interlace, format_name, out);
    return;
  }
  out << "Width: " << vi.width << "\n";
  out << "Height: " << vi.height << "\n";
  out << "Frames: " << (stream->length_known() ? std::to_string(vi.num_frames) : std::string("unknown")) << "\n";
  if (vi.fps_numerator == 0 || vi.fps_denominator == 0) {
    out << "FPS: unknown\n";
  } else {
    // The cast makes the division a floating one: 30000/1001 prints as 29.970, not 29.
    out << "FPS: " << vi.fps_numerator << "/" << vi.fps_denominator << " (" << std::fixed << std::setprecision(3)
        << double(vi.fps_numerator) / vi.fps_denominator << " fps)\n";
  }
  // The aspect the output's header carries, as --json gives it.
  const Ratio aspect = output_header.aspect;
  out << "Sample aspect: "
      << (aspect.known() ? std::to_string(aspect.num) + "/" + std::to_string(aspect.den) : std::string("unknown"))
      << "\n";
  out << "Format: " << format_name << "\n";
  out << "Field order: " << FieldOrderName(interlace) << "\n";
}

}  // namespace varkel
