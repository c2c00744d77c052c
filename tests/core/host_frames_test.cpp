// What the host side does with the bytes and buffers of frames for a
// module: BitBlt over padded rows, and the buffer a subframe shares with
// its parent.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/test_host.h"

namespace varkel::test {
namespace {

// Rows of `row_size` bytes at a pitch, the padding between them marked, so
// that a copy that ignores the pitch shows in the rows and in the padding.
struct PaddedRows {
  int pitch, row_size, height;
  std::vector<BYTE> bytes;
  PaddedRows(int pitch_, int row_size_, int height_, BYTE padding)
      : pitch(pitch_), row_size(row_size_), height(height_), bytes(size_t(pitch_) * height_, padding) {}
  BYTE* row(int y) { return bytes.data() + size_t(y) * pitch; }
};

TEST(HostBitBlt, CopiesEveryRowAndLeavesThePaddingAlone) {
  struct Case {
    const char* what;
    int dst_pitch, src_pitch, row_size, height;
  };
  const Case cases[] = {
      {"equal pitches wider than the rows", 48, 48, 33, 5},
      {"equal pitches, one byte of padding", 17, 17, 16, 4},
      {"rows as wide as the pitches", 32, 32, 32, 3},
      {"a wider destination", 64, 40, 40, 3},
      {"a wider source", 40, 64, 24, 3},
      {"one row", 48, 48, 7, 1},
  };
  Environment env;
  for (const Case& c : cases) {
    PaddedRows src(c.src_pitch, c.row_size, c.height, 0xEE);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.row_size; ++x) src.row(y)[x] = BYTE(y * 31 + x + 1);
    PaddedRows dst(c.dst_pitch, c.row_size, c.height, 0x5A);
    BitBlt(env, dst.row(0), c.dst_pitch, src.row(0), c.src_pitch, c.row_size, c.height);
    for (int y = 0; y < c.height; ++y) {
      EXPECT_EQ(std::memcmp(dst.row(y), src.row(y), size_t(c.row_size)), 0) << c.what << ": row " << y;
      for (int x = c.row_size; x < c.dst_pitch; ++x)
        ASSERT_EQ(dst.row(y)[x], 0x5A) << c.what << ": padding of row " << y << " at " << x;
    }
  }
}

// A subframe refers to its parent's buffer: while it lives the parent is
// shared (a write through it would show in the subframe), and the buffer is
// not handed out again for a new frame.
TEST(HostSubframe, SharesTheBufferForAsLongAsItLives) {
  Environment env;
  const VideoInfo vi = ClipInfo(64, 32);
  PVideoFrame parent = env.NewFrame(vi);
  const int pitch = parent->GetPitch();
  std::memset(parent->GetWritePtr(), 77, size_t(pitch) * 32);
  PVideoFrame rows = Subframe(env, parent, 4 * pitch, pitch, 64, 8);
  EXPECT_FALSE(parent->IsWritable());
  EXPECT_EQ(parent->GetWritePtr(), nullptr) << "the parent's buffer is shared with the subframe";
  PVideoFrame copy = parent;
  EXPECT_TRUE(MakeWritable(env, &copy)) << "making the parent writable copies it";
  EXPECT_NE(copy->GetFrameBuffer(), rows->GetFrameBuffer());
  copy = PVideoFrame();

  const VideoFrameBuffer* shared = rows->GetFrameBuffer();
  parent = PVideoFrame();
  std::vector<PVideoFrame> fresh;
  for (int i = 0; i < 4; ++i) {
    fresh.push_back(env.NewFrame(vi));
    EXPECT_NE(fresh.back()->GetFrameBuffer(), shared) << "new frame " << i << " reuses the subframe's buffer";
    std::memset(fresh.back()->GetWritePtr(), i, size_t(pitch) * 32);
  }
  EXPECT_EQ(rows->GetReadPtr()[0], 77);
  EXPECT_EQ(rows->GetReadPtr()[7 * pitch + 63], 77);

  // Once the subframe goes too, the buffer may serve a new frame.
  rows = PVideoFrame();
  fresh.clear();
  PVideoFrame again = env.NewFrame(vi);
  EXPECT_TRUE(again->IsWritable());
}

}  // namespace
}  // namespace varkel::test
