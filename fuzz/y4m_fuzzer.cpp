// The y4m reader on arbitrary bytes, served both as a regular file (mapped
// and indexed) and as a pipe (read as frames are asked for), through the
// source clip and, for 4:2:0 streams, a filter. Every failure must be one
// of the reader's own errors, in one line; a header that parses must
// survive being written out and read again.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_common.h"
#include "runtime/script.h"
#include "runtime/script_error.h"
#include "server/errors.h"
#include "server/input_conversion.h"
#include "y4m/y4m.h"
#include "y4m/y4m_stream.h"

using namespace varkel;

namespace {

// Frames a pipe must buffer before it can tell they are not there.
constexpr int64_t kMaxPipeFrameBytes = int64_t(16) << 20;
// Keeps one input cheap: a header alone can promise far more frames than are worth serving.
constexpr int kMaxFramesServed = 24;

void CheckMessage(const char* message) {
  const std::string_view m(message);
  if (m.empty() || m.find('\n') != std::string_view::npos) fuzz::Finding("error is not one line: \"" + std::string(m) + "\"");
}

// Fields are compared one by one, so a field added to Y4mHeader is covered by the round trip only
// once it is named here.
bool SameHeader(const Y4mHeader& a, const Y4mHeader& b) {
  return a.width == b.width && a.height == b.height && a.rate == b.rate && a.aspect == b.aspect &&
         a.interlace == b.interlace && a.chroma == b.chroma && a.extensions == b.extensions &&
         a.pixel_type == b.pixel_type;
}

void CheckHeaderRoundTrip(std::string_view bytes) {
  // Without a newline, find gives npos and substr takes all the bytes, so a header cut short is
  // tried too.
  const std::string_view line = bytes.substr(0, bytes.find('\n'));
  Y4mHeader header;
  try {
    header = ParseStreamHeader(line);
  } catch (const InputError& e) {
    CheckMessage(e.what());
    return;
  }
  // The written form may differ from the input's bytes; only the parsed values have to agree.
  const std::string written = FormatStreamHeader(header);
  if (written.empty() || written.back() != '\n') fuzz::Finding("written header has no end of line");
  try {
    // The parser takes the line without its newline, hence the one byte less.
    if (!SameHeader(ParseStreamHeader(std::string_view(written).substr(0, written.size() - 1)), header))
      fuzz::Finding("header changed on the way through: " + written);
  } catch (const InputError& e) {
    // A refusal is an ordinary outcome for the fuzzer's bytes but a finding here, since the text
    // came from FormatStreamHeader.
    fuzz::Finding("our own header is refused: " + written + e.what());
  }
}

// Opens the path as a stream, wraps it in a clip and asks for frames in order from 0, which a pipe
// needs as it cannot go back. The stream, clip and frames live inside the try block, so they are
// gone when live frames are counted at the end.
void Serve(const std::string& path, bool pipe) {
  Environment env;
  fuzz::RegisterFunctions(env);
  try {
    auto stream = OpenY4mStream(path, 4);
    const Y4mFrameShape& shape = stream->shape();
    // Whatever the parser lets through must have a positive size and a frame within the reader's
    // own limit.
    if (stream->header().width <= 0 || stream->header().height <= 0 || shape.bytes <= 0 ||
        shape.bytes > kMaxY4mFrameBytes)
      fuzz::Finding("accepted a header of " + std::to_string(stream->header().width) + "x" +
                    std::to_string(stream->header().height));
    if (pipe && shape.bytes > kMaxPipeFrameBytes) return;
    // Formats the host has no pixel type for are served converted.
    ClipRef clip = NewInputClip(stream, kOpenEndedFrameCount, stream->header().format.pixel_type == 0);
    // A copy, since the next statement may put another clip in this one's place.
    const VideoInfo source = clip->info();
    // The filters run only on YV12 with both sides a multiple of 4: 16x8 goes through them, 8x6 is
    // served as it is.
    if (source.IsYV12() && source.width % 4 == 0 && source.height % 4 == 0)
      clip = ApplyScript(ParseScript("VarkelReduceBy2At60(1).VarkelSelectTopFields"), clip, env);
    const VideoInfo& vi = clip->info();
    // With a known length the count is exact, so 3 frames give 3 and 100 give 24. A pipe of
    // unknown length is simply asked for 24, and EndOfStream ends the loop early.
    const int frames = stream->length_known() ? std::min(vi.num_frames, kMaxFramesServed) : kMaxFramesServed;
    for (int n = 0; n < frames; ++n) {
      PVideoFrame frame = clip->Frame(n, env);
      // Larger is allowed, because a row is measured in bytes and a packed format has more bytes
      // than pixels.
      if (frame->GetRowSize(PLANAR_Y) < vi.width || frame->GetHeight(PLANAR_Y) < vi.height)
        fuzz::Finding("frame " + std::to_string(n) + " is smaller than its clip");
    }
    // Damage kept by the stream rather than thrown is looked at after the frames have been read.
    if (auto damage = stream->damage()) CheckMessage(damage->what.c_str());
  } catch (const InputError& e) {
    CheckMessage(e.what());
  } catch (const ScriptError& e) {
    CheckMessage(e.what());
  } catch (const EndOfStream&) {
  }
  if (env.frames().LiveFrames() != 0) fuzz::Finding("frames left alive");
}

}  // namespace

// Builds whole streams from headers, then adds broken ones written by hand: a huge size, a zero
// rate denominator, a negative width, a missing width and a file of another kind.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::string> seeds;
  // The header comes by value, so each call writes the state h or its copy has at that moment. The
  // tail goes after the last whole frame.
  auto stream = [&](Y4mHeader h, int frames, std::string tail = "") {
    std::string s = FormatStreamHeader(h);
    const Y4mFrameShape shape = ShapeOfY4mStream(h);
    for (int f = 0; f < frames; ++f) {
      // The second frame carries a parameter, so its FRAME line is longer and frames do not lie at
      // equal distances.
      s += f == 1 ? "FRAME Ixyz\n" : "FRAME\n";
      // The pattern wraps at 256 and shifts with each frame: frame 0 starts 0, 13, 26 and frame 1
      // starts 71, 84, 97, so a misplaced read shows.
      for (int64_t i = 0; i < shape.bytes; ++i) s += char(i * 13 + f * 71);
    }
    seeds.push_back(s + tail);
  };
  Y4mHeader h;
  h.width = 16, h.height = 8, h.rate = {30000, 1001}, h.aspect = {10, 11}, h.interlace = 't';
  stream(h, 2);
  // These changes stay in h, so the streams below carry the extensions too unless a copy clears
  // them.
  h.chroma = "420mpeg2", h.extensions = {"COLORRANGE=LIMITED", "YSCSS=420MPEG2"};
  stream(h, 3);
  stream(h, 2, "FRAME\n\x01\x02");      // cut inside a frame
  stream(h, 2, "FRAMEX\n");              // damaged FRAME line
  stream(h, 1, "FRAME");                 // ends inside a FRAME line
  stream(h, 0);
  Y4mHeader odd = h;
  odd.width = 7, odd.height = 5, odd.chroma = "444", odd.interlace = 'p';
  stream(odd, 2);
  odd.chroma = "422", odd.width = 8;
  stream(odd, 1);
  odd.chroma = "mono";
  stream(odd, 1);
  Y4mHeader deep = h;  // served through the field conversion
  deep.chroma = "422p10", deep.format = *FormatOfChroma(deep.chroma), deep.extensions = {};
  stream(deep, 2);
  seeds.push_back("YUV4MPEG2 W65536 H65536 F25:1\nFRAME\n");
  seeds.push_back("YUV4MPEG2 W16 H8 C420p10\n");
  seeds.push_back("YUV4MPEG2 W16 H8 F30:0\n");
  seeds.push_back("YUV4MPEG2 W-16 H8\n");
  seeds.push_back("YUV4MPEG2 H8 Ip\n");
  // The length is given because the literal holds zero bytes; without it the string would end
  // after four characters.
  seeds.push_back(std::string("RIFF\0\0\0\0WAVE", 12));
  fuzz::WriteSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckHeaderRoundTrip(bytes);

  // A file in memory, reached through its name under /proc, so nothing is left on disk. A failure
  // here is the system's and no finding, but it aborts, as the input would not have been tested.
  // The write leaves the offset at the end, so it is set back to 0.
  const int file = memfd_create("y4m", MFD_CLOEXEC);
  if (file < 0 || write(file, data, size) != ssize_t(size) || lseek(file, 0, SEEK_SET) != 0) std::abort();
  // The name under /proc holds only while the descriptor is open, so the file is closed after
  // Serve returns.
  Serve("/proc/self/fd/" + std::to_string(file), false);
  close(file);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
  // The size asked for may be refused, so the line below reads back what the pipe really holds.
  fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  // All bytes are written before anyone reads, so an input larger than the pipe would block
  // forever; such inputs are tested only as a file.
  if (size <= size_t(fcntl(ends[1], F_GETPIPE_SZ)) && write(ends[1], data, size) == ssize_t(size)) {
    // The write end must be closed before serving: while it is open, a reader at the end of the
    // data waits for more instead of seeing the end.
    close(ends[1]);
    Serve("/proc/self/fd/" + std::to_string(ends[0]), true);
  } else {
    close(ends[1]);
  }
  close(ends[0]);
  return 0;
}
