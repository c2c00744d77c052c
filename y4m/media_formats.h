// Media files that are not y4m: which container a stream's first bytes
// belong to, and which output names ask for one. Users hand varkel what
// their camera or editor wrote; the messages say how ffmpeg turns that into
// y4m and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varkel {

// What to say of a stream that begins with `head` instead of a y4m header:
// its container and the ffmpeg command that feeds it to varkel, or nullopt
// when the bytes are of no container we know.
std::optional<std::string> MediaStreamMessage(std::string_view head);

// The refusal of an output name whose extension asks for a container
// (out.mp4, out.mkv, ...), with the command that encodes through ffmpeg;
// nullopt for .y4m, "-" and names without a media extension.
std::optional<std::string> MediaOutputRefusal(const std::string& output, const std::string& input,
                                              const std::string& script);

}  // namespace varkel
