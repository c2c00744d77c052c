/*
 * Serves a filter chain the stream buffer in hand as its source frame. For each buffer, Present
 * drops earlier inputs that nothing holds, then converts the picture or lends out its mapped
 * planes, with a plain copy as the fallback; the result becomes the slot that Frame hands out. The
 * constructor settles whether input is converted, so one clip serves one set of caps. A slot
 * outlives the next Present while a filter still refers to its frame, and a lent buffer stays
 * mapped for that long.
 */
#include "gst/input_clip.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <optional>

#include "gst/input_format.h"
#include "runtime/borrowed_frame.h"
#include "runtime/environment.h"
#include "runtime/script_error.h"

namespace varkel::gst {

namespace {

// Shared by every clip in the process, whose streams may run on different threads, hence atomic.
std::atomic<int> live_mappings{0};
std::atomic<int64_t> input_copies{0};

// Index-aligned with kSelectors: entry p of both names the same plane, so one loop index serves
// the GStreamer side and the host side.
constexpr int kComponents[3] = {GST_VIDEO_COMP_Y, GST_VIDEO_COMP_U, GST_VIDEO_COMP_V};
constexpr int kSelectors[3] = {PLANAR_Y, PLANAR_U, PLANAR_V};

// Converted input reaches the functions as I420.
int PixelTypeOf(GstVideoFormat format) { return int(format == GST_VIDEO_FORMAT_YV12 ? CS_YV12 : CS_I420); }

// The mapping of a frame, unmapped however its use ends.
struct MappedFrame {
  GstVideoFrame frame{};
  bool mapped = false;
  MappedFrame(const GstVideoInfo& info, GstBuffer* buffer) {
    mapped = gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ) != FALSE;
  }
  ~MappedFrame() {
    if (mapped) gst_video_frame_unmap(&frame);
  }
  // A copy would unmap the same frame a second time.
  MappedFrame(const MappedFrame&) = delete;
  MappedFrame& operator=(const MappedFrame&) = delete;
};

[[noreturn]] void ThrowUnmapped(GstBuffer* buffer) {
  // The size is clamped because the message prints it as an int, while a gsize can be larger.
  ThrowScriptError("varkelfilter: cannot map an input buffer of %d bytes for reading",
                   int(std::min<gsize>(gst_buffer_get_size(buffer), INT_MAX)));
}

int ImageTypeOf(const GstVideoInfo& info) {
  const std::optional<bool> top_first = CapsTopFieldFirst(info);
  return !top_first ? 0 : *top_first ? IT_TFF : IT_BFF;
}

}  // namespace

// Gives nothing for progressive caps, whatever field order they carry, and nothing when interlaced
// caps leave the order unknown.
std::optional<bool> CapsTopFieldFirst(const GstVideoInfo& info) {
  if (GST_VIDEO_INFO_INTERLACE_MODE(&info) == GST_VIDEO_INTERLACE_MODE_PROGRESSIVE) return std::nullopt;
  switch (GST_VIDEO_INFO_FIELD_ORDER(&info)) {
    case GST_VIDEO_FIELD_ORDER_TOP_FIELD_FIRST: return true;
    case GST_VIDEO_FIELD_ORDER_BOTTOM_FIELD_FIRST: return false;
    default: return std::nullopt;
  }
}

VideoInfo HostVideoInfo(const GstVideoInfo& info, int frame_count) {
  VideoInfo vi;
  vi.width = GST_VIDEO_INFO_WIDTH(&info);
  vi.height = GST_VIDEO_INFO_HEIGHT(&info);
  // A negative rate is raised to 0 before the cast; -1 would otherwise turn into 4294967295.
  vi.fps_numerator = unsigned(std::max(GST_VIDEO_INFO_FPS_N(&info), 0));
  vi.fps_denominator = unsigned(std::max(GST_VIDEO_INFO_FPS_D(&info), 0));
  vi.num_frames = frame_count;
  vi.pixel_type = PixelTypeOf(GST_VIDEO_INFO_FORMAT(&info));
  vi.image_type = ImageTypeOf(info);
  return vi;
}

// A served input: upstream's buffer mapped and served in place, or a copy
// of it in a host frame. The clip keeps a handle of its own to either.
struct InputClip::Slot {
  GstVideoFrame mapped{};
  bool is_mapped = false;
  std::optional<BorrowedFrame> in_place;
  PVideoFrame copy;

  ~Slot() {
    // The borrowed frame points into the mapping, so it has to go before the unmap.
    in_place.reset();
    copy = PVideoFrame();
    if (is_mapped) {
      gst_video_frame_unmap(&mapped);
      --live_mappings;
    }
  }
  const PVideoFrame& frame() const { return in_place ? in_place->frame() : copy; }
  // The slot's own handle accounts for one reference; anything above that is held outside the
  // slot.
  bool Referenced() const { return frame()->RefCount() > 1; }
};

InputClip::InputClip(const VideoInfo& vi, const GstVideoInfo& info) : vi_(vi), info_(info) {
  // I420 and YV12 have no conversion layout, so conversion_ stays null for them, and Present reads
  // that as "serve in place".
  const std::optional<PlanarLayout> layout = ConversionLayout(info);
  if (!layout) return;
  const char* format = gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info));
  if (const std::string problem = FieldConversionProblem(*layout); !problem.empty())
    ThrowScriptError("varkelfilter: %s input: %s", format, problem.c_str());
  try {
    conversion_ = std::make_unique<FieldConversion>(*layout);
  } catch (const ConversionError& error) {
    ThrowScriptError("varkelfilter: %s input: %s", format, error.what());
  }
}

// Defined here, where Slot is complete, because the header only declares it and the vector of
// slots must be able to delete it.
InputClip::~InputClip() = default;

void InputClip::Present(GstBuffer* buffer, Environment& env) {
  // Cleared first so that the previous input can be released too. If anything below throws, it
  // stays null and Frame raises an error instead of serving an old picture.
  current_ = nullptr;
  ReleaseUnheld();
  std::unique_ptr<Slot> slot = conversion_ ? ConvertIntoHostFrame(buffer, env) : MapInPlace(buffer);
  if (!slot) slot = CopyIntoHostFrame(buffer, env);
  slots_.push_back(std::move(slot));
  current_ = slots_.back().get();
}

std::unique_ptr<InputClip::Slot> InputClip::MapInPlace(GstBuffer* buffer) {
  auto slot = std::make_unique<Slot>();
  if (!gst_video_frame_map(&slot->mapped, &info_, buffer, GST_MAP_READ)) return nullptr;
  // Set at once, so that each early return below unmaps through the slot's destructor.
  slot->is_mapped = true;
  ++live_mappings;
  GstVideoFrame& mapped = slot->mapped;
  // The host's planes are offsets from one base; the lowest plane is it.
  const uint8_t* base = nullptr;
  // Y need not be the lowest, and U and V may come in either order. In a packed 320x240 YV12
  // buffer, V lies at offset 76800 and U at 96000, and U's 160x120 bytes bring the end to 115200.
  for (int c : kComponents) {
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&mapped, c));
    if (base == nullptr || data < base) base = data;
  }
  PlaneLayout planes[3];
  ptrdiff_t end = 0;
  for (int p = 0; p < 3; ++p) {
    const int c = kComponents[p];
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&mapped, c));
    const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&mapped, c);
    const int height = GST_VIDEO_FRAME_COMP_HEIGHT(&mapped, c);
    const ptrdiff_t offset = data - base;
    end = std::max(end, offset + ptrdiff_t(stride) * height);
    // Null sends Present on to CopyIntoHostFrame, which copes with layouts that int offsets cannot
    // express, such as planes more than 2 GiB apart.
    if (stride <= 0 || offset > INT_MAX) return nullptr;
    planes[p] = PlaneLayout{int(offset), stride, GST_VIDEO_FRAME_COMP_WIDTH(&mapped, c), height};
  }
  if (end > INT_MAX) return nullptr;
  slot->in_place.emplace(base, int(end), planes[0], planes[1], planes[2]);
  return slot;
}

// Also reached when MapInPlace could not map the buffer at all; the second attempt here then
// raises the error.
std::unique_ptr<InputClip::Slot> InputClip::CopyIntoHostFrame(GstBuffer* buffer, Environment& env) {
  // Unmapped however the copy ends: a host frame may not be had.
  const MappedFrame input(info_, buffer);
  if (!input.mapped) ThrowUnmapped(buffer);
  const GstVideoFrame& mapped = input.frame;
  auto slot = std::make_unique<Slot>();
  slot->copy = env.NewFrame(vi_);
  VideoFrame& frame = *slot->copy.get();
  for (int p = 0; p < 3; ++p) {
    const int c = kComponents[p];
    const auto* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&mapped, c));
    const int src_stride = GST_VIDEO_FRAME_COMP_STRIDE(&mapped, c);
    uint8_t* dst = frame.GetWritePtr(kSelectors[p]);
    // Only the area both sides have is copied, so a difference in how they round chroma sizes
    // cannot overrun either. Samples are 8-bit here, so the component width is also a byte count.
    const int rows = std::min(frame.GetHeight(kSelectors[p]), GST_VIDEO_FRAME_COMP_HEIGHT(&mapped, c));
    const int bytes = std::min(frame.GetRowSize(kSelectors[p]), GST_VIDEO_FRAME_COMP_WIDTH(&mapped, c));
    for (int y = 0; y < rows; ++y)
      std::memcpy(dst + ptrdiff_t(y) * frame.GetPitch(kSelectors[p]), src + ptrdiff_t(y) * src_stride, size_t(bytes));
  }
  ++input_copies;
  return slot;
}

std::unique_ptr<InputClip::Slot> InputClip::ConvertIntoHostFrame(GstBuffer* buffer, Environment& env) {
  const MappedFrame input(info_, buffer);
  if (!input.mapped) ThrowUnmapped(buffer);
  const int planes = int(GST_VIDEO_FRAME_N_COMPONENTS(&input.frame));
  ConstPlane from[3];
  // Grey input fills from[0] alone, while the host frame below always offers three planes to
  // write.
  for (int p = 0; p < planes && p < 3; ++p)
    from[p] = ConstPlane{static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&input.frame, kComponents[p])),
                         GST_VIDEO_FRAME_COMP_STRIDE(&input.frame, kComponents[p])};
  auto slot = std::make_unique<Slot>();
  slot->copy = env.NewFrame(vi_);
  VideoFrame& frame = *slot->copy.get();
  WritablePlane to[3];
  for (int p = 0; p < 3; ++p) to[p] = WritablePlane{frame.GetWritePtr(kSelectors[p]), frame.GetPitch(kSelectors[p])};
  try {
    conversion_->Convert(from, to);
  } catch (const ConversionError& error) {
    ThrowScriptError("varkelfilter: %s", error.what());
  }
  // The pixels now belong to the host frame, so the input is unmapped on return. Copies() does not
  // count conversions.
  return slot;
}

void InputClip::ReleaseUnheld() {
  // The input in hand stays even when no filter refers to it, since further outputs may still
  // request it.
  std::erase_if(slots_, [this](const std::unique_ptr<Slot>& slot) { return slot.get() != current_ && !slot->Referenced(); });
}

PVideoFrame InputClip::Frame(int, Environment&) {
  if (current_ == nullptr) ThrowScriptError("varkelfilter: a frame was asked for before any input arrived");
  return current_->frame();
}

// Input with no stated field order is not flagged bottom field first, so it reads as top field
// first.
bool InputClip::Parity(int) { return !vi_.IsBFF(); }

int InputClip::LiveMappings() { return live_mappings.load(); }

int64_t InputClip::Copies() { return input_copies.load(); }

}  // namespace varkel::gst
