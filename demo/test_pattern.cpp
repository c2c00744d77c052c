#include "demo/test_pattern.h"

#include <cmath>
#include <memory>

#include "runtime/memory_clip.h"

namespace varkel {

namespace {

struct Scene {
  double t;  // time in frames
  double disc_x, disc_y, bar_x;
};

// Where the shapes are at time t (in frames): a disc crossing the picture
// and a bar sweeping back and forth, fast enough to comb clearly.
Scene SceneAt(double t) {
  Scene s;
  s.t = t;
  s.disc_x = 80 + std::fmod(t * 14.0, 560.0);
  s.disc_y = 150 + 60 * std::sin(t * 0.15);
  s.bar_x = 360 + 300 * std::sin(t * 0.11);
  return s;
}

uint8_t Luma(const Scene& s, int x, int y) {
  const double dx = x - s.disc_x, dy = y - s.disc_y;
  if (dx * dx + dy * dy < 60 * 60) return 210;
  if (std::abs(x - s.bar_x) < 12 && y > 250) return 40;
  // Fine detail: one-pixel lines and a checkerboard that a careless field
  // reduction aliases.
  if (y >= 400 && y < 460 && x >= 40 && x < 320) return (y & 1) ? 200 : 60;
  if (y >= 400 && y < 460 && x >= 400 && x < 680) return ((x ^ y) & 1) ? 190 : 70;
  if (y >= 330 && y < 380 && x >= 40 && x < 680) return (x / 2 & 1) ? 180 : 80;
  return uint8_t(40 + (x * 100 / 720) + (y * 60 / 480));
}

void ChromaAt(const Scene& s, int x, int y, uint8_t& u, uint8_t& v) {
  const double dx = x - s.disc_x, dy = y - s.disc_y;
  if (dx * dx + dy * dy < 60 * 60) u = 60, v = 200;
  else if (std::abs(x - s.bar_x) < 12 && y > 250) u = 200, v = 110;
  else u = uint8_t(128 + (x - 360) / 12), v = uint8_t(128 + (y - 240) / 12);
}

// Frame n's rows: the top field (even rows) at time n, the bottom field
// half a frame later.
void Paint(int n, VideoFrame& frame) {
  const Scene fields[2] = {SceneAt(n), SceneAt(n + 0.5)};
  uint8_t* luma = frame.GetWritePtr(PLANAR_Y);
  const int pitch = frame.GetPitch(PLANAR_Y);
  for (int y = 0; y < kTestPatternHeight; ++y)
    for (int x = 0; x < kTestPatternWidth; ++x) luma[ptrdiff_t(y) * pitch + x] = Luma(fields[y & 1], x, y);
  uint8_t* u = frame.GetWritePtr(PLANAR_U);
  uint8_t* v = frame.GetWritePtr(PLANAR_V);
  const int chroma_pitch = frame.GetPitch(PLANAR_U);
  // 4:2:0 chroma of interlaced video is sited per field: chroma row r
  // belongs to the field of its parity, like the luma rows it covers.
  for (int y = 0; y < kTestPatternHeight / 2; ++y)
    for (int x = 0; x < kTestPatternWidth / 2; ++x) {
      const int luma_row = (y & ~1) * 2 + (y & 1);
      ChromaAt(fields[y & 1], 2 * x, luma_row, u[ptrdiff_t(y) * chroma_pitch + x], v[ptrdiff_t(y) * chroma_pitch + x]);
    }
}

}  // namespace

VideoInfo TestPatternInfo(int frames) {
  VideoInfo vi;
  vi.width = kTestPatternWidth;
  vi.height = kTestPatternHeight;
  vi.fps_numerator = 30000;
  vi.fps_denominator = 1001;
  vi.num_frames = frames;
  vi.pixel_type = int(CS_YV12);
  vi.image_type = IT_TFF;
  return vi;
}

Y4mHeader TestPatternHeader() {
  Y4mHeader header;
  header.width = kTestPatternWidth;
  header.height = kTestPatternHeight;
  header.rate = Ratio{30000, 1001};
  header.aspect = Ratio{10, 11};
  header.interlace = 't';
  header.chroma = "420mpeg2";
  header.extensions = {"COLORRANGE=LIMITED"};
  header.pixel_type = CS_YV12;
  return header;
}

ClipRef NewTestPatternClip(int frames) { return std::make_shared<MemoryClip>(TestPatternInfo(frames), Paint); }

}  // namespace varkel
