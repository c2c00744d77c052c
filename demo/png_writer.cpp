/*
 * Turns 8-bit planar YUV frames into RGB pixels and stores the picture as a PNG without a
 * compression library. DrawFrame converts pixel by pixel through YuvToRgb into an image the caller
 * has sized. WritePng then has EncodePng build the whole file in memory before any of it goes to
 * OutputFile.
 */
#include "demo/png_writer.h"

#include <algorithm>
#include <array>

#include "server/output_file.h"

namespace varkel {

namespace {

uint8_t Clamp8(int value) { return uint8_t(std::clamp(value, 0, 255)); }

// Fixed point with 8 fraction bits: 298/256 stretches luma 16..235 to 0..255, and the added 128
// rounds. With neutral chroma, y = 235 gives (298 * 219 + 128) >> 8 = 255. Strong chroma can leave
// the byte range, hence the clamps.
void YuvToRgb(int y, int u, int v, uint8_t* rgb) {
  const int c = 298 * (y - 16), d = u - 128, e = v - 128;
  rgb[0] = Clamp8((c + 409 * e + 128) >> 8);
  rgb[1] = Clamp8((c - 100 * d - 208 * e + 128) >> 8);
  rgb[2] = Clamp8((c + 516 * d + 128) >> 8);
}

// PNG wants the image data in zlib format. Deflate's stored blocks carry
// it uncompressed, which needs no compression library on any platform and
// costs the demo's one picture a few megabytes at most.
constexpr size_t kStoredBlock = 65535;

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

uint32_t Crc32(std::string_view bytes) {
  const auto& table = CrcTable();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t Adler32(std::string_view bytes) {
  uint32_t a = 1, b = 0;
  for (unsigned char byte : bytes) {
    // Reducing at every byte keeps both sums below 65521, so they cannot overflow and each fits
    // its 16-bit half of the result.
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void PutBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((value >> shift) & 0xFF);
}

void PutChunk(std::string& out, const char* type, std::string_view data) {
  PutBigEndian(out, uint32_t(data.size()));
  // Taken after the length is written, because the CRC covers the type and the data but not the
  // length.
  const size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  PutBigEndian(out, Crc32(std::string_view(out).substr(start)));
}

std::string ZlibStored(std::string_view raw) {
  std::string z = "\x78\x01";  // deflate, 32 KiB window, no dictionary
  size_t at = 0;
  // The body runs at least once, so empty input still gets the final block that ends the stream.
  // 70000 bytes become blocks of 65535 and 4465.
  do {
    const size_t n = std::min(kStoredBlock, raw.size() - at);
    const bool last = at + n == raw.size();
    z += char(last ? 1 : 0);
    // The length goes low byte first, then its complement; the Adler-32 at the end goes high byte
    // first.
    z += char(n & 0xFF), z += char(n >> 8);
    z += char(~n & 0xFF), z += char((~n >> 8) & 0xFF);
    z.append(raw.substr(at, n));
    at += n;
  } while (at < raw.size());
  PutBigEndian(z, Adler32(raw));
  return z;
}

}  // namespace

std::string EncodePng(const RgbImage& image) {
  std::string raw;
  const size_t row_bytes = size_t(image.width) * 3;
  raw.reserve((row_bytes + 1) * size_t(image.height));
  for (int y = 0; y < image.height; ++y) {
    raw += '\0';  // filter type None
    raw.append(reinterpret_cast<const char*>(&image.rgb[size_t(y) * row_bytes]), row_bytes);
  }
  std::string header;
  PutBigEndian(header, uint32_t(image.width));
  PutBigEndian(header, uint32_t(image.height));
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no filter choice, no interlace
  std::string png = "\x89PNG\r\n\x1a\n";
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", ZlibStored(raw));
  PutChunk(png, "IEND", {});
  return png;
}

void DrawFrame(const VideoFrame& frame, unsigned pixel_type, RgbImage& image, int left, int top) {
  const int width = frame.GetRowSize(PLANAR_Y), height = frame.GetHeight(PLANAR_Y);
  const int x_shift = pixel_type == CS_YV24 ? 0 : 1;
  const int y_shift = pixel_type == CS_YV12 || pixel_type == CS_I420 ? 1 : 0;
  const bool mono = pixel_type == CS_Y8 || frame.GetRowSize(PLANAR_U) == 0;
  const int chroma_width = frame.GetRowSize(PLANAR_U), chroma_height = frame.GetHeight(PLANAR_U);
  // Clips at the right and bottom only, so left and top must not be negative.
  for (int y = 0; y < height && top + y < image.height; ++y) {
    const uint8_t* luma = frame.GetReadPtr(PLANAR_Y) + ptrdiff_t(y) * frame.GetPitch(PLANAR_Y);
    const int chroma_row = mono ? 0 : std::min(y >> y_shift, chroma_height - 1);
    const uint8_t* u = mono ? nullptr : frame.GetReadPtr(PLANAR_U) + ptrdiff_t(chroma_row) * frame.GetPitch(PLANAR_U);
    const uint8_t* v = mono ? nullptr : frame.GetReadPtr(PLANAR_V) + ptrdiff_t(chroma_row) * frame.GetPitch(PLANAR_V);
    for (int x = 0; x < width && left + x < image.width; ++x) {
      // With an odd width the rounded-down chroma row can be one sample short, so the last pixel
      // reuses its neighbour's sample.
      const int cx = mono ? 0 : std::min(x >> x_shift, chroma_width - 1);
      YuvToRgb(luma[x], mono ? 128 : u[cx], mono ? 128 : v[cx], image.at(left + x, top + y));
    }
  }
}

void WritePng(const std::string& path, const RgbImage& image) {
  const std::string png = EncodePng(image);
  OutputFile file(path);
  file.Write(png.data(), png.size());
  file.Commit();
}

}  // namespace varkel
