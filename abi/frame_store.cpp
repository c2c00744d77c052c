/*
 * Works out where the planes of a frame lie and hands out buffers of that layout. A caller runs
 * LayOutFrame first and passes the shape to NewFrame, which looks for an idle entry of equal shape
 * before it allocates. Nothing is handed back by a call: whether an entry or a subframe is in use
 * is read from the reference counts, which the holders of the frames change. A subframe shares an
 * entry's buffer by counting itself on it, and is swept away at a later request once unreferenced.
 */
#include "abi/frame_store.h"

#include "abi/crt.h"

namespace varkel::abi {

namespace {

constexpr int kMaxIdleBuffers = 16;
constexpr int64_t kMaxBufferBytes = 0x7FFFFFFF;

// Leaves `out` alone and fails when the multiple would not fit an int. 70 with alignment 64 gives
// 133 / 64 * 64 = 128.
bool RoundUp(int64_t value, int alignment, int& out) {
  const int64_t rounded = (value + alignment - 1) / alignment * alignment;
  if (rounded > kMaxBufferBytes) return false;
  out = int(rounded);
  return true;
}

// Results run from 16 to 4096: 24 gives 32, and a value above 4096 still gives 4096.
int PowerOfTwoAtLeast(int value) {
  int p = 16;
  while (p < value && p < (1 << 12)) p <<= 1;
  return p;
}

int Max(int a, int b) { return a > b ? a : b; }
int Min(int a, int b) { return a < b ? a : b; }

int BytesPerPixel(const VideoInfo& vi) {
  if (vi.IsPlanar()) return 1;
  return vi.Is(CS_BGR32) ? 4 : vi.Is(CS_BGR24) ? 3 : 2;
}

}  // namespace

bool LayOutFrame(const VideoInfo& vi, int align, const varkel_frame_options& options, FrameShape& shape) {
  const int alignment = PowerOfTwoAtLeast(Max(align, options.min_alignment));
  // Both alignments are powers of two and this one is never the larger, so a plane offset that is
  // a multiple of it is aligned in memory as well.
  const int row_alignment =
      options.row_alignment > 0 ? Min(alignment, PowerOfTwoAtLeast(Max(align, options.row_alignment))) : alignment;
  const int width = Max(vi.width, 0), height = Max(vi.height, 0);
  int64_t offset = options.guard_bytes;
  auto place = [&](int& plane_offset, int& pitch, int row_size, int rows) {
    int start = 0;
    if (!RoundUp(offset, row_alignment, start) || !RoundUp(int64_t(row_size) + options.extra_pitch, row_alignment, pitch))
      return false;
    // Even a row of no bytes gets a pitch, because a chroma pitch of zero tells GuardsIntact and
    // MakeWritable that there are no chroma planes.
    if (pitch == 0) pitch = row_alignment;
    plane_offset = start;
    // One guard closes this plane, the other opens the next. The sum is 64-bit, so an oversized
    // frame fails the test below instead of wrapping.
    offset = int64_t(start) + int64_t(pitch) * rows + int64_t(options.guard_bytes) * 2;
    return offset <= kMaxBufferBytes;
  };
  shape = FrameShape{};
  const int64_t row_bytes = int64_t(width) * BytesPerPixel(vi);
  if (row_bytes > kMaxBufferBytes) return false;
  shape.row_size = int(row_bytes);
  shape.height = height;
  if (!place(shape.offset, shape.pitch, shape.row_size, height)) return false;
  // A 100x50 CS_YV12 frame at alignment 64 without guards has a Y pitch of 128 and 6400 bytes of
  // Y; V then starts at 6400 and U at 8000, each with pitch 64 and 25 rows, for a size of 9600.
  if (vi.IsYV12()) {
    int second_pitch = 0;
    int& first = vi.Is(CS_YV12) ? shape.offset_v : shape.offset_u;
    int& second = vi.Is(CS_YV12) ? shape.offset_u : shape.offset_v;
    if (!place(first, shape.pitch_uv, width >> 1, height >> 1) || !place(second, second_pitch, width >> 1, height >> 1))
      return false;
  }
  return RoundUp(offset, alignment, shape.size);
}

FrameStore::~FrameStore() = default;

VideoFrame* FrameStore::NewFrame(const FrameShape& shape, int align) {
  ReclaimSubframes();
  for (Entry* entry = entries_.first(); entry; entry = entry->next) {
    // Idle also looks at the buffer's count, so a buffer that a subframe still uses is passed
    // over.
    if (entry->Idle() && entry->shape == shape) {
      entry->buffer.refcount = 1;
      return &entry->frame;
    }
  }
  TrimIdle();
  const int alignment = PowerOfTwoAtLeast(Max(align, options_.min_alignment));
  void* block = malloc(size_t(shape.size) + size_t(alignment));
  if (block == nullptr) return nullptr;
  Entry* entry = new Entry{};
  // The extra `alignment` bytes leave room for this shift: with alignment 64, a block at 0x1010
  // gives data at 0x1040.
  BYTE* data = reinterpret_cast<BYTE*>((uintptr_t(block) + uintptr_t(alignment) - 1) & ~uintptr_t(alignment - 1));
  // Covers row padding too, which GuardsIntact checks. A reused buffer is not filled again.
  if (options_.guard_bytes > 0) memset(data, options_.guard_value, size_t(shape.size));
  entry->shape = shape;
  entry->block = block;
  // The buffer's one reference stands for the frame, which itself has none until a handle takes
  // it.
  entry->buffer = VideoFrameBuffer{data, shape.size, 0, 1};
  entry->frame = VideoFrame{0, &entry->buffer, shape.offset, shape.pitch, shape.row_size, shape.height,
                            shape.offset_u, shape.offset_v, shape.pitch_uv};
  entries_.Push(entry);
  return &entry->frame;
}

VideoFrame* FrameStore::NewSubframe(const VideoFrame& source) {
  ReclaimSubframes();
  Subframe* sub = subframes_.Push(new Subframe{nullptr, source});
  // The copy brought the source's count along. At zero the subframe is open to the next sweep, so
  // the caller must take a handle before asking for another frame.
  sub->frame.refcount = 0;
  VarkelCountUp(&sub->frame.vfb->refcount);
  return &sub->frame;
}

void FrameStore::ReclaimSubframes() {
  subframes_.DeleteIf([](const Subframe& sub) { return VarkelCountOf(&sub.frame.refcount) == 0; });
}

// Below 16 idle buffers nothing is freed; from 16 on, all idle ones go at once. NewFrame calls
// this only after finding none to reuse.
void FrameStore::TrimIdle() {
  int idle = 0;
  for (Entry* entry = entries_.first(); entry; entry = entry->next) idle += entry->Idle();
  if (idle < kMaxIdleBuffers) return;
  entries_.DeleteIf([](const Entry& entry) { return entry.Idle(); });
}

// Leaves `requests` to the environment, which counts them. Subframes add to the live frames but
// not to buffers or bytes, as they own no memory.
void FrameStore::Stats(varkel_frame_stats& stats) const {
  stats.live_frames = stats.live_buffers = stats.buffers = 0;
  stats.bytes = 0;
  for (const Entry* entry = entries_.first(); entry; entry = entry->next) {
    stats.live_frames += VarkelCountOf(&entry->frame.refcount) > 0;
    stats.live_buffers += VarkelCountOf(&entry->buffer.refcount) > 0;
    ++stats.buffers;
    stats.bytes += entry->shape.size;
  }
  for (const Subframe* sub = subframes_.first(); sub; sub = sub->next) stats.live_frames += VarkelCountOf(&sub->frame.refcount) > 0;
}

bool FrameStore::GuardsIntact() const {
  const int guard = options_.guard_bytes;
  if (guard == 0) return true;
  for (const Entry* entry = entries_.first(); entry; entry = entry->next) {
    const FrameShape& s = entry->shape;
    const bool chroma = s.pitch_uv != 0;
    struct Plane {
      int offset, pitch, row_size, height;
    } planes[3] = {{s.offset, s.pitch, s.row_size, s.height},
                   {s.offset_u, s.pitch_uv, chroma ? s.row_size >> 1 : 0, chroma ? s.height >> 1 : 0},
                   {s.offset_v, s.pitch_uv, chroma ? s.row_size >> 1 : 0, chroma ? s.height >> 1 : 0}};
    for (const Plane& plane : planes) {
      if (plane.pitch == 0) continue;
      const BYTE* start = entry->buffer.data + plane.offset;
      const int64_t span = int64_t(plane.pitch) * plane.height;
      for (int i = 1; i <= guard; ++i)
        if (start[-i] != options_.guard_value) return false;
      for (int64_t i = 0; i < guard; ++i)
        if (start[span + i] != options_.guard_value) return false;
      // The padding at the end of each row lies outside the plane as well.
      for (int r = 0; r < plane.height; ++r)
        for (int x = plane.row_size; x < plane.pitch; ++x)
          if (start[int64_t(r) * plane.pitch + x] != options_.guard_value) return false;
    }
  }
  return true;
}

}  // namespace varkel::abi
