// The user's own command, said again in the commands varkel suggests
// (ffmpeg beside it, a conversion before it), each word quoted for the
// user's shell (platform::ShellWord), so that a pasted suggestion does
// what it says and nothing else.
#pragma once

#include <string>

#include "server/commands.h"

namespace varkel {

// "varkel run -i in.y4m -o out.y4m --start 10 VarkelReduceBy2": the options
// that choose what is written, without -i or -o where the suggestion puts
// a pipe in their place.
std::string RunCommandLine(const RunOptions& options, bool with_input, bool with_output);

// "varkel info --json VarkelReduceBy2", without its input.
std::string InfoCommandLine(bool json, const std::string& script);

}  // namespace varkel
