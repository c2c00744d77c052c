/*
 * Plays the part of the VapourSynth core for a plugin under test: it loads the library, hands it a
 * table of API functions and runs the filters it creates. Host::Load fills the table and calls the
 * entry point, which registers functions in the host's record; Host::Invoke checks arguments
 * against that record and calls a create function, whose new node comes back through the output
 * map. Host::GetFrame then drives a node's frame callback, producing the frames it requests by
 * recursion until it returns one or fails. Nodes and frames are counted by reference, and
 * process-wide counters show what is still alive. A plugin that breaks certain rules of the API
 * ends the process with a message.
 */
#include "tests/vapoursynth/vs_host.h"

#include <atomic>
#include <condition_variable>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <tuple>
#include <utility>

#include "platform/platform.h"
#include "tests/buffer_pool.h"

#if defined(_WIN32) && !defined(_WIN64)
// The API's functions and callbacks use the stdcall convention on 32-bit Windows. Every function
// placed in the tables and every pointer taken from the plugin needs this mark, or caller and
// callee disagree about who clears the stack.
#define HOST_CC __stdcall
#else
#define HOST_CC
#endif

namespace varkel::vstest {

// The core's structures, laid out as published.
struct VideoInfoLayout {
  // The plugin reads and writes this structure directly, so order and types of the fields must
  // stay as they are.
  Format format;
  int64_t fps_num, fps_den;
  int width, height, num_frames;
};
// Seven ints of 4 bytes. The three checks stop the build if a change to the header moves a field
// the plugin reads.
static_assert(sizeof(Format) == 28);
// The 28 bytes of the format are followed by a 64-bit number: at 32 where that is aligned to 8
// bytes, at 28 where 4 are enough.
static_assert(offsetof(VideoInfoLayout, fps_num) == 32 || offsetof(VideoInfoLayout, fps_num) == 28);
// Two numbers of 8 bytes and two of 4 lie between, 24 in all.
static_assert(offsetof(VideoInfoLayout, num_frames) == offsetof(VideoInfoLayout, fps_num) + 24);

// The plugin passes an array of these to createVideoFilter, so the layout is fixed here too.
struct Dependency {
  HostNode* source;
  int request_pattern;
};

namespace {

// VSAPI slots the host serves; every other one stops the process, naming it.
enum Slot {
  // Each number is a position in the function table that the plugin calls through, so none may be
  // renumbered. The last entry is the length of the table.
  kCreateVideoFilter = 0, kCreateVideoFilter2 = 1, kFreeNode = 7, kAddNodeRef = 8, kGetNodeType = 9,
  kGetVideoInfo = 10, kNewVideoFrame = 12, kFreeFrame = 16, kAddFrameRef = 17, kGetFramePropertiesRO = 19,
  kGetFramePropertiesRW = 20, kGetStride = 21, kGetReadPtr = 22, kGetWritePtr = 23, kGetVideoFrameFormat = 24,
  kGetFrameType = 26, kGetFrameWidth = 27, kGetFrameHeight = 28, kGetVideoFormatName = 30, kQueryVideoFormatID = 34, kGetFrameFilter = 38,
  kRequestFrameFilter = 39, kReleaseFrameEarly = 40, kSetFilterError = 42, kCreateMap = 47, kFreeMap = 48,
  kClearMap = 49, kMapSetError = 51, kMapGetError = 52, kMapNumKeys = 53, kMapGetKey = 54, kMapDeleteKey = 55,
  kMapNumElements = 56, kMapGetType = 57, kMapGetInt = 59, kMapGetIntSaturated = 60, kMapSetInt = 62,
  kMapGetFloat = 64, kMapSetFloat = 67, kMapGetData = 69, kMapGetDataSize = 70, kMapSetData = 72,
  kMapGetNode = 73, kMapSetNode = 74, kMapConsumeNode = 75, kGetAPIVersion = 102, kLogMessage = 103,
  kApi40Slots = 106
};

// Property types as mapGetType reports them.
constexpr int kPtUnset = 0, kPtInt = 1, kPtFloat = 2, kPtData = 3, kPtVideoNode = 5;
// The codes a map read leaves in its error argument.
constexpr int kPeSuccess = 0, kPeUnset = 1, kPeType = 2, kPeError = 3, kPeIndex = 4;
// The reasons passed to a filter's frame callback: the first call, the call with all requested
// frames ready, and the call after a request failed.
constexpr int kArInitial = 0, kArAllFramesReady = 1, kArError = -1;
constexpr int kMtFatal = 4;

// Shared by all hosts of the process, and atomic because frames are made and freed on several
// threads at once.
std::atomic<long> live_frames{0}, live_nodes{0}, live_maps{0}, live_instances{0};

// Abort ends the process without unwinding, so this may be called from inside a plugin's callback.
// Abort need not write out buffered output, hence the flush before it.
[[noreturn]] void Fatal(const std::string& message) {
  std::fprintf(stderr, "vs host: fatal: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace

// The four counters are read one after another, so the result is a true snapshot only while no
// other thread makes or frees anything.
Counts LiveCounts() { return Counts{live_frames.load(), live_nodes.load(), live_maps.load(), live_instances.load()}; }

// Describes an integer format. Samples take 1, 2 or 4 bytes: 8 bits need 1, 10 bits 2, and 17 bits
// or more 4. Nothing is checked here; ValidFormat does that.
Format FormatOf(int color_family, int bits, int ssw, int ssh) {
  return Format{color_family, 0, bits, bits <= 8 ? 1 : bits <= 16 ? 2 : 4, ssw, ssh, color_family == kGray ? 1 : 3};
}
Format Yuv420P8() { return FormatOf(kYuv, 8, 1, 1); }
// The float counterpart, with sample type 1: 16 bits give 2 bytes, 32 bits give 4.
Format FloatFormatOf(int color_family, int bits, int ssw, int ssh) {
  return Format{color_family, 1, bits, bits / 8, ssw, ssh, color_family == kGray ? 1 : 3};
}

// ---------------------------------------------------------------------------
// Maps.

struct Value {
  // Says which one of the vectors below is in use; the others stay empty.
  int type = kPtUnset;
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<std::string> data;
  // Each pointer here owns one reference. The vector doesn't know that, so whoever drops or copies
  // a Value must release or add the references by hand.
  std::vector<HostNode*> nodes;
  // The number of elements of the current type; an unset value has none.
  int size() const {
    switch (type) {
      case kPtInt: return int(ints.size());
      case kPtFloat: return int(floats.size());
      case kPtData: return int(data.size());
      case kPtVideoNode: return int(nodes.size());
    }
    return 0;
  }
};

// A property map, used for arguments, results and frame properties alike. Construction and
// destruction keep the live count.
struct HostMap {
  HostMap() { ++live_maps; }
  HostMap(const HostMap& other);
  ~HostMap();
  void Clear();
  std::map<std::string, Value> values;  // sorted, as the core keeps them
  std::string error;
  // While this is set, typed reads such as mapGetInt fail with kPeError, whatever key they ask
  // for.
  bool failed = false;
};

// One clip of the graph: a source has `paint` set, a filter has `get_frame` and `instance` set.
// Produce tells them apart by `paint`.
struct HostNode {
  // Starts at one, the reference of whoever made the node.
  std::atomic<int> refs{1};
  std::string name;
  VideoInfoLayout vi;
  int filter_mode = 0;
  // A source clip: frames made on first request and kept, as a cache would.
  Host::Painter paint;
  // Guards `made`, since several threads may ask for frames of one source.
  std::mutex made_mutex;
  // Indexed by frame number, null until first asked for. Each entry owns a reference that is
  // dropped together with the node.
  std::vector<const HostFrame*> made;
  // A filter.
  const void* (HOST_CC* get_frame)(int, int, void*, void**, void*, void*, const void*) = nullptr;
  // Null for a source, and cleared once the instance has been freed.
  void(HOST_CC* free)(void*, void*, const void*) = nullptr;
  void* instance = nullptr;
  // The node owns one reference to each source listed here.
  std::vector<Dependency> dependencies;
  // The host whose create function made the node, null for sources. Freeing the instance reads the
  // API table through it, so a filter node must be freed before its host.
  Host::State* host = nullptr;
};

// Made on first use and never deleted, so frames freed late, even while the process ends, can
// still give their memory back.
varkel::test::BufferPool& Pool() {
  static auto* pool = new varkel::test::BufferPool;  // outlives every frame
  return *pool;
}

// One frame with its planes and properties. Its property map counts as a live map, so a leaked
// frame shows up in two of the counters.
struct HostFrame {
  ~HostFrame() {
    // Gives each plane back with the size it was taken with. A Gray frame uses one plane, and its
    // other two are null and skipped.
    for (int p = 0; p < 3; ++p)
      if (plane[p]) Pool().Give(bytes[p], std::move(plane[p]));
  }
  std::atomic<int> refs{1};
  size_t bytes[3] = {};
  Format format;
  // Width in samples and height in rows, for each plane.
  int width[3], height[3];
  // Bytes from one row to the next, padding included.
  ptrdiff_t stride[3];
  std::unique_ptr<uint8_t[]> plane[3];
  HostMap props;
};

namespace {

// For use by holders of a live reference; nothing here can bring back a node whose count has
// reached zero.
void AddNodeRef(HostNode* node) { ++node->refs; }
// Declared ahead because maps release nodes, while its definition needs the host's state.
void ReleaseNode(HostNode* node);
// Accepts null. The count changes even through a const pointer, since the API passes frames on as
// const. Whoever brings it to zero deletes the frame, and its memory goes back to the pool.
void ReleaseFrame(const HostFrame* frame) {
  if (frame && --const_cast<HostFrame*>(frame)->refs == 0) {
    delete frame;
    --live_frames;
  }
}

}  // namespace

// The copied values hold the same node pointers, so the copy takes a reference of its own to each;
// otherwise destroying both maps would release them twice.
HostMap::HostMap(const HostMap& other) : values(other.values), error(other.error), failed(other.failed) {
  ++live_maps;
  for (auto& [key, value] : values)
    for (HostNode* node : value.nodes) AddNodeRef(node);
}

// Releases the nodes before the values go, as the vectors would drop the bare pointers silently.
// It also lifts the failed state, so the map can be used again.
void HostMap::Clear() {
  for (auto& [key, value] : values)
    for (HostNode* node : value.nodes) ReleaseNode(node);
  values.clear();
  error.clear();
  failed = false;
}

HostMap::~HostMap() {
  Clear();
  --live_maps;
}

namespace {

// A key starts with a letter or underscore and goes on with letters, digits and underscores:
// "_FieldBased" passes, "2x" and the empty string don't. The casts are needed because the
// character functions are undefined for negative values.
bool ValidKey(const char* key) {
  if (!key || !(std::isalpha(static_cast<unsigned char>(key[0])) || key[0] == '_')) return false;
  for (const char* c = key + 1; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '_') return false;
  return true;
}

// The value to read element `index` of, or null with `*error` set; a null
// `error` makes any failure fatal, as in the core.
const Value* Element(const HostMap* map, const char* key, int index, int type, int* error) {
  // The checks run from the map down to the element: failed map, missing key, wrong type, index
  // out of range. The first that applies gives the code.
  int code = kPeSuccess;
  const Value* value = nullptr;
  if (map->failed) {
    code = kPeError;
  } else if (auto it = map->values.find(key); it == map->values.end()) {
    code = kPeUnset;
  } else if (it->second.type != type) {
    code = kPeType;
  } else if (index < 0 || index >= it->second.size()) {
    code = kPeIndex;
  } else {
    value = &it->second;
  }
  if (!error && code != kPeSuccess) Fatal(std::string("property read failed with no error pointer: ") + key);
  // Written on success too, so a caller can test the code without setting it beforehand.
  if (error) *error = code;
  return value;
}

// The value to write to, or null when the key is invalid or an append
// meets another type.
Value* Slot(HostMap* map, const char* key, int type, int append) {
  // Shared by all the setters, which add their element to what this returns. Appending 4 to {3}
  // leaves {3, 4}; without append the old value is dropped and {4} remains.
  if (!ValidKey(key)) return nullptr;
  // Creates the entry if the key is new; its type is then kPtUnset, and the branch below gives it
  // the type asked for.
  Value& value = map->values[key];
  if (value.type != type) {
    // Appending never changes the type of a value that has one. Replacing may.
    if (append && value.type != kPtUnset) return nullptr;
    // The references must go before the Value that holds the pointers is overwritten.
    for (HostNode* node : value.nodes) ReleaseNode(node);
    value = Value{};
    value.type = type;
  } else if (!append) {
    for (HostNode* node : value.nodes) ReleaseNode(node);
    value = Value{};
    value.type = type;
  }
  return &value;
}

HostMap* HOST_CC CreateMap() { return new HostMap; }
// The destructor releases the nodes still in the map.
void HOST_CC FreeMap(HostMap* map) { delete map; }
void HOST_CC ClearMap(HostMap* map) { map->Clear(); }
// Clearing has to come first, because Clear also resets the failed flag and the message set right
// after it.
void HOST_CC MapSetError(HostMap* map, const char* message) {
  map->Clear();
  map->failed = true;
  map->error = message;
}
// The text belongs to the map and stays valid until the map is cleared or freed.
const char* HOST_CC MapGetError(const HostMap* map) { return map->failed ? map->error.c_str() : nullptr; }
int HOST_CC MapNumKeys(const HostMap* map) { return int(map->values.size()); }
// Indexes follow the sorted order of the keys and shift when a key is added or deleted.
const char* HOST_CC MapGetKey(const HostMap* map, int index) {
  if (index < 0 || index >= int(map->values.size())) Fatal("mapGetKey: index out of range");
  auto it = map->values.begin();
  std::advance(it, index);
  return it->first.c_str();
}
// Returns 1 if the key was there and 0 if not. Nodes under it lose the map's reference first.
int HOST_CC MapDeleteKey(HostMap* map, const char* key) {
  auto it = map->values.find(key);
  if (it == map->values.end()) return 0;
  for (HostNode* node : it->second.nodes) ReleaseNode(node);
  map->values.erase(it);
  return 1;
}
// An absent key gives -1, which keeps it apart from a value without elements.
int HOST_CC MapNumElements(const HostMap* map, const char* key) {
  auto it = map->values.find(key);
  return it == map->values.end() ? -1 : it->second.size();
}
int HOST_CC MapGetType(const HostMap* map, const char* key) {
  auto it = map->values.find(key);
  return it == map->values.end() ? kPtUnset : it->second.type;
}
// Gives 0 on any failure, so a caller that must tell this from a stored 0 has to read the error
// code.
int64_t HOST_CC MapGetInt(const HostMap* map, const char* key, int index, int* error) {
  const Value* value = Element(map, key, index, kPtInt, error);
  return value ? value->ints[size_t(index)] : 0;
}
// Limits the value to the range of an int instead of cutting off its high bits: 1 << 40 becomes
// INT32_MAX, not 0.
int HOST_CC MapGetIntSaturated(const HostMap* map, const char* key, int index, int* error) {
  const int64_t v = MapGetInt(map, key, index, error);
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int(v);
}
// Returns 0 on success and 1 when Slot refuses the key or the type; the float and data setters do
// the same.
int HOST_CC MapSetInt(HostMap* map, const char* key, int64_t i, int append) {
  Value* value = Slot(map, key, kPtInt, append);
  if (!value) return 1;
  value->ints.push_back(i);
  return 0;
}
double HOST_CC MapGetFloat(const HostMap* map, const char* key, int index, int* error) {
  const Value* value = Element(map, key, index, kPtFloat, error);
  return value ? value->floats[size_t(index)] : 0;
}
int HOST_CC MapSetFloat(HostMap* map, const char* key, double d, int append) {
  Value* value = Slot(map, key, kPtFloat, append);
  if (!value) return 1;
  value->floats.push_back(d);
  return 0;
}
// The pointer leads into the string stored in the map and lasts only as long as that element does.
// Data may contain zero bytes, so its length comes from mapGetDataSize.
const char* HOST_CC MapGetData(const HostMap* map, const char* key, int index, int* error) {
  const Value* value = Element(map, key, index, kPtData, error);
  return value ? value->data[size_t(index)].c_str() : nullptr;
}
// Returns -1 on failure, since 0 is the size of empty data.
int HOST_CC MapGetDataSize(const HostMap* map, const char* key, int index, int* error) {
  const Value* value = Element(map, key, index, kPtData, error);
  return value ? int(value->data[size_t(index)].size()) : -1;
}
int HOST_CC MapSetData(HostMap* map, const char* key, const char* data, int size, int, int append) {
  Value* value = Slot(map, key, kPtData, append);
  if (!value) return 1;
  // A negative size means the data ends at its first zero byte. The unnamed parameter, the type
  // hint, is not kept.
  value->data.emplace_back(data, size < 0 ? std::strlen(data) : size_t(size));
  return 0;
}
// The caller gets a reference of its own and has to free it, even while the map still holds the
// node.
HostNode* HOST_CC MapGetNode(const HostMap* map, const char* key, int index, int* error) {
  const Value* value = Element(map, key, index, kPtVideoNode, error);
  if (!value) return nullptr;
  AddNodeRef(value->nodes[size_t(index)]);
  return value->nodes[size_t(index)];
}
// Takes over the caller's reference in any case: it goes into the map, or is released when the key
// or type is refused.
int HOST_CC MapConsumeNode(HostMap* map, const char* key, HostNode* node, int append) {
  Value* value = Slot(map, key, kPtVideoNode, append);
  if (!value) {
    ReleaseNode(node);
    return 1;
  }
  value->nodes.push_back(node);
  return 0;
}
// Adds a reference for MapConsumeNode to take over, so the caller's own is untouched whether the
// call succeeds or fails.
int HOST_CC MapSetNode(HostMap* map, const char* key, HostNode* node, int append) {
  AddNodeRef(node);
  return MapConsumeNode(map, key, node, append);
}

// ---------------------------------------------------------------------------
// Frames.

int AlignUp(int x, int alignment) { return (x + alignment - 1) / alignment * alignment; }

// Accepts Gray, RGB and YUV, integer samples of 8 to 32 bits and floats of 16 or 32 bits.
// Subsampling is limited to shifts of 0 to 4 and to YUV.
bool ValidFormat(const Format& f) {
  if (f.color_family < kGray || f.color_family > kYuv || f.sample_type < 0 || f.sample_type > 1) return false;
  if (f.bits_per_sample < 8 || f.bits_per_sample > 32) return false;
  if (f.sample_type == 1 && f.bits_per_sample != 16 && f.bits_per_sample != 32) return false;
  if (f.sub_sampling_w < 0 || f.sub_sampling_w > 4 || f.sub_sampling_h < 0 || f.sub_sampling_h > 4) return false;
  if (f.color_family != kYuv && (f.sub_sampling_w || f.sub_sampling_h)) return false;
  return true;
}

// Bytes per sample and the number of planes are left out of the comparison.
bool SameFormat(const Format& a, const Format& b) {
  return a.color_family == b.color_family && a.sample_type == b.sample_type &&
         a.bits_per_sample == b.bits_per_sample && a.sub_sampling_w == b.sub_sampling_w &&
         a.sub_sampling_h == b.sub_sampling_h;
}

// Contents of a new frame are undefined: this host fills them with a byte
// no filter output is likely to match everywhere.
// Off: new frames are poisoned and sources' strides padded, for tests. On:
// every frame laid out as the core does on a processor with AVX-512 (and
// as our runtime does), rows 64-aligned without padding, contents left as
// they are, for benchmarks.
std::atomic<bool> core_layout{false};

// Alignment and padding are in bytes. The new frame has one reference, which goes to the caller.
HostFrame* MakeFrame(const Format& format, int width, int height, int alignment, int padding) {
  if (width <= 0 || height <= 0) Fatal("newVideoFrame: a size not above zero");
  HostFrame* frame = new HostFrame;
  ++live_frames;
  frame->format = format;
  for (int p = 0; p < format.num_planes; ++p) {
    // RGB has three planes as well, but all of them are full size; only YUV planes 1 and 2 are
    // subsampled.
    const bool chroma = p > 0 && format.color_family == kYuv;
    frame->width[p] = chroma ? width >> format.sub_sampling_w : width;
    frame->height[p] = chroma ? height >> format.sub_sampling_h : height;
    // A row of 36 bytes takes 64 with alignment 32 and no padding, but 128 with alignment 64 and
    // 64 more: the two strides of filter and source frames.
    frame->stride[p] = AlignUp(frame->width[p] * format.bytes_per_sample, alignment) + padding;
    const size_t bytes = size_t(frame->stride[p]) * size_t(frame->height[p]);
    frame->bytes[p] = bytes;
    frame->plane[p] = Pool().Take(bytes);
    // Covers the padding as well as the visible samples.
    if (!core_layout) std::memset(frame->plane[p].get(), 0xA5, bytes);
  }
  return frame;
}

// Makes a writable frame for a filter; with `prop_src` it starts with a copy of that frame's
// properties.
HostFrame* HOST_CC NewVideoFrame(const Format* format, int width, int height, const HostFrame* prop_src, void*) {
  HostFrame* frame = MakeFrame(*format, width, height, core_layout ? 64 : 32, 0);
  if (prop_src) {
    // Plain assignment copies the node pointers without counting them, so the loop after it must
    // add the references the new frame will release.
    frame->props.values = prop_src->props.values;
    for (auto& [key, value] : frame->props.values)
      for (HostNode* node : value.nodes) AddNodeRef(node);
  }
  return frame;
}
void HOST_CC FreeFrameSlot(const HostFrame* frame) { ReleaseFrame(frame); }
const HostFrame* HOST_CC AddFrameRef(const HostFrame* frame) {
  ++const_cast<HostFrame*>(frame)->refs;
  return frame;
}
const HostMap* HOST_CC GetFramePropertiesRO(const HostFrame* frame) { return &frame->props; }
// Properties may be changed only while the caller holds the sole reference; anyone sharing the
// frame would see the change.
HostMap* HOST_CC GetFramePropertiesRW(HostFrame* frame) {
  if (frame->refs != 1) Fatal("getFramePropertiesRW on a shared frame");
  return &frame->props;
}
// Guards the plane accessors below, which answer 0 or null for a plane the format doesn't have.
bool ValidPlane(const HostFrame* frame, int plane) { return plane >= 0 && plane < frame->format.num_planes; }
ptrdiff_t HOST_CC GetStride(const HostFrame* frame, int plane) {
  return ValidPlane(frame, plane) ? frame->stride[plane] : 0;
}
const uint8_t* HOST_CC GetReadPtr(const HostFrame* frame, int plane) {
  return ValidPlane(frame, plane) ? frame->plane[plane].get() : nullptr;
}
// The same rule as for writable properties: a frame with a second holder may not be painted over.
uint8_t* HOST_CC GetWritePtr(HostFrame* frame, int plane) {
  if (frame->refs != 1) Fatal("getWritePtr on a shared frame");
  return ValidPlane(frame, plane) ? frame->plane[plane].get() : nullptr;
}
const Format* HOST_CC GetVideoFrameFormat(const HostFrame* frame) { return &frame->format; }
// 1 is the API's value for video; this host has no audio.
int HOST_CC GetFrameType(const HostFrame*) { return 1; }
int HOST_CC GetFrameWidth(const HostFrame* frame, int plane) {
  return ValidPlane(frame, plane) ? frame->width[plane] : 0;
}
int HOST_CC GetFrameHeight(const HostFrame* frame, int plane) {
  return ValidPlane(frame, plane) ? frame->height[plane] : 0;
}
// getVideoFormatName as the core names its formats: YUV420P8, YUV444PS,
// Gray16, GrayH, RGB24 (three samples' bits), RGBS.
int HOST_CC GetVideoFormatName(const Format* f, char* buffer) {
  std::string name;
  const bool is_float = f->sample_type == 1;
  // Float depths become a letter, H for 16 bits and S otherwise; integer depths stay a number.
  const std::string depth = is_float ? (f->bits_per_sample == 16 ? "H" : "S") : std::to_string(f->bits_per_sample);
  switch (f->color_family) {
    case kGray: name = "Gray" + depth; break;
    // RGB is named by the bits of all three samples, so 8 bits give RGB24; a float format keeps
    // its letter, as in RGBS.
    case kRgb: name = "RGB" + (is_float ? depth : std::to_string(3 * f->bits_per_sample)); break;
    case kYuv: {
      static const std::map<std::pair<int, int>, std::string> kSubsampling = {
          {{1, 1}, "420"}, {{1, 0}, "422"}, {{0, 0}, "444"}, {{2, 2}, "410"}, {{2, 0}, "411"}, {{0, 1}, "440"}};
      // Shifts without a usual name are spelled out instead: 3 and 0 at 8 bits give
      // "YUVssw3ssh0P8".
      auto it = kSubsampling.find({f->sub_sampling_w, f->sub_sampling_h});
      name = "YUV" +
             (it != kSubsampling.end() ? it->second
                                       : "ssw" + std::to_string(f->sub_sampling_w) + "ssh" +
                                             std::to_string(f->sub_sampling_h)) +
             "P" + depth;
      break;
    }
    default: return 0;
  }
  // The API promises a buffer of 32 characters; a longer name would be cut to fit.
  std::snprintf(buffer, 32, "%s", name.c_str());
  return 1;
}

// Packs the five values into one number, or returns 0 for a format that can't exist. For 4:2:0 of
// 8 bits the low 24 bits are 0x080101.
uint32_t HOST_CC QueryVideoFormatID(int cf, int st, int bits, int ssw, int ssh, void*) {
  Format f = FormatOf(cf, bits, ssw, ssh);
  // FormatOf describes integer samples, so the type asked for is set before the check.
  f.sample_type = st;
  if (!ValidFormat(f)) return 0;
  return uint32_t(cf) << 28 | uint32_t(st) << 24 | uint32_t(bits) << 16 | uint32_t(ssw) << 8 | uint32_t(ssh);
}

// ---------------------------------------------------------------------------
// Nodes and the frame context of one output frame.

struct FrameContext {
  // Everything that one output frame needs between the calls of its filter. It lives on the stack
  // of ProduceFilterFrame and is used by one thread.
  HostNode* node;
  int n;  // the output frame in hand
  // Requests made since the last round, not yet produced.
  std::vector<std::pair<HostNode*, int>> pending;
  // Frames that have arrived, each with a reference held until the output frame is finished.
  std::vector<std::tuple<HostNode*, int, const HostFrame*>> ready;
  std::string error;
  bool failed = false;
};

// A number past the end means the last frame: 5 becomes 3 in a clip of four. Requesting and
// fetching both go through here, so the two agree on the number.
int ClampRequest(HostNode* node, int n) {
  if (n < 0) Fatal("negative frame request by " + node->name);
  return n >= node->vi.num_frames ? node->vi.num_frames - 1 : n;
}

constexpr int kRpStrictSpatial = 2;

// A dependency declared rpStrictSpatial promises that output n asks for
// input n alone and never past its end: the core switches the input's
// cache off on that promise, so this host holds a filter to it.
void CheckRequestPattern(const FrameContext& ctx, const HostNode* source, int n) {
  // `n` is the number as the filter asked for it. Only dependencies on this source with the strict
  // pattern are held to the rule.
  for (const Dependency& dependency : ctx.node->dependencies) {
    if (dependency.source != source || dependency.request_pattern != kRpStrictSpatial) continue;
    if (n != ctx.n || n >= source->vi.num_frames)
      Fatal(ctx.node->name + " declared rpStrictSpatial but asked for frame " + std::to_string(n) + " for output " +
            std::to_string(ctx.n));
  }
}

void HOST_CC RequestFrameFilter(int n, HostNode* node, FrameContext* ctx) {
  // Checked before the number is clamped, as clamping would hide a request past the end.
  CheckRequestPattern(*ctx, node, n);
  ctx->pending.emplace_back(node, ClampRequest(node, n));
}

// Does nothing: the frames are released together when the output is done.
void HOST_CC ReleaseFrameEarly(HostNode*, int, FrameContext*) {}

void HOST_CC SetFilterError(const char* message, FrameContext* ctx) {
  if (ctx->failed) return;  // the first message wins
  ctx->failed = true;
  ctx->error = message;
}

HostNode* HOST_CC AddNodeRefSlot(HostNode* node) {
  AddNodeRef(node);
  return node;
}
int HOST_CC GetNodeType(HostNode*) { return 1; }
const VideoInfoLayout* HOST_CC GetVideoInfo(HostNode* node) { return &node->vi; }
// Version 4.2, the major number in the high 16 bits.
int HOST_CC GetAPIVersion() { return 0x40002; }
// A fatal message ends the process; others are only printed.
void HOST_CC LogMessage(int type, const char* message, void*) {
  if (type == kMtFatal) Fatal(message);
  std::fprintf(stderr, "vs host: log %d: %s\n", type, message);
}

// The checks createVideoFilter makes of a description.
bool ValidVideoInfo(const VideoInfoLayout& vi) {
  // A format of zeros stands for a clip whose format varies, and is allowed.
  const bool variable_format = vi.format.color_family == 0 && vi.format.sample_type == 0 &&
                               vi.format.bits_per_sample == 0 && vi.format.sub_sampling_w == 0 &&
                               vi.format.sub_sampling_h == 0;
  if (!variable_format && !ValidFormat(vi.format)) return false;
  if (vi.fps_num < 0 || vi.fps_den < 0 || vi.width < 0 || vi.height < 0 || vi.num_frames < 1) return false;
  // Either both dimensions are zero, meaning a variable size, or neither is.
  if ((vi.width == 0) != (vi.height == 0)) return false;
  if (vi.fps_den != 0) {
    // Euclid's algorithm leaves the greatest common divisor in `a`. For 50/2 that is 2, so the
    // rate is refused; 25/1 gives 1 and passes. A numerator of zero passes with any denominator.
    int64_t a = vi.fps_num, b = vi.fps_den;
    while (b) a %= b, std::swap(a, b);
    if (a != 1 && vi.fps_num != 0) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The host.

struct Host::State {
  // The create functions and callbacks point into this library, so it must stay open while they
  // can still be called.
  platform::LoadedModule module;
  PluginRecord record;
  bool in_entry_point = false;
  // Parallel to record.functions and function_data: one index finds a function in all three.
  std::vector<void (HOST_CC*)(const HostMap*, HostMap*, void*, void*, const void*)> create;
  std::vector<void*> function_data;
  // The API table the plugin keeps a pointer to; it has to stay in place as long as the plugin may
  // use it.
  void* table[kApi40Slots] = {};
  // The small table for the entry point: API version, configPlugin and registerFunction.
  void* plugin_table[3] = {};
  std::mutex rendezvous_mutex;
  std::condition_variable rendezvous_arrived;
  int rendezvous_size = 0, rendezvous_waiting = 0;
  // Rises by one whenever a full group is let go.
  long rendezvous_round = 0;

  const void* api() const { return table; }
};

namespace {

// A single host may run the entry point at a time, as in the core.
Host::State* loading = nullptr;

// The host whose create function runs on this thread: the nodes made
// meanwhile are its own, and their free callbacks get its table.
thread_local Host::State* current = nullptr;

// One function is made for each slot number, so the message can name the slot. Fatal doesn't
// return, so the real signature of the slot doesn't matter.
template <int N>
void HOST_CC Unserved() {
  Fatal("the plugin called VSAPI slot " + std::to_string(N) + ", which this host does not serve");
}

// Writes one such function into each slot; it has to run before the served slots are set.
template <int... N>
void FillUnserved(void** table, std::integer_sequence<int, N...>) {
  ((table[N] = reinterpret_cast<void*>(&Unserved<N>)), ...);
}

// A barrier that can be used again and again. With a size of 4, three threads wait, and the fourth
// sets the count back to 0, raises the round and wakes them. Waiting for the round to change, not
// for the count, keeps an early arrival of the next group from holding back the last one.
void Rendezvous(Host::State& s) {
  std::unique_lock lock(s.rendezvous_mutex);
  if (s.rendezvous_size <= 1) return;
  const long round = s.rendezvous_round;
  if (++s.rendezvous_waiting == s.rendezvous_size) {
    s.rendezvous_waiting = 0;
    ++s.rendezvous_round;
    s.rendezvous_arrived.notify_all();
    return;
  }
  s.rendezvous_arrived.wait(lock, [&] { return s.rendezvous_round != round; });
}

// Returns a frame requested earlier, with a new reference that the filter must free, or null if it
// was never requested.
const HostFrame* HOST_CC GetFrameFilter(int n, HostNode* node, FrameContext* ctx) {
  n = ClampRequest(node, n);
  if (ctx->node->host) Rendezvous(*ctx->node->host);
  for (auto& [source, k, frame] : ctx->ready)
    if (source == node && k == n) return AddFrameRef(frame);
  return nullptr;
}

// Runs the plugin's own cleanup for one filter; the core argument is null, as in the frame
// callback.
void FreeInstance(HostNode* node) {
  node->free(node->instance, nullptr, node->host->api());
  node->free = nullptr;
  --live_instances;
}

// Hands the node's first reference to the result map, under the key where Invoke looks for it.
void ConsumeNode(HostMap* out, HostNode* node) { MapConsumeNode(out, "clip", node, 1); }

// Called by the plugin from its create function. A bad description leaves an error in `out` and
// makes no node; the free callback is not run in that case.
void HOST_CC CreateVideoFilter(HostMap* out, const char* name, const VideoInfoLayout* vi, void* get_frame, void* free,
                               int filter_mode, const Dependency* dependencies, int num_deps, void* instance,
                               void*) {
  if (!ValidVideoInfo(*vi)) {
    MapSetError(out, (std::string("The VSVideoInfo structure passed by ") + name + " is invalid.").c_str());
    return;
  }
  HostNode* node = new HostNode;
  ++live_nodes;
  ++live_instances;
  node->name = name;
  node->vi = *vi;
  node->filter_mode = filter_mode;
  node->get_frame = reinterpret_cast<decltype(node->get_frame)>(get_frame);
  node->free = reinterpret_cast<decltype(node->free)>(free);
  node->instance = instance;
  // Set by Invoke on this same thread, so a node is tied to the host that is creating it.
  node->host = current;
  for (int i = 0; i < num_deps; ++i) {
    // The node takes references of its own, separate from those the plugin got from mapGetNode.
    AddNodeRef(dependencies[i].source);
    node->dependencies.push_back(dependencies[i]);
  }
  ConsumeNode(out, node);
}

// The last reference frees a filter's instance, then its sources'.
void ReleaseNode(HostNode* node) {
  // Accepts null; everything after this line runs once, for the last reference.
  if (!node || --node->refs != 0) return;
  if (node->free) FreeInstance(node);
  // May free a whole chain, since each source in turn releases its own.
  for (Dependency& dependency : node->dependencies) ReleaseNode(dependency.source);
  for (const HostFrame* frame : node->made) ReleaseFrame(frame);
  delete node;
  --live_nodes;
}

void HOST_CC FreeNodeSlot(HostNode* node) { ReleaseNode(node); }

// Argument strings, by the published grammar.
struct DeclaredArgument {
  std::string name, type;
  bool array = false, optional = false, empty = false;
};

// Stricter than a map key: an argument name may not begin with an underscore.
bool ValidName(const std::string& name) { return std::regex_match(name, std::regex("[A-Za-z][A-Za-z0-9_]*")); }

// Splits "clip:vnode;cpu:data:opt;" into two entries and each entry at its colons: name, type,
// then flags. Returns false at the first entry that breaks the grammar; those before it remain in
// `declared`.
bool ParseArguments(const std::string& text, std::vector<DeclaredArgument>& declared, bool& any) {
  static const char* const kTypes[] = {"int", "float", "data", "func", "vnode", "anode", "vframe", "aframe"};
  std::stringstream entries(text);
  std::string entry;
  any = false;
  while (std::getline(entries, entry, ';')) {
    // Semicolons with nothing between them are passed over.
    if (entry.empty()) continue;
    if (any) return false;  // `any` comes last
    if (entry == "any") {
      any = true;
      continue;
    }
    std::stringstream fields(entry);
    std::string field;
    std::vector<std::string> parts;
    while (std::getline(fields, field, ':')) parts.push_back(field);
    if (parts.size() < 2 || !ValidName(parts[0])) return false;
    DeclaredArgument argument{parts[0], parts[1]};
    // "int[]" becomes the type "int" with `array` set, so the list of known types needs no array
    // forms.
    if (argument.type.size() > 2 && argument.type.ends_with("[]")) {
      argument.array = true;
      argument.type.resize(argument.type.size() - 2);
    }
    bool known = false;
    for (const char* type : kTypes) known = known || argument.type == type;
    if (!known) return false;
    // Each flag may appear once, and "empty" only for an array; anything else refuses the string.
    for (size_t i = 2; i < parts.size(); ++i) {
      if (parts[i] == "opt" && !argument.optional) argument.optional = true;
      else if (parts[i] == "empty" && !argument.empty && argument.array) argument.empty = true;
      else return false;
    }
    declared.push_back(argument);
  }
  return true;
}

int HOST_CC ConfigPlugin(const char* identifier, const char* plugin_namespace, const char* name, int version,
                         int api_version, int flags, void*) {
  // Set by Host::Load for the time the entry point runs, so the record belongs to the plugin being
  // loaded.
  Host::State& s = *loading;
  if (++s.record.config_calls > 1) Fatal("configPlugin called twice");
  s.record.identifier = identifier;
  s.record.plugin_namespace = plugin_namespace;
  s.record.name = name;
  s.record.version = version;
  s.record.api_version = api_version;
  s.record.flags = flags;
  return 1;
}

int HOST_CC RegisterFunction(const char* name, const char* args, const char* return_type, void* create,
                             void* function_data, void*) {
  Host::State& s = *loading;
  std::vector<DeclaredArgument> declared, returned;
  bool any;
  // The plugin must still be in its entry point and have called configPlugin, and both strings
  // must parse. A failed condition stops the ones after it.
  bool ok = s.in_entry_point && s.record.config_calls == 1 && ValidName(name) && ParseArguments(args, declared, any) &&
            ParseArguments(return_type, returned, any);
  // A second function of the same name is refused.
  for (const Registration& known : s.record.functions) ok = ok && known.name != name;
  if (!ok) {
    std::fprintf(stderr, "vs host: API MISUSE! registerFunction(%s, %s) refused\n", name, args);
    return 0;
  }
  // The three lists grow together, which keeps their indexes in step.
  s.record.functions.push_back(Registration{name, args, return_type});
  s.create.push_back(reinterpret_cast<void(HOST_CC*)(const HostMap*, HostMap*, void*, void*, const void*)>(create));
  s.function_data.push_back(function_data);
  return 1;
}

int HOST_CC PluginApiVersion() { return 0x40002; }

// The frame procedure of the core for one output frame of a filter node.
const HostFrame* Produce(Host::State& s, HostNode* node, int n, std::string& error);

// Calls the filter once to collect its requests, produces them, and calls again with the frames
// ready. This goes on until it returns a frame or an error, so a filter may ask for more in a
// later round. The caller gets the reference of the returned frame.
const HostFrame* ProduceFilterFrame(Host::State& s, HostNode* node, int n, std::string& error) {
  FrameContext ctx;
  ctx.node = node;
  ctx.n = n;
  // Storage the filter may use between the calls for this frame; zeroed for the first one.
  void* frame_data[4] = {};
  auto call = [&](int reason) {
    return static_cast<const HostFrame*>(node->get_frame(n, reason, node->instance, frame_data, &ctx, nullptr, s.api()));
  };
  // Needed on each way out, or the frames fetched for this output would stay alive.
  auto release_ready = [&] {
    for (auto& [source, k, frame] : ctx.ready) ReleaseFrame(frame);
    ctx.ready.clear();
  };
  const HostFrame* out = call(kArInitial);
  for (;;) {
    if (out && ctx.failed) Fatal("A frame was returned by " + node->name + " but an error was also set");
    if (ctx.failed) {
      release_ready();
      error = ctx.error;
      return nullptr;
    }
    if (out) {
      if (!ctx.pending.empty())
        Fatal("A frame was returned at the end of processing by " + node->name + " but there are still outstanding requests");
      if (out->width[0] != node->vi.width || out->height[0] != node->vi.height)
        Fatal("Filter " + node->name + " returned a frame of another size than it declared");
      if (!SameFormat(out->format, node->vi.format))
        Fatal("Filter " + node->name + " returned a frame that's not of the declared format");
      release_ready();
      return out;
    }
    // Without a frame, an error or a new request the loop could never end, so this is fatal.
    if (ctx.pending.empty()) Fatal("No frame returned at the end of processing by " + node->name);
    // Taken out of the context first, because the filter may add new requests when it is called
    // again.
    const auto pending = std::move(ctx.pending);
    ctx.pending.clear();
    for (auto [source, k] : pending) {
      std::string upstream_error;
      // Recursion up the graph: a source paints its frame, a filter runs this same procedure.
      const HostFrame* frame = Produce(s, source, k, upstream_error);
      if (!frame) {
        // Set before the filter is told, and the first message wins, so the upstream text goes on
        // even if the filter reports an error of its own.
        SetFilterError(upstream_error.c_str(), &ctx);
        // Gives the filter the chance to free what it kept for this frame; its return value is
        // ignored.
        call(kArError);
        release_ready();
        error = ctx.error;
        return nullptr;
      }
      ctx.ready.emplace_back(source, k, frame);
    }
    out = call(kArAllFramesReady);
  }
}

// Appends element by element, so a property without values creates no key at all. If several kinds
// are filled, the first sets the type and the later ones are refused.
void SetProperty(HostMap& map, const std::string& key, const Property& value) {
  for (int64_t i : value.ints) MapSetInt(&map, key.c_str(), i, 1);
  for (double d : value.floats) MapSetFloat(&map, key.c_str(), d, 1);
  for (const std::string& data : value.data) MapSetData(&map, key.c_str(), data.data(), int(data.size()), 1, 1);
}

const HostFrame* PaintSourceFrame(HostNode* node, int n) {
  // Strides of source frames: 64-byte aligned and one alignment more, unlike
  // the frames filters make.
  HostFrame* frame = MakeFrame(node->vi.format, node->vi.width, node->vi.height, 64, core_layout ? 0 : 64);
  std::vector<PlaneBytes> planes(size_t(frame->format.num_planes));
  // The seed depends on the frame number alone, 17 for frame 0 and 7936 for frame 1, so a source
  // of the same shape repeats its bytes in any run.
  std::mt19937 random(uint32_t(n * 7919 + 17));
  for (int p = 0; p < frame->format.num_planes; ++p) {
    // Width is counted in bytes here, not samples, and the rows lie without padding.
    planes[p].width = frame->width[p] * frame->format.bytes_per_sample;
    planes[p].height = frame->height[p];
    planes[p].bytes.resize(size_t(planes[p].width) * size_t(planes[p].height));
    for (uint8_t& byte : planes[p].bytes) byte = uint8_t(random());
  }
  Properties props;
  // The callback may change the random bytes, replace the planes or just add properties.
  node->paint(n, planes, props);
  // Copied row by row, since the frame's stride is wider than a painted row may be. The sizes come
  // from the painted planes, so they must fit the frame.
  for (int p = 0; p < frame->format.num_planes; ++p)
    for (int y = 0; y < planes[p].height; ++y)
      std::memcpy(frame->plane[p].get() + ptrdiff_t(y) * frame->stride[p],
                  planes[p].bytes.data() + size_t(y) * size_t(planes[p].width), size_t(planes[p].width));
  for (auto& [key, value] : props) SetProperty(frame->props, key, value);
  return frame;
}

// The lock is held while painting, so two threads asking for one frame get the same one. The
// source keeps its reference and the caller gets another.
const HostFrame* ProduceSourceFrame(HostNode* node, int n) {
  std::lock_guard lock(node->made_mutex);
  if (node->made.empty()) node->made.resize(size_t(node->vi.num_frames));
  if (!node->made[size_t(n)]) node->made[size_t(n)] = PaintSourceFrame(node, n);
  return AddFrameRef(node->made[size_t(n)]);
}

// The one place where sources and filters part; `error` is written only on the filter's side.
const HostFrame* Produce(Host::State& s, HostNode* node, int n, std::string& error) {
  if (node->paint) return ProduceSourceFrame(node, n);
  return ProduceFilterFrame(s, node, n, error);
}

}  // namespace

// Returns null with `error` set if the library won't open, has no entry point or never configures
// itself.
std::unique_ptr<Host> Host::Load(const std::string& path, std::string& error) {
  std::unique_ptr<Host> host(new Host);
  host->state_ = std::make_unique<State>();
  State& s = *host->state_;
  s.module = platform::LoadedModule::Open(path, error);
  if (!s.module) return nullptr;
  using Entry = void(HOST_CC*)(void* plugin, const void* vspapi);
  void* entry = s.module.Symbol("VapourSynthPluginInit2");
  // The decorated name of a 32-bit stdcall function, with 8 bytes for its two pointers.
  if (!entry) entry = s.module.Symbol("_VapourSynthPluginInit2@8");
  if (!entry) {
    error = "No entry point found in " + path;
    return nullptr;
  }

  FillUnserved(s.table, std::make_integer_sequence<int, kApi40Slots>{});
  // Overwrites a slot filled just above. The cast drops the signature, so each function must match
  // what the API declares for its slot.
  auto serve = [&](int slot, auto function) { s.table[slot] = reinterpret_cast<void*>(function); };
  serve(kCreateVideoFilter, &CreateVideoFilter);
  serve(kFreeNode, &FreeNodeSlot);
  serve(kAddNodeRef, &AddNodeRefSlot);
  serve(kGetNodeType, &GetNodeType);
  serve(kGetVideoInfo, &GetVideoInfo);
  serve(kNewVideoFrame, &NewVideoFrame);
  serve(kFreeFrame, &FreeFrameSlot);
  serve(kAddFrameRef, &AddFrameRef);
  serve(kGetFramePropertiesRO, &GetFramePropertiesRO);
  serve(kGetFramePropertiesRW, &GetFramePropertiesRW);
  serve(kGetStride, &GetStride);
  serve(kGetReadPtr, &GetReadPtr);
  serve(kGetWritePtr, &GetWritePtr);
  serve(kGetVideoFrameFormat, &GetVideoFrameFormat);
  serve(kGetFrameType, &GetFrameType);
  serve(kGetFrameWidth, &GetFrameWidth);
  serve(kGetFrameHeight, &GetFrameHeight);
  serve(kQueryVideoFormatID, &QueryVideoFormatID);
  serve(kGetVideoFormatName, &GetVideoFormatName);
  serve(kGetFrameFilter, &GetFrameFilter);
  serve(kRequestFrameFilter, &RequestFrameFilter);
  serve(kReleaseFrameEarly, &ReleaseFrameEarly);
  serve(kSetFilterError, &SetFilterError);
  serve(kCreateMap, &CreateMap);
  serve(kFreeMap, &FreeMap);
  serve(kClearMap, &ClearMap);
  serve(kMapSetError, &MapSetError);
  serve(kMapGetError, &MapGetError);
  serve(kMapNumKeys, &MapNumKeys);
  serve(kMapGetKey, &MapGetKey);
  serve(kMapDeleteKey, &MapDeleteKey);
  serve(kMapNumElements, &MapNumElements);
  serve(kMapGetType, &MapGetType);
  serve(kMapGetInt, &MapGetInt);
  serve(kMapGetIntSaturated, &MapGetIntSaturated);
  serve(kMapSetInt, &MapSetInt);
  serve(kMapGetFloat, &MapGetFloat);
  serve(kMapSetFloat, &MapSetFloat);
  serve(kMapGetData, &MapGetData);
  serve(kMapGetDataSize, &MapGetDataSize);
  serve(kMapSetData, &MapSetData);
  serve(kMapGetNode, &MapGetNode);
  serve(kMapSetNode, &MapSetNode);
  serve(kMapConsumeNode, &MapConsumeNode);
  serve(kGetAPIVersion, &GetAPIVersion);
  serve(kLogMessage, &LogMessage);
  // The plugin finds these three by position, so their order is fixed.
  s.plugin_table[0] = reinterpret_cast<void*>(&PluginApiVersion);
  s.plugin_table[1] = reinterpret_cast<void*>(&ConfigPlugin);
  s.plugin_table[2] = reinterpret_cast<void*>(&RegisterFunction);

  // Shared by all hosts, because `loading` is one global pointer; without the lock, two loads at
  // once would mix their records.
  static std::mutex entry_mutex;
  std::lock_guard lock(entry_mutex);
  loading = &s;
  s.in_entry_point = true;
  // The state itself serves as the plugin handle, which the callbacks here take but don't use.
  reinterpret_cast<Entry>(entry)(&s, s.plugin_table);
  s.in_entry_point = false;
  loading = nullptr;
  // A second call has already ended the process, so this catches a plugin that made none.
  if (s.record.config_calls != 1) {
    error = "the plugin's entry point did not call configPlugin once";
    return nullptr;
  }
  return host;
}

// Defined here, where State is a complete type, as its unique_ptr needs to delete it.
Host::~Host() = default;

const PluginRecord& Host::plugin() const { return state_->record; }

// The caller owns the new node. The description is not checked, so tests can offer clips that
// createVideoFilter would refuse, and no instance is counted.
HostNode* Host::NewSource(const ClipInfo& info, Painter paint) {
  HostNode* node = new HostNode;
  ++live_nodes;
  node->name = "Source";
  node->vi = VideoInfoLayout{info.format, info.fps_num, info.fps_den, info.width, info.height, info.num_frames};
  node->paint = std::move(paint);
  return node;
}

// `error` must be empty on entry, as any text in it counts as a failed check. On success the
// caller owns the returned node.
HostNode* Host::Invoke(const std::string& function, HostNode* clip, const std::vector<Argument>& args,
                       std::string& error) {
  State& s = *state_;
  size_t index = 0;
  while (index < s.record.functions.size() && s.record.functions[index].name != function) ++index;
  if (index == s.record.functions.size()) {
    error = "Function '" + function + "' not found in " + s.record.identifier;
    return nullptr;
  }
  std::vector<DeclaredArgument> declared;
  bool any;
  // The string passed this same parser when it was registered, so the result needs no test.
  ParseArguments(s.record.functions[index].args, declared, any);

  HostMap in, out;
  // Adds a reference for the map, which the map's destructor drops; the caller's clip is left as
  // it was.
  MapSetNode(&in, "clip", clip, 0);
  for (const Argument& argument : args) SetProperty(in, argument.key, argument.value);
  for (auto& [key, value] : in.values) {
    bool known = false;
    for (const DeclaredArgument& d : declared) {
      if (d.name != key) continue;
      known = true;
      // Only these four types can match; an argument declared with another is refused.
      const bool right_type = (d.type == "int" && value.type == kPtInt) || (d.type == "float" && value.type == kPtFloat) ||
                              (d.type == "data" && value.type == kPtData) || (d.type == "vnode" && value.type == kPtVideoNode);
      if (!right_type) error = function + ": argument " + key + " is not of the correct type";
      else if (!d.array && value.size() > 1)
        error = function + ": argument " + key + " is not of array type but more than one value was supplied";
    }
    if (!known && !any) error = function + ": no argument(s) named " + key;
    if (!error.empty()) return nullptr;
  }
  // Required arguments are checked after the given ones, so an unknown or mistyped argument is
  // reported first.
  for (const DeclaredArgument& d : declared)
    if (!d.optional && !in.values.count(d.name)) {
      error = function + ": argument " + d.name + " is required";
      return nullptr;
    }

  // Nodes created during the call take their host from here; it is cleared right afterwards.
  current = &s;
  s.create[index](&in, &out, s.function_data[index], nullptr, s.api());
  current = nullptr;
  if (const char* message = MapGetError(&out)) {
    error = message;
    return nullptr;
  }
  int err;
  // The new reference is taken before the two maps are destroyed, so the node outlives them. With
  // `err` given, a create function that returned neither clip nor error yields null instead of
  // ending the process.
  return MapGetNode(&out, "clip", 0, &err);
}

ClipInfo Host::InfoOf(HostNode* node) const {
  const VideoInfoLayout& vi = node->vi;
  return ClipInfo{vi.format, vi.fps_num, vi.fps_den, vi.width, vi.height, vi.num_frames};
}

int Host::FilterModeOf(HostNode* node) const { return node->filter_mode; }
// Looks at the first dependency only; a node without any, such as a source, gives -1.
int Host::RequestPatternOf(HostNode* node) const {
  return node->dependencies.empty() ? -1 : node->dependencies[0].request_pattern;
}

// A number out of range is an error here, while a filter's own request past the end is clamped.
// The caller must free the frame.
HostFrame* Host::GetFrame(HostNode* node, int n, std::string& error) {
  if (n < 0 || n >= node->vi.num_frames) {
    error = "frame " + std::to_string(n) + " out of range";
    return nullptr;
  }
  return const_cast<HostFrame*>(Produce(*state_, node, n, error));
}

// Copies the visible bytes without the padding: a row of 100 bytes with a stride of 192 adds 100
// to the result. Frames of different strides can thus be compared directly.
std::vector<PlaneBytes> Host::Planes(HostFrame* frame) const {
  std::vector<PlaneBytes> planes(size_t(frame->format.num_planes));
  for (int p = 0; p < frame->format.num_planes; ++p) {
    PlaneBytes& plane = planes[p];
    plane.width = frame->width[p] * frame->format.bytes_per_sample;
    plane.height = frame->height[p];
    for (int y = 0; y < plane.height; ++y) {
      const uint8_t* row = frame->plane[p].get() + ptrdiff_t(y) * frame->stride[p];
      plane.bytes.insert(plane.bytes.end(), row, row + plane.width);
    }
  }
  return planes;
}

// The properties come out sorted by key; node values are not carried over.
Properties Host::PropertiesOf(HostFrame* frame) const {
  Properties props;
  for (auto& [key, value] : frame->props.values) props.emplace_back(key, Property{value.ints, value.floats, value.data});
  return props;
}

// Threads that already wait are not woken by a new size, so change it only while no frame is being
// produced.
void Host::RendezvousInGetFrameFilter(int threads) {
  std::lock_guard lock(state_->rendezvous_mutex);
  state_->rendezvous_size = threads;
}

// Applies to all hosts of the process, and to frames made after the call.
void Host::UseCoreLayout(bool on) { core_layout = on; }

void Host::FreeFrame(HostFrame* frame) { ReleaseFrame(frame); }
void Host::FreeNode(HostNode* node) { ReleaseNode(node); }

}  // namespace varkel::vstest
