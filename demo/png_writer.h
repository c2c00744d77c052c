#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/varkel_host.h"

namespace varkel {

// An 8-bit RGB picture, rows packed.
struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;

  RgbImage(int w, int h, uint8_t grey) : width(w), height(h), rgb(size_t(w) * size_t(h) * 3, grey) {}
  uint8_t* at(int x, int y) { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// Draws a YV12, YV16, YV24 or Y8 frame (limited-range BT.601) with its top
// left corner at (x, y).
void DrawFrame(const VideoFrame& frame, unsigned pixel_type, RgbImage& image, int x, int y);

// The image as a PNG file: 8-bit RGB, uncompressed.
std::string EncodePng(const RgbImage& image);

// Writes the PNG file in place of `path` once it is whole. Raises
// OutputError when the file cannot be written.
void WritePng(const std::string& path, const RgbImage& image);

}  // namespace varkel
