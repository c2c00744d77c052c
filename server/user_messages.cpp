/*
 * Builds the text shown to users for progressive input and for refusals from the module. Refusals
 * are looked up in a fixed table by substring; one that matches no entry is passed on with just
 * the program's prefix.
 */
#include "server/user_messages.h"

#include <string_view>

namespace varkel {

namespace {

// `fault` must match the module's wording exactly, case included; if that wording changes, the
// advice silently drops out.
struct Remedy {
  std::string_view fault;  // words of the module's refusal
  std::string_view advice;
};

// Cropping from the top left keeps each row in its field.
constexpr Remedy kRemedies[] = {
    {"needs size multiples of 4x4",
     "crop the video to a multiple of 4 each way in ffmpeg, e.g. ffmpeg -i capture.mkv -vf "
     "\"crop=trunc(iw/4)*4:trunc(ih/4)*4:0:0\" -f yuv4mpegpipe - | varkel run SCRIPT"},
    {"Supports YV12 color format",
     "the functions take 8-bit 4:2:0 (yuv420p), which ffmpeg makes with the fields kept apart: "
     "ffmpeg -i capture.mkv -vf "
     "scale=interl=1,format=yuv420p -f yuv4mpegpipe - | varkel run SCRIPT"},
    {"SSEMMX",
     "the functions need integer SSE or NEON: leave out --max-cpu none, or run on a processor that has them"},
    {"is too long to double",
     "cut the input into parts, e.g. with ffmpeg's -ss and -t"},
};

}  // namespace

std::optional<std::string> ProgressiveInputWarning(const Script& script, char interlace) {
  // With no calls in the script, no function splits the frames, so there is nothing to warn about.
  if (interlace != 'p' || script.calls.empty()) return std::nullopt;
  return std::string("the input is marked progressive; the functions treat each frame as two fields");
}

std::string ModuleRefusalMessage(const std::string& refusal) {
  // The first match wins, so table order decides when a refusal contains several of the phrases.
  for (const Remedy& remedy : kRemedies)
    if (refusal.find(remedy.fault) != std::string::npos)
      return "varkel: " + refusal + "; " + std::string(remedy.advice);
  return "varkel: " + refusal;
}

}  // namespace varkel
