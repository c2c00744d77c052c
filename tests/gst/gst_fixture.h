// varkelfilter under GStreamer's own test harness: the element registered
// from the static library the tests link (they drive its sessions directly
// too), fed buffers of frames from the test host and read back as frames.
#pragma once

#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/test_host.h"

namespace varkel::test {

struct BufferUnref {
  void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;

struct CapsUnref {
  void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

// What the element was given: the default is the build tree's module,
// since a statically registered element has no plugin file to look beside.
struct ElementSettings {
  std::string script = "VarkelReduceBy2()";
  std::string max_cpu = "auto";
  std::string plugin = VARKEL_PLUGIN_PATH;
  std::string mode = "auto";
};

// A varkelfilter element, unstarted, with a bus of its own.
GstElement* NewElement(const ElementSettings& settings, GstBus* bus);
void ConfigureElement(GstElement* element, const ElementSettings& settings);

// A message the element posted: its type and the text a user sees.
struct PostedMessage {
  GstMessageType type;
  std::string text;
  GQuark domain = 0;
  int code = 0;
};
// Takes the errors and warnings on `bus`, oldest first.
std::vector<PostedMessage> TakeMessages(GstBus* bus);

// The element between the harness's source and sink pads, started; or
// a bin of elements before and after it (gst-launch syntax, such as
// "videoscale" and "capsfilter caps=...").
class Harness {
 public:
  explicit Harness(const ElementSettings& settings = {});
  Harness(const ElementSettings& settings, const std::string& before, const std::string& after);
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  GstHarness* get() const { return harness_; }
  GstElement* element() const { return harness_->element; }
  GstElement* filter() const { return filter_; }  // varkelfilter itself

  // Before the caps: the sink answers allocation queries with video meta.
  void PeerReadsVideoMeta();
  // Before the caps: the sink offers a video buffer pool of its own, so
  // that a copied output is told from a wrapped one by its pool.
  void PeerOffersPool();
  // Sends stream-start (once), the caps and a time segment.
  void SetInputCaps(const std::string& caps);
  GstFlowReturn Push(GstBuffer* buffer);
  // Every buffer the element has pushed so far.
  std::vector<BufferPtr> PullAll();
  // The caps of the element's source pad, or null before negotiation.
  CapsPtr OutputCaps() const;
  // The caps varkelfilter itself takes in.
  CapsPtr FilterInputCaps() const;
  std::vector<PostedMessage> Messages() { return TakeMessages(bus_); }

 private:
  GstBus* bus_;
  GstHarness* harness_;
  GstElement* filter_ = nullptr;  // owned by the harness's element
};

GstVideoInfo InfoOf(const std::string& caps);

// How an input buffer lays out its planes. kPadded puts every plane at an
// offset and stride of its own, V before U, described by a video meta;
// kFarApart puts V in a memory of its own 3 GiB beyond the others, further
// than the host's plane offsets reach.
enum class InputLayout { kDefault, kPadded, kFarApart };
GstBuffer* NewInputBuffer(const Frame& frame, const GstVideoInfo& info, InputLayout layout = InputLayout::kDefault);

// The output's planes at the host's sizes (chroma rounded down).
Frame ReadOutput(GstBuffer* buffer, const GstVideoInfo& info);
// One GStreamer plane row as it is (chroma rounded up), for the rows and
// columns the host does not have.
std::vector<uint8_t> ReadRow(GstBuffer* buffer, const GstVideoInfo& info, int component, int row);

// Frames for an input of this description, different for every n.
Frame InputFrame(const GstVideoInfo& info, int n);

}  // namespace varkel::test
