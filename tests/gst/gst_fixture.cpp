/*
 * Runs varkelfilter inside a GStreamer harness for the tests. A global environment starts
 * GStreamer and registers the element before the first test; a Harness then owns the bus and the
 * running element. Test frames become buffers in one of three memory layouts, go in through Push,
 * come out through PullAll, and are read back as frames or single rows. Both directions use
 * gst_video_frame_map, so the pixel code sees only component pointers and strides. Anything that
 * shapes negotiation, such as a peer's pool or meta, has to be in place before SetInputCaps.
 */
#include "tests/gst/gst_fixture.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "gst/varkel_filter.h"

namespace varkel::test {

namespace {

gboolean RegisterElement(GstPlugin* plugin) { return gst_varkel_filter_register(plugin); }

// GStreamer for the whole test binary, with no plugin but ours, the two
// system ones that negotiation is tried against (capsfilter and videoscale)
// and the raw parser and file elements of a pipeline of its own: a registry
// of its own touches nothing of the user's.
class GstTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // GStreamer reads these variables while it initialises, so they must be set before gst_init.
    // The empty system path keeps the installed plugins from being scanned; the few that are
    // needed are loaded by file below.
    g_setenv("GST_REGISTRY_1_0", VARKEL_GST_TEST_REGISTRY, TRUE);
    g_setenv("GST_PLUGIN_SYSTEM_PATH_1_0", "", TRUE);
    g_unsetenv("GST_PLUGIN_PATH_1_0");
    g_unsetenv("GST_PLUGIN_PATH");
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "varkel", "Varkel under test",
                                           RegisterElement, "0", "MIT/X11", "varkel", "varkel",
                                           "the Varkel tests"));
    // Which of the two scale libraries holds videoscale depends on the GStreamer release, so a
    // file that does not exist is passed over without a failure.
    for (const char* file : {"libgstcoreelements.so", "libgstvideoconvertscale.so", "libgstvideoscale.so",
                             "libgstrawparse.so"}) {
      gchar* path = g_build_filename(VARKEL_GST_SYSTEM_PLUGINS, file, nullptr);
      if (g_file_test(path, G_FILE_TEST_EXISTS))
        if (GstPlugin* plugin = gst_plugin_load_file(path, nullptr)) gst_object_unref(plugin);
      g_free(path);
    }
  }
  void TearDown() override { gst_deinit(); }
};

// Exists for its initialiser, which adds the environment before main runs. GoogleTest takes
// ownership of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kGstEnvironment =
    ::testing::AddGlobalTestEnvironment(new GstTestEnvironment);

constexpr int kComponents[3] = {GST_VIDEO_COMP_Y, GST_VIDEO_COMP_U, GST_VIDEO_COMP_V};

const Plane& PlaneOf(const Frame& frame, int component) {
  return component == GST_VIDEO_COMP_Y ? frame.y : component == GST_VIDEO_COMP_U ? frame.u : frame.v;
}

// The frame's planes into a mapped buffer; GStreamer's extra chroma column
// and row, where it has them, repeat the last.
void WriteInto(const Frame& frame, GstVideoFrame& mapped) {
  for (int c : kComponents) {
    const Plane& plane = PlaneOf(frame, c);
    auto* dst = static_cast<uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&mapped, c));
    const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&mapped, c);
    const int width = GST_VIDEO_FRAME_COMP_WIDTH(&mapped, c), height = GST_VIDEO_FRAME_COMP_HEIGHT(&mapped, c);
    // The sizes are GStreamer's, which round chroma up, while the frame's round down. For a
    // picture 5 wide the loop runs over 3 chroma columns and the plane has 2, so x = 2 reads
    // column 1 again. A plane with no columns or rows would give index -1, so it must have at
    // least one of each.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        dst[ptrdiff_t(y) * stride + x] = plane.at(std::min(x, plane.width - 1), std::min(y, plane.height - 1));
  }
}

int RoundUp4(int value) { return (value + 3) / 4 * 4; }

GstBuffer* NewPaddedBuffer(const GstVideoInfo& info) {
  // Plane order in memory: Y, V, U, with gaps between them and strides
  // well beyond the rows.
  const int order[3] = {GST_VIDEO_COMP_Y, GST_VIDEO_COMP_V, GST_VIDEO_COMP_U};
  const int gaps[3] = {96, 64, 32};
  gsize offsets[GST_VIDEO_MAX_PLANES] = {};
  gint strides[GST_VIDEO_MAX_PLANES] = {};
  gsize at = 0;
  // For 64x48, Y starts at 96 with stride 116 and ends at 5664; V starts at 5728 with stride 52
  // and ends at 6976; U starts at 7008 and ends at 8256. With 16 bytes of tail the buffer is 8272
  // bytes.
  for (int i = 0; i < 3; ++i) {
    const int c = order[i], plane = GST_VIDEO_INFO_COMP_PLANE(&info, c);
    at += gsize(gaps[i]);
    strides[plane] = RoundUp4(GST_VIDEO_INFO_COMP_WIDTH(&info, c)) + (c == GST_VIDEO_COMP_Y ? 52 : 20);
    offsets[plane] = at;
    at += gsize(strides[plane]) * gsize(GST_VIDEO_INFO_COMP_HEIGHT(&info, c));
  }
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, at + 16, nullptr);
  gst_buffer_memset(buffer, 0, 0xEE, at + 16);
  // The arrays are indexed by plane number, not by order in memory. The meta is what makes mapping
  // use them; without it the default offsets and strides of the info would apply.
  gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
                                 GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                 GST_VIDEO_INFO_N_PLANES(&info), offsets, strides);
  return buffer;
}

// Called when the wrapping GstMemory is freed. The pair carries the length that munmap needs and
// is owned by that memory.
void UnmapRegion(gpointer data) {
  auto* region = static_cast<std::pair<void*, size_t>*>(data);
  munmap(region->first, region->second);
  delete region;
}

GstMemory* WrapRegion(uint8_t* start, size_t size) {
  return gst_memory_new_wrapped(GstMemoryFlags(0), start, size, 0, size, new std::pair<void*, size_t>(start, size),
                                UnmapRegion);
}

// Builds a buffer of two memories, Y and U in the first and V in the second, whose start addresses
// are exactly kApart from each other. Each is rounded up to whole pages, since mapping and
// protection work by page. For 64x48 with 4096-byte pages, V's default offset 3840 gives a first
// part of 4096, and the remaining 768 bytes give a second part of 4096.
GstBuffer* NewFarApartBuffer(const GstVideoInfo& info) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t v = GST_VIDEO_INFO_PLANE_OFFSET(&info, 2);
  const size_t first = (v + page - 1) / page * page;
  const size_t second = (GST_VIDEO_INFO_SIZE(&info) - v + page - 1) / page * page;
  constexpr size_t kApart = size_t(3) << 30;
  // One reservation over the whole span fixes the distance between the parts. PROT_NONE with
  // MAP_NORESERVE claims address space without committing 3 GiB of memory.
  auto* reserved = static_cast<uint8_t*>(
      mmap(nullptr, kApart + second, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  EXPECT_NE(reserved, MAP_FAILED);
  if (reserved == MAP_FAILED) return nullptr;
  // Gives back the middle, so that what remains is exactly the two parts, each unmapped later by
  // its own memory. This relies on the first part being smaller than kApart.
  munmap(reserved + first, kApart - first);
  mprotect(reserved, first, PROT_READ | PROT_WRITE);
  mprotect(reserved + kApart, second, PROT_READ | PROT_WRITE);
  GstBuffer* buffer = gst_buffer_new();
  gst_buffer_append_memory(buffer, WrapRegion(reserved, first));
  gst_buffer_append_memory(buffer, WrapRegion(reserved + kApart, second));
  // Buffer offsets count through the memories in order and ignore the address gap between them. V
  // therefore begins at the size of the first memory, 4096 in the example, and not at its default
  // 3840.
  gsize offsets[GST_VIDEO_MAX_PLANES] = {GST_VIDEO_INFO_PLANE_OFFSET(&info, 0), GST_VIDEO_INFO_PLANE_OFFSET(&info, 1),
                                         first};
  gint strides[GST_VIDEO_MAX_PLANES] = {GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), GST_VIDEO_INFO_PLANE_STRIDE(&info, 1),
                                        GST_VIDEO_INFO_PLANE_STRIDE(&info, 2)};
  gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
                                 GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                 GST_VIDEO_INFO_N_PLANES(&info), offsets, strides);
  return buffer;
}

}  // namespace

void ConfigureElement(GstElement* element, const ElementSettings& settings) {
  g_object_set(element, "script", settings.script.c_str(), "plugin", settings.plugin.c_str(), nullptr);
  // These two are enum properties, so their text is parsed into a value here instead of being
  // passed as a string.
  gst_util_set_object_arg(G_OBJECT(element), "max-cpu", settings.max_cpu.c_str());
  gst_util_set_object_arg(G_OBJECT(element), "mode", settings.mode.c_str());
}

// Returns null when the factory is not registered. The properties are set before the bus is
// attached, so a message posted while setting them does not reach the bus.
GstElement* NewElement(const ElementSettings& settings, GstBus* bus) {
  GstElement* element = gst_element_factory_make("varkelfilter", nullptr);
  if (element == nullptr) return nullptr;
  ConfigureElement(element, settings);
  gst_element_set_bus(element, bus);
  return element;
}

std::vector<PostedMessage> TakeMessages(GstBus* bus) {
  std::vector<PostedMessage> messages;
  // Popping does not wait and ends at an empty bus. Messages of other types found on the way are
  // dropped.
  while (GstMessage* message = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING))) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) gst_message_parse_error(message, &error, &debug);
    else gst_message_parse_warning(message, &error, &debug);
    EXPECT_TRUE(g_utf8_validate(error->message, -1, nullptr)) << "not UTF-8: " << error->message;
    EXPECT_TRUE(debug == nullptr || g_utf8_validate(debug, -1, nullptr)) << "not UTF-8: " << debug;
    messages.push_back({GST_MESSAGE_TYPE(message), error->message, error->domain, error->code});
    g_error_free(error);
    g_free(debug);
    gst_message_unref(message);
  }
  return messages;
}

Harness::Harness(const ElementSettings& settings) : bus_(gst_bus_new()) {
  GstElement* element = NewElement(settings, bus_);
  filter_ = element;
  harness_ = gst_harness_new_with_element(element, "sink", "src");
  gst_object_unref(element);
}

Harness::Harness(const ElementSettings& settings, const std::string& before, const std::string& after)
    : bus_(gst_bus_new()) {
  // With "videoscale" before and nothing after, the description is "videoscale ! varkelfilter
  // name=filter". The name is how the filter is found again inside the bin.
  std::string launch = "varkelfilter name=filter";
  if (!before.empty()) launch = before + " ! " + launch;
  if (!after.empty()) launch += " ! " + after;
  GError* error = nullptr;
  // TRUE gives the bin ghost pads for its unlinked ends, which the harness then connects to as
  // "sink" and "src".
  GstElement* bin = gst_parse_bin_from_description(launch.c_str(), TRUE, &error);
  EXPECT_NE(bin, nullptr) << launch << ": " << (error ? error->message : "");
  g_clear_error(&error);
  filter_ = gst_bin_get_by_name(GST_BIN(bin), "filter");
  ConfigureElement(filter_, settings);
  // The lookup returned a reference of its own. The bin keeps the filter alive, so filter_ stays
  // valid until the harness is torn down.
  gst_object_unref(filter_);
  // The bus goes on the bin, which forwards its children's messages, and is attached before the
  // harness starts the elements so that start-up errors are caught.
  gst_element_set_bus(bin, bus_);
  harness_ = gst_harness_new_with_element(bin, "sink", "src");
  gst_object_unref(bin);
}

Harness::~Harness() {
  // The element is stopped while the bus still exists, as it may post on the way down. Flushing
  // then frees messages no test took, along with their references to the elements that posted
  // them.
  gst_harness_teardown(harness_);
  gst_bus_set_flushing(bus_, TRUE);
  gst_object_unref(bus_);
}

namespace {

// Runs before the pad's own query handler and lets the query continue, so the harness still adds
// its answers. A query that already has a pool is left alone, and one without usable caps gets
// none, as the buffer size comes from them.
GstPadProbeReturn OfferPool(GstPad*, GstPadProbeInfo* info, gpointer pool) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (GST_QUERY_TYPE(query) != GST_QUERY_ALLOCATION || gst_query_get_n_allocation_pools(query) > 0)
    return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_query_parse_allocation(query, &caps, nullptr);
  GstVideoInfo video;
  if (caps != nullptr && gst_video_info_from_caps(&video, caps))
    gst_query_add_allocation_pool(query, static_cast<GstBufferPool*>(pool), guint(GST_VIDEO_INFO_SIZE(&video)), 0, 0);
  return GST_PAD_PROBE_OK;
}

}  // namespace

void Harness::PeerOffersPool() {
  // The probe owns the pool and releases it through gst_object_unref when the probe goes away.
  gst_pad_add_probe(harness_->sinkpad, GstPadProbeType(GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM | GST_PAD_PROBE_TYPE_PUSH),
                    OfferPool, gst_video_buffer_pool_new(), gst_object_unref);
}

void Harness::PeerReadsVideoMeta() { gst_harness_add_propose_allocation_meta(harness_, GST_VIDEO_META_API_TYPE, nullptr); }

void Harness::SetInputCaps(const std::string& caps) { gst_harness_set_src_caps_str(harness_, caps.c_str()); }

// Takes over the caller's reference, so the buffer must not be used afterwards.
GstFlowReturn Harness::Push(GstBuffer* buffer) { return gst_harness_push(harness_, buffer); }

std::vector<BufferPtr> Harness::PullAll() {
  std::vector<BufferPtr> buffers;
  while (GstBuffer* buffer = gst_harness_try_pull(harness_)) buffers.emplace_back(buffer);
  return buffers;
}

CapsPtr Harness::OutputCaps() const { return CapsPtr(gst_pad_get_current_caps(harness_->sinkpad)); }

CapsPtr Harness::FilterInputCaps() const {
  // Asks the filter's own pad, because an element placed before it, such as videoscale, can make
  // these caps differ from those the harness sent.
  GstPad* pad = gst_element_get_static_pad(filter_, "sink");
  CapsPtr caps(gst_pad_get_current_caps(pad));
  gst_object_unref(pad);
  return caps;
}

GstVideoInfo InfoOf(const std::string& caps) {
  GstVideoInfo info;
  GstCaps* parsed = gst_caps_from_string(caps.c_str());
  EXPECT_TRUE(parsed && gst_video_info_from_caps(&info, parsed)) << caps;
  if (parsed) gst_caps_unref(parsed);
  return info;
}

GstBuffer* NewInputBuffer(const Frame& frame, const GstVideoInfo& info, InputLayout layout) {
  GstBuffer* buffer = layout == InputLayout::kPadded     ? NewPaddedBuffer(info)
                       : layout == InputLayout::kFarApart ? NewFarApartBuffer(info)
                                                          : gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
  GstVideoFrame mapped;
  // Mapping follows a video meta if the buffer has one, so the same WriteInto fills all three
  // layouts. The caller owns the returned buffer.
  EXPECT_TRUE(gst_video_frame_map(&mapped, &info, buffer, GST_MAP_WRITE));
  WriteInto(frame, mapped);
  gst_video_frame_unmap(&mapped);
  return buffer;
}

Frame ReadOutput(GstBuffer* buffer, const GstVideoInfo& info) {
  GstVideoFrame mapped;
  Frame frame;
  if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) {
    ADD_FAILURE() << "cannot map an output buffer";
    return frame;
  }
  const int width = GST_VIDEO_INFO_WIDTH(&info), height = GST_VIDEO_INFO_HEIGHT(&info);
  for (int c : kComponents) {
    Plane& plane = c == GST_VIDEO_COMP_Y ? frame.y : c == GST_VIDEO_COMP_U ? frame.u : frame.v;
    // A width of 45 gives 22 chroma columns here, while GStreamer's plane has 23; ReadRow returns
    // the full 23.
    plane.width = c == GST_VIDEO_COMP_Y ? width : width >> 1;
    plane.height = c == GST_VIDEO_COMP_Y ? height : height >> 1;
    plane.bytes.resize(size_t(plane.width) * plane.height);
    const auto* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&mapped, c));
    const int stride = GST_VIDEO_FRAME_COMP_STRIDE(&mapped, c);
    // Copied row by row, since the buffer's stride may be larger than the width and the frame's
    // rows are packed.
    for (int y = 0; y < plane.height; ++y)
      std::memcpy(&plane.at(0, y), src + ptrdiff_t(y) * stride, size_t(plane.width));
  }
  gst_video_frame_unmap(&mapped);
  return frame;
}

// Gives an empty vector when mapping fails, without recording a test failure. The row is not
// checked and must lie below the component's height.
std::vector<uint8_t> ReadRow(GstBuffer* buffer, const GstVideoInfo& info, int component, int row) {
  GstVideoFrame mapped;
  if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ)) return {};
  const auto* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_COMP_DATA(&mapped, component)) +
                    ptrdiff_t(row) * GST_VIDEO_FRAME_COMP_STRIDE(&mapped, component);
  std::vector<uint8_t> bytes(src, src + GST_VIDEO_FRAME_COMP_WIDTH(&mapped, component));
  gst_video_frame_unmap(&mapped);
  return bytes;
}

// Uses only the size from the info; the frame is CS_I420 whatever format the info names.
Frame InputFrame(const GstVideoInfo& info, int n) {
  return RandomFrame(ClipInfo(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), CS_I420), 5, n);
}

}  // namespace varkel::test
