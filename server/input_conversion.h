// The y4m source in the format the script's functions take. Every function
// of the module takes 8-bit 4:2:0; input of any other format ffmpeg writes
// is converted into it field by field (field_conversion.h) on its way from
// the stream to the script, and 8-bit 4:2:0 input is served as it stands.
#pragma once

#include <memory>
#include <string>

#include "runtime/environment.h"
#include "runtime/script.h"
#include "y4m/y4m.h"
#include "y4m/y4m_stream.h"

namespace varkel {

// Whether `input` must be converted for `script`: its first function
// refuses the input's own format and takes 8-bit 4:2:0 (asked of the
// function itself, over a stand-in clip of each), or the format is one the
// host has no pixel type for. An empty script converts nothing.
bool NeedsConversion(const Y4mHeader& input, const Script& script, Environment& env);

// NeedsConversion for a run, after the script's own checks: a size the
// script's first function refuses is refused first, in its words (as a
// ScriptError), whatever the format; then what needs converting is
// refused when `refuse_conversion` (--no-convert) with ConversionRefusal,
// and input the conversion cannot serve, raising InputError. Says nothing:
// the run gives ConversionNotice once its chains stand.
bool ConvertForRun(const Y4mHeader& input, const Script& script, Environment& env, bool refuse_conversion);

// "converting 4:2:2 10-bit to 8-bit 4:2:0, field by field", and for input
// with alpha ", dropping the alpha plane".
std::string ConversionNotice(const Y4mFormat& format);

// The refusal of --no-convert: the input's format by its ffmpeg name, and
// the ffmpeg option that converts it keeping the fields apart.
std::string ConversionRefusal(const Y4mHeader& input);

// The header the converted source describes: 8-bit 4:2:0 with MPEG-2
// siting, the input's other tags kept.
Y4mHeader ConvertedHeader(const Y4mHeader& input);

// The stream's frames converted (`convert`), or as they stand.
ClipRef NewInputClip(std::shared_ptr<Y4mStream> stream, int open_ended_frames, bool convert);

}  // namespace varkel
