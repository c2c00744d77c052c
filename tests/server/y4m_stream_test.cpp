// Reading y4m streams from files (mapped in windows) and from pipes
// (read as asked, a window of recent frames), and writing frames back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "server/errors.h"
#include "tests/test_host.h"
#include "tests/test_system.h"
#include "y4m/y4m_stream.h"
#include "y4m/y4m_writer.h"

namespace varkel {
namespace {

constexpr char kHeader[] = "YUV4MPEG2 W8 H4 F25:1 It A1:1 C420jpeg\n";
// The header's 8x4 size in 4:2:0 gives 32 luma bytes and two 4x2 chroma planes of 8 bytes each, 48
// in all. Payload offsets and cut lengths in these tests count on this sum, so it must change
// together with W and H in kHeader.
constexpr size_t kFrameBytes = 8 * 4 + 2 * 4 * 2;

// The generator is seeded from n alone, so the same n gives the same 48 bytes on every call. Tests
// compare a served frame with Payload(n) without keeping what they wrote.
std::string Payload(int n) {
  std::string bytes(kFrameBytes, '\0');
  std::mt19937 random(uint32_t(n) + 11);
  for (auto& b : bytes) b = char(random());
  return bytes;
}

// Each record is the 6 bytes of "FRAME\n" and 48 of payload, so frame n starts at header size + 54
// * n. There is no trailer: whatever a test appends lands exactly where the next FRAME line is
// due.
std::string Stream(int frames, const std::string& header = kHeader) {
  std::string s = header;
  for (int n = 0; n < frames; ++n) s += "FRAME\n" + Payload(n);
  return s;
}

// Declare it before the streams and pipes that use the folder. Locals are destroyed in reverse
// order, so those let go of their files before remove_all runs.
class TempDir {
 public:
  TempDir() : path_(test::MakeScratchDir("varkel-stream")) {}
  ~TempDir() { std::filesystem::remove_all(platform::Utf8Path(path_)); }
  std::string File(const std::string& name, const std::string& bytes) const {
    const std::string path = path_ + "/" + name;
    // The unnamed ofstream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out. Binary mode keeps "\n" a single byte on Windows;
    // otherwise the offsets checked below would shift.
    std::ofstream(platform::Utf8Path(path), std::ios::binary) << bytes;
    return path;
  }
  std::string path() const { return path_; }

 private:
  std::string path_;
};

// A pipe fed `bytes` by a thread; the stream sees a pipe.
class Fifo : public test::FeedingPipe {
 public:
  Fifo(const TempDir& dir, std::string bytes) : FeedingPipe(dir.path(), std::move(bytes)) {}
};

// Copies the bytes out, so the result does not depend on how long the stream keeps the frame. It
// reads exactly kFrameBytes and therefore suits only streams of the 8x4 size.
std::string PayloadOf(Y4mStream& stream, int n) {
  const FramePayload p = stream.Fetch(n);
  return std::string(reinterpret_cast<const char*>(p.data), kFrameBytes);
}

// An empty result means the stream opened. Only InputError is turned into text; another exception
// type leaves the function and fails the calling test.
std::string OpenError(const std::string& path) {
  try {
    OpenY4mStream(path);
  } catch (const InputError& e) {
    return e.what();
  }
  return "";
}

TEST(Y4mStream, FileIsIndexedAndServedInAnyOrder) {
  TempDir dir;
  const auto stream = OpenY4mStream(dir.File("in.y4m", Stream(5)));
  EXPECT_TRUE(stream->length_known());
  EXPECT_EQ(stream->frame_count(), 5);
  EXPECT_EQ(stream->video_info().num_frames, 5);
  EXPECT_TRUE(stream->video_info().IsTFF());
  // The order starts at the last frame, goes back, repeats frame 2 and steps back again, so a
  // reader that could only move forward would fail.
  for (int n : {4, 0, 2, 2, 1}) EXPECT_EQ(PayloadOf(*stream, n), Payload(n)) << n;
  EXPECT_EQ(PayloadOf(*stream, 99), Payload(4)) << "clamped into the clip";
  EXPECT_EQ(PayloadOf(*stream, -3), Payload(0));
  EXPECT_FALSE(stream->damage());
}

TEST(Y4mStream, PipeIsReadAsAskedWithinItsWindow) {
  TempDir dir;
  Fifo fifo(dir, Stream(12));
  const auto stream = OpenY4mStream(fifo.path(), 4);
  EXPECT_FALSE(stream->length_known());
  EXPECT_EQ(stream->frame_count(), kOpenEndedFrameCount);
  EXPECT_EQ(PayloadOf(*stream, 0), Payload(0));
  EXPECT_EQ(PayloadOf(*stream, 0), Payload(0)) << "asked twice, as VarkelReduceBy2At60 does";
  // Going from frame 0 to 6 makes the stream read past 1 to 5 on the way. With a window of 4 it
  // then holds frames 3 to 6, since 6 - 4 + 1 = 3: frame 3 is the oldest still served and frame 2
  // the newest one lost.
  EXPECT_EQ(PayloadOf(*stream, 6), Payload(6));
  EXPECT_EQ(PayloadOf(*stream, 3), Payload(3)) << "still in the window";
  try {
    stream->Fetch(2);
    ADD_FAILURE() << "frame 2 left the window";
  } catch (const InputError& e) {
    EXPECT_STREQ(e.what(),
                 ("y4m: frame 2 of " + fifo.path() +
                  " was asked for after the pipe had moved on to frame 6; a pipe keeps only the last 4 frames (read "
                  "from a file to seek freely)")
                     .c_str());
  }
  // The refused request must leave the stream usable, so reading goes on to the last frame.
  EXPECT_EQ(PayloadOf(*stream, 11), Payload(11));
  // A pipe's length shows only when it runs out. Ending exactly after a whole frame is a normal
  // end: EndOfStream is thrown, yet no damage is recorded.
  EXPECT_THROW(stream->Fetch(12), EndOfStream);
  EXPECT_FALSE(stream->damage());
}

TEST(Y4mStream, HeadersUpToTheLimitAreRead) {
  TempDir dir;
  // Each tag adds 9 + 40 = 49 bytes. 22 tags make 1078 bytes, still under 1100, so the loop stops
  // at 23 tags and 1127 bytes, which is where the 23 extensions expected below come from.
  std::string long_tags;
  while (long_tags.size() < 1100) long_tags += " XVENDOR=" + std::string(40, 'v');
  const std::string header = "YUV4MPEG2 W8 H4 F25:1" + long_tags + "\n";
  ASSERT_GT(header.size(), 1024u);
  const auto stream = OpenY4mStream(dir.File("long.y4m", Stream(1, header)));
  EXPECT_EQ(stream->header().extensions.size(), 23u);
  EXPECT_EQ(PayloadOf(*stream, 0), Payload(0));

  // The x's alone fill the limit, so the newline lies beyond it whatever stands before them. The
  // same bytes go through a file and a pipe, which must give the same message.
  const std::string too_long = "YUV4MPEG2 W8 H4 X" + std::string(kMaxY4mLineLength, 'x') + "\n";
  EXPECT_EQ(OpenError(dir.File("too-long.y4m", Stream(1, too_long))),
            "y4m: header too long: no end of line within " + std::to_string(kMaxY4mLineLength) + " bytes");
  Fifo fifo(dir, Stream(1, too_long));
  EXPECT_EQ(OpenError(fifo.path()),
            "y4m: header too long: no end of line within " + std::to_string(kMaxY4mLineLength) + " bytes");
}

TEST(Y4mStream, InputsThatAreNotStreams) {
  TempDir dir;
  EXPECT_EQ(OpenError(dir.path() + "/missing.y4m"),
            "cannot open input " + dir.path() + "/missing.y4m: No such file or directory");
  EXPECT_EQ(OpenError(dir.path()), "cannot read input " + dir.path() + ": it is a directory");
  EXPECT_EQ(OpenError(dir.File("empty.y4m", "")),
            "y4m: the input is empty; a y4m stream begins with a YUV4MPEG2 header");
  EXPECT_EQ(OpenError(dir.File("cut.y4m", "YUV4MPEG2 W8 H4")),
            "y4m: the stream header has no end of line (the input ends after 15 bytes)");
  EXPECT_EQ(OpenError(dir.File("text.y4m", "hello world\n")),
            "y4m: not a y4m stream: it begins with \"hello world\"");
}

// Damage after the header: what a file's index and a pipe's reader report.
TEST(Y4mStream, DamageKeepsTheFramesBeforeIt) {
  // With the 39-byte header this is 39 + 2 * 54 = 147, the start of the third record. Damage is
  // reported at the record's FRAME line, not at the byte where the input stopped making sense.
  const size_t third_frame = std::string(kHeader).size() + 2 * (6 + kFrameBytes);
  // Each tail stands where frame 2 should begin. `what` is only the beginning of the expected
  // message, because some messages go on to quote payload bytes; in the garbage case the newline
  // is expected as the four characters \x0a.
  const struct {
    const char* name;
    std::string tail;
    std::string what;
  } cases[] = {
      {"cut inside a frame", "FRAME\n" + Payload(2).substr(0, 10), "frame cut short: 10 of its 48 bytes arrived"},
      {"cut before the payload", "FRAME\n", "frame cut short: 0 of its 48 bytes arrived"},
      {"cut inside the FRAME line", "FRA", "the stream ends inside a FRAME line"},
      {"garbage FRAME line", "GARBAGE\n" + Payload(2), "bad FRAME header: it begins with \"GARBAGE\\x0a"},
      {"bad FRAME magic", "FRAMEX\n" + Payload(2), "bad FRAME header: it begins with \"FRAMEX\""},
      {"over-long FRAME line", "FRAME " + std::string(kMaxY4mLineLength, 'x') + "\n" + Payload(2),
       "FRAME line too long: no end of line within 4096 bytes"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string bytes = Stream(2) + c.tail;
    // A file's count comes from its size; a frame the size counted but
    // whose line is not where it should be is found damaged when served.
    const auto file = OpenY4mStream(dir.File("damaged.y4m", bytes));
    EXPECT_EQ(PayloadOf(*file, 1), Payload(1)) << c.name;
    // The count may already stop at 2, and then this loop does nothing and opening the file must
    // have recorded the damage. Otherwise the fetch of a counted frame has to find it.
    for (int n = 2; n < file->frame_count(); ++n) EXPECT_THROW(file->Fetch(n), EndOfStream) << c.name;
    ASSERT_TRUE(file->damage()) << c.name;
    EXPECT_EQ(file->damage()->frame, 2) << c.name;
    EXPECT_EQ(file->damage()->offset, int64_t(third_frame)) << c.name;
    EXPECT_EQ(file->damage()->what.substr(0, c.what.size()), c.what) << c.name;

    // The pipe lives for one pass of the loop, so its path is free again before the next case
    // makes another in the same folder.
    Fifo fifo(dir, bytes);
    const auto pipe = OpenY4mStream(fifo.path());
    EXPECT_EQ(PayloadOf(*pipe, 1), Payload(1)) << c.name;
    // A pipe cannot look ahead, so the damage is checked only after frame 2 has been asked for.
    EXPECT_THROW(pipe->Fetch(2), EndOfStream) << c.name;
    ASSERT_TRUE(pipe->damage()) << c.name;
    EXPECT_EQ(pipe->damage()->frame, 2) << c.name;
    EXPECT_EQ(pipe->damage()->offset, int64_t(third_frame)) << c.name;
    EXPECT_EQ(pipe->damage()->what.substr(0, c.what.size()), c.what) << c.name;
  }
}

// A file cut shorter under a frame already served in place: the frame's
// lost bytes read as zeros instead of ending the process, and the stream
// says the frame cannot be trusted, as damage where the file now ends.
TEST(Y4mStream, FileShrinkingUnderAServedFrameIsDamageNotAFault) {
  TempDir dir;
  const std::string header = "YUV4MPEG2 W720 H480 F25:1 It\n";
  // A frame is 518400 bytes, over a hundred pages of 4096. That puts frame 3 on pages wholly
  // beyond the cut, which falls 100 bytes into frame 2's record.
  const size_t frame_bytes = 720 * 480 * 3 / 2, record = 6 + frame_bytes;
  std::string bytes = header;
  for (int n = 0; n < 6; ++n) bytes += "FRAME\n" + std::string(frame_bytes, char(n + 1));
  const std::string path = dir.File("big.y4m", bytes);
  const auto stream = OpenY4mStream(path);
  const FramePayload served = stream->Fetch(3);
  EXPECT_NO_THROW(stream->ConfirmServedFrames());
  std::error_code refused;
  std::filesystem::resize_file(platform::Utf8Path(path), header.size() + 2 * record + 100, refused);
  if (refused) {
    // Windows refuses to cut a mapped file shorter: the served frame stays
    // whole and nothing is damaged.
    EXPECT_EQ(served.data[frame_bytes - 1], 4);
    EXPECT_NO_THROW(stream->ConfirmServedFrames());
    return;
  }
  size_t sum = 0;
  // One byte per 4096 touches each such page of the frame. The values are unsigned and cannot
  // cancel out, so a sum of 0 means that every byte read was 0; before the cut each was 4.
  for (size_t i = 0; i < frame_bytes; i += 4096) sum += served.data[i];
  EXPECT_EQ(sum, 0u) << "the lost pages read as zeros";
  EXPECT_THROW(stream->ConfirmServedFrames(), EndOfStream);
  ASSERT_TRUE(stream->damage());
  // The damaged frame is 2, where the file now ends, although frame 3 was the one served. Frame 4
  // is then refused, while frame 1, filled with 1 + 1 = 2, lies before the cut.
  EXPECT_EQ(stream->damage()->frame, 2);
  EXPECT_EQ(stream->damage()->offset, int64_t(header.size() + 2 * record));
  EXPECT_EQ(stream->damage()->what, "the input file shrank while it was served: it now ends at byte " +
                                        std::to_string(header.size() + 2 * record + 100));
  EXPECT_THROW(stream->Fetch(4), EndOfStream);
  EXPECT_EQ(stream->Fetch(1).data[0], 2) << "frames before the damage are still served";
}

TEST(Y4mStream, SourceClipServesReadOnlyFramesOfThePayload) {
  TempDir dir;
  const auto stream = OpenY4mStream(dir.File("in.y4m", Stream(3)));
  ClipRef clip = NewY4mSourceClip(stream);
  EXPECT_EQ(clip->info().width, 8);
  EXPECT_TRUE(clip->info().IsYV12());
  Environment env;
  const PVideoFrame frame = clip->Frame(1, env);
  EXPECT_FALSE(frame->IsWritable()) << "the bytes belong to the stream";
  EXPECT_EQ(frame->GetWritePtr(), nullptr);
  const test::Frame f = test::ReadFrame(frame);
  const std::string payload = Payload(1);
  // ReadFrame drops any row padding, so each plane compares directly with its slice of the
  // payload: 32 bytes of Y, then U at 32 and V at 40.
  EXPECT_EQ(std::string(f.y.bytes.begin(), f.y.bytes.end()), payload.substr(0, 32));
  EXPECT_EQ(std::string(f.u.bytes.begin(), f.u.bytes.end()), payload.substr(32, 8)) << "U follows Y in y4m";
  EXPECT_EQ(std::string(f.v.bytes.begin(), f.v.bytes.end()), payload.substr(40, 8));
}

// Records written straight from a frame's rows carry the same bytes as
// packed ones, with rows wider than the pitch or exactly as wide.
TEST(Y4mWriter, GatheredRecordsEqualPackedOnes) {
  struct Case {
    int width, height, extra_pitch;
  } cases[] = {{64, 4, 0}, {360, 240, 0}, {18, 6, 40}};
  for (const Case& c : cases) {
    Environment env({~0L, FrameLayoutOptions{64, c.extra_pitch, 16, 0, 0xA5}});
    const VideoInfo vi = test::ClipInfo(c.width, c.height);
    const Y4mWriter writer(vi, OutputHeader(vi, Y4mHeader{}, 'p'));
    PVideoFrame frame = env.NewFrame(vi);
    test::WriteFrame(test::RandomFrame(vi, 3, 0), *frame.get());
    // Encode gets a bare pointer, so the buffer must have the full record size beforehand.
    std::vector<uint8_t> packed(size_t(writer.record_bytes()));
    writer.Encode(*frame.get(), packed.data());
    // A piece is just a pointer and a size. The frame and the writer stay alive until the pieces
    // have been joined in order.
    std::vector<platform::ByteSpan> pieces;
    writer.Gather(*frame.get(), pieces);
    std::vector<uint8_t> gathered;
    for (const platform::ByteSpan& piece : pieces)
      gathered.insert(gathered.end(), static_cast<const uint8_t*>(piece.data),
                      static_cast<const uint8_t*>(piece.data) + piece.size);
    EXPECT_TRUE(gathered == packed) << c.width << "x" << c.height << " pitch +" << c.extra_pitch;
  }
}

}  // namespace
}  // namespace varkel
