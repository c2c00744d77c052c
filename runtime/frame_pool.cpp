/*
 * Hands out video frames from a pool of aligned buffers. NewFrame works out the plane layout,
 * reuses an idle entry with exactly that layout, and otherwise trims the pool and allocates.
 * Reference counts on an entry's frame and buffer decide whether it is idle. Handles point into
 * the entries, so the pool must outlive them.
 */
#include "frame_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace varkel {

namespace {

constexpr int kMaxIdleBuffers = 16;

// Rounds up in 64 bits, so 100 at 16 gives 112. A result that does not fit an int is reported as
// out of memory rather than wrapped.
int RoundUp(int64_t value, int alignment) {
  const int64_t rounded = (value + alignment - 1) / alignment * alignment;
  if (rounded > INT32_MAX) throw std::bad_alloc();
  return int(rounded);
}

struct ChromaShape {
  int width_shift = 1, height_shift = 1;
  bool present = true;
  bool v_first = false;
  int bytes_per_pixel = 1;
  bool planar = true;
};

// The defaults describe 4:2:0 with U first, which is why I420 changes nothing. Formats not named
// here are laid out as one packed plane, with 2 bytes per pixel unless they are BGR32 or BGR24.
ChromaShape ShapeOf(const VideoInfo& vi) {
  ChromaShape shape;
  if (vi.Is(CS_YV12)) shape.v_first = true;
  else if (vi.Is(CS_I420)) {}
  else if (vi.Is(CS_YV16)) shape.height_shift = 0;
  else if (vi.Is(CS_YV24)) shape.width_shift = shape.height_shift = 0;
  else if (vi.Is(CS_Y8)) shape.present = false;
  else {
    shape.planar = false;
    shape.present = false;
    shape.bytes_per_pixel = vi.Is(CS_BGR32) ? 4 : vi.Is(CS_BGR24) ? 3 : 2;
  }
  return shape;
}

// Stays within 16 to 4096: 33 gives 64, and 5000 gives 4096.
int PowerOfTwoAtLeast(int value) {
  int p = 16;
  while (p < value && p < (1 << 12)) p <<= 1;
  return p;
}

}  // namespace

FrameGeometry LayOutFrame(const VideoInfo& vi, int align, const FrameLayoutOptions& options) {
  const ChromaShape shape = ShapeOf(vi);
  const int alignment = PowerOfTwoAtLeast(std::max(align, options.min_alignment));
  // Rows may be aligned less strictly than the buffer, never more: align 16, min_alignment 64 and
  // row_alignment 32 give a 64-byte buffer with 32-byte rows.
  const int row_alignment =
      options.row_alignment > 0 ? std::min(alignment, PowerOfTwoAtLeast(std::max(align, options.row_alignment)))
                                : alignment;
  const int width = std::max(vi.width, 0), height = std::max(vi.height, 0);
  FrameGeometry g;
  int64_t offset = options.guard_bytes;
  auto place = [&](PlaneLayout& plane, int row_size, int rows) {
    offset = RoundUp(offset, row_alignment);
    plane.offset = int(offset);
    plane.row_size = row_size;
    plane.height = rows;
    plane.pitch = RoundUp(int64_t(row_size) + options.extra_pitch, row_alignment);
    if (plane.pitch == 0) plane.pitch = row_alignment;
    // Leaves room for two guards, one behind this plane and one ahead of the next; the starting
    // offset supplies the first plane's leading guard.
    offset += int64_t(plane.pitch) * rows + options.guard_bytes * 2;
  };
  // Rounding to 1 changes nothing; it is there for the overflow check on the row size.
  place(g.y, RoundUp(int64_t(width) * shape.bytes_per_pixel, 1), height);
  if (shape.present) {
    const int chroma_width = width >> shape.width_shift, chroma_height = height >> shape.height_shift;
    PlaneLayout& first = shape.v_first ? g.v : g.u;
    PlaneLayout& second = shape.v_first ? g.u : g.v;
    place(first, chroma_width, chroma_height);
    place(second, chroma_width, chroma_height);
  }
  // With 16-byte alignment and no guards or extra pitch, 720x480 I420 takes 345600 bytes for Y and
  // 368 * 240 = 88320 for each chroma plane, 522240 in all.
  g.size = RoundUp(offset, alignment);
  return g;
}

struct FramePool::Entry {
  FrameGeometry geometry;
  uint8_t* data;
  VideoFrameBuffer buffer;
  VideoFrame frame;

  // Kept because an aligned delete must be given the same alignment as the new.
  size_t alignment;

  Entry(const FrameGeometry& g, uint8_t* bytes, size_t align)
      : geometry(g), data(bytes), buffer(bytes, g.size), frame(&buffer, g.y, g.u, g.v), alignment(align) {}
  ~Entry() { ::operator delete(data, std::align_val_t(alignment)); }
  // Both counts matter: the buffer can still be held, by a subframe for instance, after the frame
  // itself is released.
  bool Idle() const { return frame.RefCount() == 0 && buffer.RefCount() == 0; }
};

FramePool::FramePool(FrameLayoutOptions options) : options_(options) {}

FramePool::~FramePool() = default;

PVideoFrame FramePool::NewFrame(const VideoInfo& vi, int align) {
  const FrameGeometry geometry = LayOutFrame(vi, align, options_);
  // A reused frame still holds the bytes its last user left.
  for (auto& entry : entries_)
    if (entry->Idle() && entry->geometry == geometry) return PVideoFrame(&entry->frame);
  TrimIdle();
  const int alignment = PowerOfTwoAtLeast(std::max(align, options_.min_alignment));
  void* bytes = ::operator new(size_t(geometry.size), std::align_val_t(alignment), std::nothrow);
  if (bytes == nullptr) throw std::bad_alloc();
  // Fills the whole buffer, not just the guards, because GuardsIntact also expects this value in
  // the row padding.
  if (options_.guard_bytes > 0) std::memset(bytes, options_.guard_value, size_t(geometry.size));
  entries_.push_back(std::make_unique<Entry>(geometry, static_cast<uint8_t*>(bytes), size_t(alignment)));
  return PVideoFrame(&entries_.back()->frame);
}

// Does nothing with 15 idle entries; at 16 it frees all the idle ones. Entries in use keep their
// address, since the vector holds only pointers to them.
void FramePool::TrimIdle() {
  int idle = 0;
  for (const auto& entry : entries_) idle += entry->Idle();
  if (idle < kMaxIdleBuffers) return;
  std::erase_if(entries_, [](const std::unique_ptr<Entry>& entry) { return entry->Idle(); });
}

int FramePool::LiveFrames() const {
  return int(std::count_if(entries_.begin(), entries_.end(), [](auto& e) { return e->frame.RefCount() > 0; }));
}

int FramePool::LiveBuffers() const {
  return int(std::count_if(entries_.begin(), entries_.end(), [](auto& e) { return e->buffer.RefCount() > 0; }));
}

// Counts idle entries as well as those in use.
int64_t FramePool::BytesAllocated() const {
  int64_t total = 0;
  for (const auto& entry : entries_) total += entry->geometry.size;
  return total;
}

bool FramePool::GuardsIntact() const {
  const int guard = options_.guard_bytes;
  if (guard == 0) return true;
  for (const auto& entry : entries_) {
    for (const PlaneLayout* plane : {&entry->geometry.y, &entry->geometry.u, &entry->geometry.v}) {
      // A plane the format lacks keeps offset 0, so looking for a guard ahead of it would read
      // before the buffer.
      if (plane->height == 0 && plane->row_size == 0) continue;
      const uint8_t* start = entry->data + plane->offset;
      const int64_t span = int64_t(plane->pitch) * plane->height;
      for (int i = 1; i <= guard; ++i)
        if (start[-i] != options_.guard_value) return false;
      // The trailing guard starts after the last row's full pitch, not after its last pixel.
      for (int64_t i = 0; i < guard; ++i)
        if (start[span + i] != options_.guard_value) return false;
      // The padding at the end of each row lies outside the plane as well.
      for (int r = 0; r < plane->height; ++r)
        for (int x = plane->row_size; x < plane->pitch; ++x)
          if (start[int64_t(r) * plane->pitch + x] != options_.guard_value) return false;
    }
  }
  return true;
}

}  // namespace varkel
