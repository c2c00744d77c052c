#include "conversion/field_conversion.h"

#include <zimg.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace varkel {

namespace {

// zimg asks its buffers and their rows to start on boundaries of this many
// bytes (64 covers its widest vectors).
constexpr size_t kAlignment = 64;

size_t AlignedSize(size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

// A buffer whose start is aligned for zimg.
class AlignedBuffer {
 public:
  void Resize(size_t bytes) {
    storage_.assign(bytes + kAlignment, 0);
    const auto address = reinterpret_cast<uintptr_t>(storage_.data());
    start_ = storage_.data() + (kAlignment - address % kAlignment) % kAlignment;
  }
  uint8_t* data() { return start_; }
  const uint8_t* data() const { return start_; }

 private:
  std::vector<uint8_t> storage_;
  uint8_t* start_ = nullptr;
};

// Rows of one plane of a field, as zimg reads or writes them: a ring of a
// power-of-two number of rows, the row index masked into it, so that a
// conversion holds a few rows of each plane rather than whole frames.
struct RingPlane {
  int height = 0;  // rows of the field's plane
  size_t pitch = 0;
  unsigned mask = ZIMG_BUFFER_MAX;
  AlignedBuffer buffer;

  // `mask` is zimg's for the plane's rows, ZIMG_BUFFER_MAX for all of them.
  void Allocate(int row_bytes, int rows, unsigned row_mask) {
    height = rows;
    mask = row_mask;
    pitch = AlignedSize(size_t(row_bytes));
    const size_t held = mask == ZIMG_BUFFER_MAX ? size_t(rows) : std::min(size_t(mask) + 1, size_t(rows));
    buffer.Resize(pitch * held);
  }
  uint8_t* Row(unsigned row) { return buffer.data() + size_t(row & mask) * pitch; }
};

// zimg's reason for its last failure. zimg says running out of memory with
// no words, as ZIMG_ERROR_OUT_OF_MEMORY or (Debian's 3.0) as an unknown
// error, while every failure of its own has words: either is raised as our
// own out of memory, which the front ends say with what to do about it.
std::string LastZimgError() {
  char text[1024] = {};
  const zimg_error_code_e code = zimg_get_last_error(text, sizeof text);
  if (code == ZIMG_ERROR_OUT_OF_MEMORY || (code == ZIMG_ERROR_UNKNOWN && text[0] == '\0')) throw std::bad_alloc();
  if (text[0] == '\0') return "error " + std::to_string(int(code));
  return text;
}

struct GraphDeleter {
  void operator()(zimg_filter_graph* graph) const { zimg_filter_graph_free(graph); }
};
using Graph = std::unique_ptr<zimg_filter_graph, GraphDeleter>;

zimg_image_format FieldFormat(int width, int field_height, bool mono, int subsample_w, int subsample_h, int bits,
                              bool full_range, zimg_field_parity_e parity) {
  zimg_image_format format;
  zimg_image_format_default(&format, ZIMG_API_VERSION);
  format.width = unsigned(width);
  format.height = unsigned(field_height);
  format.pixel_type = bits > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
  format.subsample_w = mono ? 0 : unsigned(subsample_w);
  format.subsample_h = mono ? 0 : unsigned(subsample_h);
  format.color_family = mono ? ZIMG_COLOR_GREY : ZIMG_COLOR_YUV;
  format.depth = unsigned(bits);
  format.pixel_range = full_range ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
  format.field_parity = parity;
  // What ffmpeg takes for chroma it knows no siting of, and MPEG-2's.
  format.chroma_location = ZIMG_CHROMA_LEFT;
  return format;
}

}  // namespace

std::string FieldConversionProblem(const PlanarLayout& layout) {
  if (layout.width <= 0 || layout.height <= 0) return "an empty picture has no fields";
  if (layout.bits < 8 || layout.bits > 16) return std::to_string(layout.bits) + "-bit samples are not converted";
  const int across = 1 << layout.subsample_w, down = 1 << layout.subsample_h;
  if (layout.planes == 3 && (layout.width % across || layout.height % down))
    return "the chroma planes do not cover the picture";
  if (layout.width % 2) return "8-bit 4:2:0 needs an even width, given " + std::to_string(layout.width);
  // Each field of the output holds whole 4:2:0 chroma rows; mono input
  // makes no chroma of its own.
  const int rows_per_frame = layout.planes == 3 ? 4 : 2;
  if (layout.height % rows_per_frame)
    return "converting fields to 8-bit 4:2:0 needs a height that is a multiple of " + std::to_string(rows_per_frame) +
           ", given " + std::to_string(layout.height);
  return "";
}

namespace {

// The layout converted and the rows of each plane on the way through.
struct Rings {
  PlanarLayout layout;
  bool mono = false;
  int bytes_per_sample = 1;
  RingPlane in[3], out[3];
};

// What zimg's callbacks move between the frames and the rings: the rows of
// one field (every other row of each plane, from `field` on).
struct FieldRows {
  Rings* state;
  const ConstPlane* from;
  const WritablePlane* to;
  int field;
};

// The rows of a plane that zimg's callback for luma rows [i, i + step)
// stands for, and the bytes of columns [left, right) of luma.
struct PlaneSpan {
  unsigned first_row, end_row;
  size_t offset, bytes;
};

PlaneSpan SpanOf(const RingPlane& plane, int subsample_w, int subsample_h, unsigned step, unsigned i, unsigned left,
                 unsigned right, int bytes_per_sample) {
  const unsigned first = i >> subsample_h;
  const unsigned end = std::min((i + step) >> subsample_h, unsigned(plane.height));
  const unsigned column = left >> subsample_w;
  const unsigned column_end = (right + (1u << subsample_w) - 1) >> subsample_w;
  return PlaneSpan{first, end, size_t(column) * size_t(bytes_per_sample),
                   size_t(column_end - column) * size_t(bytes_per_sample)};
}

// zimg asks for input rows [i, i + 2^subsample_h) of the field.
int UnpackField(void* user, unsigned i, unsigned left, unsigned right) {
  const FieldRows& rows = *static_cast<const FieldRows*>(user);
  Rings& s = *rows.state;
  const PlanarLayout& layout = s.layout;
  const unsigned step = 1u << (s.mono ? 0 : layout.subsample_h);
  for (int p = 0; p < layout.planes; ++p) {
    RingPlane& plane = s.in[p];
    const PlaneSpan span = SpanOf(plane, p ? layout.subsample_w : 0, p ? layout.subsample_h : 0, step, i, left,
                                  right, s.bytes_per_sample);
    for (unsigned r = span.first_row; r < span.end_row; ++r)
      std::memcpy(plane.Row(r) + span.offset, rows.from[p].data + rows.from[p].pitch * (2 * ptrdiff_t(r) + rows.field) +
                                                  ptrdiff_t(span.offset),
                  span.bytes);
  }
  return 0;
}

// zimg has written output rows [i, i + 2) of the field (one row for mono).
int PackField(void* user, unsigned i, unsigned left, unsigned right) {
  const FieldRows& rows = *static_cast<const FieldRows*>(user);
  Rings& s = *rows.state;
  const int planes = s.mono ? 1 : 3;
  const unsigned step = s.mono ? 1 : 2;
  for (int p = 0; p < planes; ++p) {
    RingPlane& plane = s.out[p];
    const PlaneSpan span = SpanOf(plane, p ? 1 : 0, p ? 1 : 0, step, i, left, right, 1);
    for (unsigned r = span.first_row; r < span.end_row; ++r)
      std::memcpy(rows.to[p].data + rows.to[p].pitch * (2 * ptrdiff_t(r) + rows.field) + ptrdiff_t(span.offset),
                  plane.Row(r) + span.offset, span.bytes);
  }
  return 0;
}

// The ring mask of a plane subsampled by 2^subsample_h rows, from luma's.
unsigned PlaneMask(unsigned luma_mask, int subsample_h) {
  return luma_mask == ZIMG_BUFFER_MAX ? luma_mask : luma_mask >> subsample_h;
}

}  // namespace

struct FieldConversion::State : Rings {
  Graph graphs[2];  // top field, bottom field
  AlignedBuffer temporary;
};

FieldConversion::FieldConversion(const PlanarLayout& from, ZimgCode code) : state_(std::make_unique<State>()) {
  if (const std::string problem = FieldConversionProblem(from); !problem.empty()) throw ConversionError(problem);
  State& s = *state_;
  s.layout = from;
  s.mono = from.planes == 1;
  s.bytes_per_sample = from.bits > 8 ? 2 : 1;
  const int field_height = from.height / 2;

  zimg_graph_builder_params params;
  zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
  params.resample_filter = ZIMG_RESIZE_BICUBIC;
  params.resample_filter_uv = ZIMG_RESIZE_BICUBIC;
  params.dither_type = ZIMG_DITHER_ORDERED;
  params.cpu_type = code == ZimgCode::kFastest && !from.full_range ? ZIMG_CPU_AUTO : ZIMG_CPU_NONE;

  size_t temporary_bytes = 0;
  unsigned input_rows = 0, output_rows = 0;
  const zimg_field_parity_e parities[2] = {ZIMG_FIELD_TOP, ZIMG_FIELD_BOTTOM};
  for (int f = 0; f < 2; ++f) {
    const zimg_image_format source = FieldFormat(from.width, field_height, s.mono, from.subsample_w,
                                                 from.subsample_h, from.bits, from.full_range, parities[f]);
    const zimg_image_format target =
        FieldFormat(from.width, field_height, s.mono, 1, 1, 8, from.full_range, parities[f]);
    s.graphs[f].reset(zimg_filter_graph_build(&source, &target, &params));
    if (!s.graphs[f]) throw ConversionError("zimg cannot convert these fields: " + LastZimgError());
    size_t bytes = 0;
    unsigned in = 0, out = 0;
    if (zimg_filter_graph_get_tmp_size(s.graphs[f].get(), &bytes) != ZIMG_ERROR_SUCCESS ||
        zimg_filter_graph_get_input_buffering(s.graphs[f].get(), &in) != ZIMG_ERROR_SUCCESS ||
        zimg_filter_graph_get_output_buffering(s.graphs[f].get(), &out) != ZIMG_ERROR_SUCCESS)
      throw ConversionError("zimg: " + LastZimgError());
    temporary_bytes = std::max(temporary_bytes, bytes);
    input_rows = std::max(input_rows, in);
    output_rows = std::max(output_rows, out);
  }
  s.temporary.Resize(temporary_bytes);

  const unsigned input_mask = zimg_select_buffer_mask(input_rows);
  for (int p = 0; p < from.planes; ++p) {
    const int width = p == 0 ? from.width : from.width >> from.subsample_w;
    const int subsample_h = p == 0 ? 0 : from.subsample_h;
    s.in[p].Allocate(width * s.bytes_per_sample, field_height >> subsample_h, PlaneMask(input_mask, subsample_h));
  }
  const unsigned output_mask = zimg_select_buffer_mask(output_rows);
  s.out[0].Allocate(from.width, field_height, output_mask);
  for (int p = 1; p < 3; ++p) s.out[p].Allocate(from.width / 2, field_height / 2, PlaneMask(output_mask, 1));
}

FieldConversion::~FieldConversion() = default;

void FieldConversion::Convert(const ConstPlane* from, const WritablePlane* to) {
  State& s = *state_;
  const int converted_planes = s.mono ? 1 : 3;
  for (int field = 0; field < 2; ++field) {
    zimg_image_buffer_const source;
    std::memset(&source, 0, sizeof source);
    source.version = ZIMG_API_VERSION;
    zimg_image_buffer target;
    std::memset(&target, 0, sizeof target);
    target.version = ZIMG_API_VERSION;
    for (int p = 0; p < s.layout.planes; ++p) {
      source.plane[p].data = s.in[p].buffer.data();
      source.plane[p].stride = ptrdiff_t(s.in[p].pitch);
      source.plane[p].mask = s.in[p].mask;
    }
    for (int p = 0; p < converted_planes; ++p) {
      target.plane[p].data = s.out[p].buffer.data();
      target.plane[p].stride = ptrdiff_t(s.out[p].pitch);
      target.plane[p].mask = s.out[p].mask;
    }
    FieldRows rows{&s, from, to, field};
    if (zimg_filter_graph_process(s.graphs[field].get(), &source, &target, s.temporary.data(), UnpackField, &rows,
                                  PackField, &rows) != ZIMG_ERROR_SUCCESS)
      throw ConversionError("zimg: " + LastZimgError());
  }
  // Mono has no colour: neutral chroma, in either range.
  if (s.mono)
    for (int p = 1; p < 3; ++p)
      for (int y = 0; y < s.layout.height / 2; ++y) std::memset(to[p].data + to[p].pitch * y, 128, size_t(s.layout.width / 2));
}

}  // namespace varkel
