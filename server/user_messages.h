// Words for what a run meets in users' material that the functions cannot
// tell them: input marked progressive, and the module's refusals, which
// name the fault and leave the way out to us. The way out comes of the
// functions' catalogue applied along the script to the input's
// description, never of the refusal's words.
#pragma once

#include <optional>
#include <string>

#include "runtime/environment.h"
#include "runtime/script.h"
#include "y4m/y4m.h"
#include "y4m/y4m_stream.h"

namespace varkel {

// The warning for input whose header marks it progressive ('p'), when the
// script applies a function; nullopt otherwise. The functions split every
// frame into two fields all the same.
std::optional<std::string> ProgressiveInputWarning(const Script& script, char interlace);

// What the advice needs to know of the input a script is applied to.
struct ScriptInput {
  int width = 0, height = 0;
  int num_frames = 0;
  bool yuv420_8bit = true;  // as the script is given it, converted or not
  bool byte_operations = true;
  bool converts = true;  // varkel converts other formats (no --no-convert)
};

// The input a source clip's description and its y4m format describe, with
// the environment's CPU flags.
ScriptInput ScriptInputOf(const VideoInfo& vi, const Y4mFormat& format, const Environment& env, bool no_convert);

// The same of a y4m stream. A pipe's length is not known, and the chains
// are given a count they can make frames of, so it is not what a refusal
// is about: counted as one frame.
ScriptInput ScriptInputOf(const Y4mStream& stream, const Environment& env, bool no_convert);

// A refusal with the way out for this script and input, on one line:
// which call refuses (and the clip it is given, when calls before it made
// that clip), and the ffmpeg command that gives input every call takes.
// The refusal alone when the catalogue finds no call that refuses.
std::string AdvisedRefusal(const std::string& refusal, const Script& script, const ScriptInput& input);

// The warning for a script whose output frame rate does not fit a y4m
// header's terms, which carries the nearest fraction that does; nullopt
// for an exact rate.
std::optional<std::string> ApproximatedRateWarning(const Script& script, const VideoInfo& input);

// A refusal as `varkel` says it.
std::string ModuleRefusalMessage(const std::string& refusal);

// The ffmpeg command that feeds `varkel run` through the video filter
// `filter`: every command the advice suggests is made here.
std::string FfmpegFeedCommand(const std::string& filter);

}  // namespace varkel
