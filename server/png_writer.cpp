/*
 * Turns planar YUV frames into RGB pixels and saves the picture as a PNG through libpng. DrawFrame
 * places a frame at a position in an RgbImage, so several can share one image before WritePng
 * stores it. A failed write removes the partial file and raises OutputError.
 */
#include "png_writer.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "errors.h"

namespace varkel {

namespace {

uint8_t Clamp8(int value) { return uint8_t(std::clamp(value, 0, 255)); }

// Limited-range BT.601 in fixed point with 8 fraction bits; the 128 added before each shift
// rounds. For y 81, u 90, v 240 the sums shift down to 255, 0 and -1, and Clamp8 makes the last
// one 0: pure red.
void YuvToRgb(int y, int u, int v, uint8_t* rgb) {
  const int c = 298 * (y - 16), d = u - 128, e = v - 128;
  rgb[0] = Clamp8((c + 409 * e + 128) >> 8);
  rgb[1] = Clamp8((c - 100 * d - 208 * e + 128) >> 8);
  rgb[2] = Clamp8((c + 516 * d + 128) >> 8);
}

}  // namespace

// The frame is cut off at the image's right and bottom edges only, so left and top must not be
// negative. Row size serves as width, which holds for one byte a sample.
void DrawFrame(const VideoFrame& frame, unsigned pixel_type, RgbImage& image, int left, int top) {
  const int width = frame.GetRowSize(PLANAR_Y), height = frame.GetHeight(PLANAR_Y);
  const int x_shift = pixel_type == CS_YV24 ? 0 : 1;
  const int y_shift = pixel_type == CS_YV12 || pixel_type == CS_I420 ? 1 : 0;
  const bool mono = pixel_type == CS_Y8 || frame.GetRowSize(PLANAR_U) == 0;
  const int chroma_width = frame.GetRowSize(PLANAR_U), chroma_height = frame.GetHeight(PLANAR_U);
  for (int y = 0; y < height && top + y < image.height; ++y) {
    const uint8_t* luma = frame.GetReadPtr(PLANAR_Y) + ptrdiff_t(y) * frame.GetPitch(PLANAR_Y);
    // Odd sizes can leave the last row or column without a chroma sample of its own, so the
    // nearest one is reused: with 5 luma columns and 2 of chroma, x 4 gives 2, held to 1.
    const int chroma_row = mono ? 0 : std::min(y >> y_shift, chroma_height - 1);
    const uint8_t* u = mono ? nullptr : frame.GetReadPtr(PLANAR_U) + ptrdiff_t(chroma_row) * frame.GetPitch(PLANAR_U);
    const uint8_t* v = mono ? nullptr : frame.GetReadPtr(PLANAR_V) + ptrdiff_t(chroma_row) * frame.GetPitch(PLANAR_V);
    for (int x = 0; x < width && left + x < image.width; ++x) {
      const int cx = mono ? 0 : std::min(x >> x_shift, chroma_width - 1);
      YuvToRgb(luma[x], mono ? 128 : u[cx], mono ? 128 : v[cx], image.at(left + x, top + y));
    }
  }
}

void WritePng(const std::string& path, const RgbImage& image) {
  const auto fail = [&](const std::string& why) { throw OutputError("cannot write " + path + ": " + why); };
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) fail(std::strerror(errno));
  // With null handlers libpng uses its own, which print the error and jump to png_jmpbuf.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    fail("libpng could not start");
  }
  std::vector<png_bytep> rows(size_t(image.height));
  for (int y = 0; y < image.height; ++y)
    rows[size_t(y)] = const_cast<png_bytep>(&image.rgb[size_t(y) * size_t(image.width) * 3]);
  volatile bool failed = false;
  // libpng reports errors by longjmp; nothing with a destructor lives
  // between here and the calls that may jump.
  if (setjmp(png_jmpbuf(png))) {
    failed = true;
  } else {
    png_init_io(png, file.get());
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  // Bytes may still sit in the stdio buffer, so a full disk can show up only at this flush.
  if (failed || std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    // Closed before removal, since some systems will not delete an open file.
    file.reset();
    std::remove(path.c_str());
    fail("libpng failed");
  }
}

}  // namespace varkel
