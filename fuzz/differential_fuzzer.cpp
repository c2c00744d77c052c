// The same bytes served from a regular file and from a pipe: the same
// header or the same refusal, the same frames, the same damage at the same
// place, the same end. The file is read in windows of a size the input
// picks, so that frames straddle windows.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "server/errors.h"
#include "y4m/y4m.h"
#include "y4m/y4m_stream.h"

using namespace varkel;

namespace {

constexpr int kMaxFrames = 64;
constexpr int64_t kMaxPipeFrameBytes = int64_t(1) << 20;

struct Served {
  std::string refusal;              // what opening said, if it refused
  int64_t frame_bytes = 0;
  std::vector<std::string> frames;  // the payloads, in order
  bool ended = false;               // the stream ended before kMaxFrames
  std::string damage;               // frame, offset and what, when ended
  std::string error;                // an error while serving
};

Served Serve(const std::string& path) {
  Served served;
  std::shared_ptr<Y4mStream> stream;
  try {
    stream = OpenY4mStream(path, 4);
  } catch (const InputError& e) {
    served.refusal = e.what();
    return served;
  }
  served.frame_bytes = stream->shape().bytes;
  if (served.frame_bytes > kMaxPipeFrameBytes) return served;
  try {
    for (int n = 0; n < kMaxFrames; ++n) {
      if (stream->length_known() && n >= stream->frame_count()) {
        served.ended = true;
        break;
      }
      const FramePayload payload = stream->Fetch(n);
      served.frames.emplace_back(reinterpret_cast<const char*>(payload.data), size_t(served.frame_bytes));
    }
  } catch (const EndOfStream&) {
    served.ended = true;
  } catch (const InputError& e) {
    served.error = e.what();
  }
  if (served.ended)
    if (const auto damage = stream->damage())
      served.damage = std::to_string(damage->frame) + " at " + std::to_string(damage->offset) + ": " + damage->what;
  return served;
}

void Compare(const Served& file, const Served& pipe) {
  if (file.refusal != pipe.refusal) fuzz::Finding("refused as \"" + file.refusal + "\" and \"" + pipe.refusal + "\"");
  if (!file.refusal.empty() || file.frame_bytes > kMaxPipeFrameBytes) return;
  const size_t common = std::min(file.frames.size(), pipe.frames.size());
  for (size_t n = 0; n < common; ++n)
    if (file.frames[n] != pipe.frames[n]) fuzz::Finding("frame " + std::to_string(n) + " differs");
  if (file.error != pipe.error) fuzz::Finding("errors \"" + file.error + "\" and \"" + pipe.error + "\"");
  if (!file.error.empty()) return;
  if (file.frames.size() != pipe.frames.size())
    fuzz::Finding(std::to_string(file.frames.size()) + " frames from the file, " + std::to_string(pipe.frames.size()) +
                  " from the pipe");
  if (file.ended != pipe.ended) fuzz::Finding("only one of them ended");
  if (file.damage != pipe.damage) fuzz::Finding("damage \"" + file.damage + "\" and \"" + pipe.damage + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::string> seeds;
  const auto stream = [&](int width, int height, int frames, auto line, std::string tail = "") {
    std::string s = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 It\n";
    for (int f = 0; f < frames; ++f) s += line(f) + "\n" + std::string(size_t(width) * height * 3 / 2, char('a' + f));
    seeds.push_back(s + tail);
  };
  const auto bare = [](int) { return std::string("FRAME"); };
  stream(4, 4, 6, bare);
  stream(4, 4, 6, [](int f) { return f == 1 ? std::string("FRAME Ixyz") : std::string("FRAME"); });
  stream(4, 4, 6, [](int f) { return "FRAME X" + std::to_string(f); });
  // Parameters as long as a whole frame, the last line bare.
  stream(4, 4, 6, [](int f) { return f == 2 ? "FRAME " + std::string(29, 'X') : std::string("FRAME"); });
  stream(4, 4, 3, bare, "FRAME\nxy");
  stream(4, 4, 3, [](int f) { return "FRAME I" + std::to_string(f); }, "FRAMX\n");
  stream(8, 8, 2, bare, "FRAME");
  fuzz::WriteSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A window of a few frames or less, page-aligned or not.
  const std::string window = std::to_string(1 + (size > 0 ? data[size - 1] : 0) * 61);
  ::setenv("VARKEL_INPUT_WINDOW", window.c_str(), 1);

  const int file = memfd_create("y4m", MFD_CLOEXEC);
  if (file < 0 || write(file, data, size) != ssize_t(size) || lseek(file, 0, SEEK_SET) != 0) std::abort();
  const Served from_file = Serve("/proc/self/fd/" + std::to_string(file));
  close(file);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
  fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  if (size > size_t(fcntl(ends[1], F_GETPIPE_SZ)) || write(ends[1], data, size) != ssize_t(size)) {
    close(ends[0]);
    close(ends[1]);
    return 0;
  }
  close(ends[1]);
  const Served from_pipe = Serve("/proc/self/fd/" + std::to_string(ends[0]));
  close(ends[0]);
  Compare(from_file, from_pipe);
  return 0;
}
