// Media files that are not y4m: which container a stream's first bytes
// belong to, and which output names ask for one. Users hand varkel what
// their camera or editor wrote; the messages say how ffmpeg turns that into
// y4m and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/clip_errors.h"

namespace varkel {

// Raised where a y4m stream was expected and a media file that ffmpeg
// decodes begins instead; the command that read it says how, in the
// user's own names (MediaInputRefusal).
class MediaInput : public InputError {
 public:
  // `file` as "an MP4 file".
  explicit MediaInput(const std::string& file)
      : InputError("y4m: not a y4m stream: it is " + file), file_(file) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// What to say of a stream that begins with `head` instead of a y4m header
// when it is a media file that holds no video; nullopt otherwise.
std::optional<std::string> MediaStreamMessage(std::string_view head);

// "an MP4 file" when `head` begins a container ffmpeg decodes; nullopt
// otherwise.
std::optional<std::string> MediaFileOf(std::string_view head);

// The refusal of a media file given as input (MediaInput::file() says what
// it is): `input` as the user named it ("-" for standard input), and
// `command` the user's command without its input, its words quoted already
// ("varkel run -o out.y4m VarkelReduceBy2"), which the ffmpeg command that
// decodes the file then feeds.
std::string MediaInputRefusal(const std::string& file, const std::string& input, const std::string& command);

// The refusal of an output name whose extension asks for a container
// (out.mp4, out.mkv, ...), raw video (.yuv, .raw, .rgb) or a picture (.png,
// .jpg, .bmp), with the ffmpeg command that writes it from ours: `command`
// is the user's command without its output, its words quoted already.
// nullopt for .y4m, "-" and names without such an extension.
std::optional<std::string> MediaOutputRefusal(const std::string& output, const std::string& command);

}  // namespace varkel
