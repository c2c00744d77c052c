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

// One plane of a whole frame in an aligned buffer: its fields are views of
// every other row.
struct ScratchPlane {
  int width_bytes = 0, height = 0;
  size_t pitch = 0;
  AlignedBuffer buffer;

  void Allocate(int row_bytes, int rows) {
    width_bytes = row_bytes;
    height = rows;
    pitch = AlignedSize(size_t(row_bytes));
    buffer.Resize(pitch * size_t(rows));
  }
};

// zimg's reason for its last failure. zimg reports running out of memory
// with no words: that is raised as our own out of memory, which the front
// ends say with what to do about it; any other failure without words is
// named by its code.
std::string LastZimgError() {
  char text[1024] = {};
  const zimg_error_code_e code = zimg_get_last_error(text, sizeof text);
  if (code == ZIMG_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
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

struct FieldConversion::State {
  PlanarLayout layout;
  bool mono = false;
  int bytes_per_sample = 1;
  Graph graphs[2];  // top field, bottom field
  ScratchPlane in[3], out[3];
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
  const zimg_field_parity_e parities[2] = {ZIMG_FIELD_TOP, ZIMG_FIELD_BOTTOM};
  for (int f = 0; f < 2; ++f) {
    const zimg_image_format source = FieldFormat(from.width, field_height, s.mono, from.subsample_w,
                                                 from.subsample_h, from.bits, from.full_range, parities[f]);
    const zimg_image_format target =
        FieldFormat(from.width, field_height, s.mono, 1, 1, 8, from.full_range, parities[f]);
    s.graphs[f].reset(zimg_filter_graph_build(&source, &target, &params));
    if (!s.graphs[f]) throw ConversionError("zimg cannot convert these fields: " + LastZimgError());
    size_t bytes = 0;
    if (zimg_filter_graph_get_tmp_size(s.graphs[f].get(), &bytes) != ZIMG_ERROR_SUCCESS)
      throw ConversionError("zimg: " + LastZimgError());
    temporary_bytes = std::max(temporary_bytes, bytes);
  }
  s.temporary.Resize(temporary_bytes);

  for (int p = 0; p < from.planes; ++p) {
    const int width = p == 0 ? from.width : from.width >> from.subsample_w;
    const int height = p == 0 ? from.height : from.height >> from.subsample_h;
    s.in[p].Allocate(width * s.bytes_per_sample, height);
  }
  s.out[0].Allocate(from.width, from.height);
  for (int p = 1; p < 3; ++p) s.out[p].Allocate(from.width / 2, from.height / 2);
}

FieldConversion::~FieldConversion() = default;

void FieldConversion::Convert(const ConstPlane* from, const WritablePlane* to) {
  State& s = *state_;
  for (int p = 0; p < s.layout.planes; ++p) {
    ScratchPlane& plane = s.in[p];
    for (int y = 0; y < plane.height; ++y)
      std::memcpy(plane.buffer.data() + size_t(y) * plane.pitch, from[p].data + from[p].pitch * y,
                  size_t(plane.width_bytes));
  }
  const int converted_planes = s.mono ? 1 : 3;
  for (int field = 0; field < 2; ++field) {
    zimg_image_buffer_const source;
    std::memset(&source, 0, sizeof source);
    source.version = ZIMG_API_VERSION;
    zimg_image_buffer target;
    std::memset(&target, 0, sizeof target);
    target.version = ZIMG_API_VERSION;
    for (int p = 0; p < converted_planes; ++p) {
      source.plane[p].data = s.in[p].buffer.data() + size_t(field) * s.in[p].pitch;
      source.plane[p].stride = ptrdiff_t(2 * s.in[p].pitch);
      source.plane[p].mask = ZIMG_BUFFER_MAX;
      target.plane[p].data = s.out[p].buffer.data() + size_t(field) * s.out[p].pitch;
      target.plane[p].stride = ptrdiff_t(2 * s.out[p].pitch);
      target.plane[p].mask = ZIMG_BUFFER_MAX;
    }
    if (zimg_filter_graph_process(s.graphs[field].get(), &source, &target, s.temporary.data(), nullptr, nullptr,
                                  nullptr, nullptr) != ZIMG_ERROR_SUCCESS)
      throw ConversionError("zimg: " + LastZimgError());
  }
  for (int p = 0; p < 3; ++p) {
    const ScratchPlane& plane = s.out[p];
    for (int y = 0; y < plane.height; ++y) {
      uint8_t* row = to[p].data + to[p].pitch * y;
      // Mono has no colour: neutral chroma, in either range.
      if (p > 0 && s.mono) std::memset(row, 128, size_t(plane.width_bytes));
      else std::memcpy(row, plane.buffer.data() + size_t(y) * plane.pitch, size_t(plane.width_bytes));
    }
  }
}

}  // namespace varkel
