/*
 * Opens a path or standard input, picks a reader by the kind of file found, and supplies the base
 * class part the readers share. A regular file with a known position goes to the file stream; the
 * rest is read in order as a pipe.
 */
#include "y4m/y4m_stream.h"

#include "platform/platform.h"
#include "runtime/clip_errors.h"
#include "y4m/y4m_lines.h"
#include "y4m/y4m_stream_kinds.h"

namespace varkel {

namespace {

using platform::File;
using platform::FileKind;

File OpenInput(const std::string& path, FileKind& kind) {
  File file;
  try {
    file = path == "-" ? File::Standard(platform::StandardStream::kInput) : File::OpenForReading(path);
  } catch (const platform::Error& e) {
    throw InputError(std::string(path == "-" ? "cannot read input " : "cannot open input ") +
                     platform::PrintableName(path) + ": " + e.what());
  }
  // Asking for the kind can fail too; ReadingInput turns that platform::Error into an InputError,
  // so callers meet one error type.
  kind = ReadingInput(path, [&] { return file.kind(); });
  if (kind == FileKind::kDirectory)
    throw InputError("cannot read input " + platform::PrintableName(path) + ": it is a directory");
  return file;
}

}  // namespace

// shape_ is computed from header_, not from the moved-from parameter, so header_ must stay
// declared before shape_.
Y4mStream::Y4mStream(std::string name, Y4mHeader header)
    : name_(std::move(name)),
      header_(std::move(header)),
      shape_(ShapeOfY4mStream(header_)) {}

// Calls the virtual frame_count(), so it needs a fully constructed stream; a pipe reports
// kOpenEndedFrameCount here.
VideoInfo Y4mStream::video_info() const {
  VideoInfo vi;
  vi.width = header_.width;
  vi.height = header_.height;
  vi.fps_numerator = header_.rate.num;
  vi.fps_denominator = header_.rate.den;
  vi.num_frames = frame_count();
  vi.pixel_type = int(header_.pixel_type);
  vi.image_type = header_.image_type();
  return vi;
}

std::shared_ptr<Y4mStream> OpenY4mStream(const std::string& path, int pipe_window) {
  FileKind kind = FileKind::kMissing;
  File file = OpenInput(path, kind);
  const std::string name = path == "-" ? "standard input" : path;
  if (kind == FileKind::kRegular) {
    // Standard input redirected from a file starts where its offset stands.
    const int64_t begin = file.Position();
    // A negative position falls through to the pipe reader, which needs no offset.
    if (begin >= 0) return OpenFileStream(name, std::move(file), begin);
  }
  return OpenPipeStream(name, std::move(file), pipe_window);
}

}  // namespace varkel
