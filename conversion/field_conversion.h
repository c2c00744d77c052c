// Interlaced pictures of any planar YUV layout and depth into 8-bit 4:2:0,
// each field on its own, so that no output row mixes the two fields: a
// field is every other row of the frame, resized and dithered by zimg as a
// picture of its own with zimg told its parity (which places 4:2:0 chroma
// rows where interlaced 4:2:0 puts them). The output's chroma is sited as
// MPEG-2 sites it: left, and between the luma rows vertically. Deeper input
// is dithered with zimg's ordered dither, which depends on the position
// alone, so the same input gives the same bytes on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace varkel {

struct PlanarLayout {
  int width = 0, height = 0;             // of the luma plane
  int planes = 3;                        // 1: luma alone (mono)
  int subsample_w = 1, subsample_h = 1;  // log2 of the chroma subsampling
  int bits = 8;                          // above 8: two bytes a sample, little-endian
  bool full_range = false;
};

struct ConstPlane {
  const uint8_t* data = nullptr;
  ptrdiff_t pitch = 0;  // bytes from one row to the next
};
struct WritablePlane {
  uint8_t* data = nullptr;
  ptrdiff_t pitch = 0;
};

class ConversionError : public std::runtime_error {
 public:
  explicit ConversionError(const std::string& message) : std::runtime_error(message) {}
};

// What keeps `layout` from being converted field by field (both fields of
// a frame need whole 4:2:0 chroma rows: a height that is a multiple of 4),
// or an empty string.
std::string FieldConversionProblem(const PlanarLayout& layout);

// Which of zimg's code converts: the fastest the processor runs, or the
// portable code. The fastest is taken for limited-range input alone: there
// every depth scaling is by a power of two, exact in any order of
// operations, and zimg's vector code writes the portable code's bytes (the
// tests hold it to them). Full-range scalings (255/1023, ...) round
// differently where the vector code fuses a multiply and an add, so
// full-range input always takes the portable code.
enum class ZimgCode { kFastest, kPortable };

class FieldConversion {
 public:
  // Raises ConversionError for a layout FieldConversionProblem refuses, or
  // one zimg cannot convert.
  explicit FieldConversion(const PlanarLayout& from, ZimgCode code = ZimgCode::kFastest);
  ~FieldConversion();
  FieldConversion(const FieldConversion&) = delete;
  FieldConversion& operator=(const FieldConversion&) = delete;

  // Converts one frame: `from` holds the layout's planes (Y, U, V, or Y),
  // `to` receives Y, U and V of a width × height 4:2:0 frame. One call at a
  // time per object: it works in buffers of its own.
  void Convert(const ConstPlane* from, const WritablePlane* to);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace varkel
