// The test core with the plugin loaded, as every suite of this folder
// drives it: sources kept until the test ends, functions applied with
// their arguments, frames and their properties read back, and every
// reference counted back at the end.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/test_host.h"
#include "tests/vapoursynth/vs_host.h"

namespace varkel::vstest {

using test::Frame;
using test::Plane;

inline ClipInfo Clip(int width, int height, int frames = 4, Format format = Yuv420P8()) {
  return ClipInfo{format, 30000, 1001, width, height, frames};
}

inline Plane PlaneOf(const PlaneBytes& bytes) { return Plane{bytes.width, bytes.height, bytes.bytes}; }
inline Frame FrameOf(const std::vector<PlaneBytes>& planes) {
  return Frame{PlaneOf(planes[0]), PlaneOf(planes[1]), PlaneOf(planes[2])};
}

inline Property Int(int64_t value) { return Property{{value}, {}, {}}; }
inline Property Data(std::string value) { return Property{{}, {}, {std::move(value)}}; }

// The kernel caps of --max-cpu that choose a different variant somewhere.
inline std::vector<std::string> CpuCaps() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
  return {"auto", "isse", "sse2", "avx2"};
#else
  return {"auto", "neon"};
#endif
}

class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = LiveCounts();
    std::string error;
    host_ = Host::Load(VARKEL_VS_PLUGIN_PATH, error);
    ASSERT_TRUE(host_) << error;
  }

  void TearDown() override {
    for (HostNode* node : nodes_) host_->FreeNode(node);
    EXPECT_EQ(LiveCounts(), before_) << "frames, nodes, maps or instances left alive";
  }

  // A source whose frame n holds random bytes and the properties `props(n)`;
  // kept until the test ends.
  HostNode* Source(const ClipInfo& info, std::function<Properties(int)> props = {}) {
    HostNode* node = host_->NewSource(info, [props](int n, std::vector<PlaneBytes>&, Properties& out) {
      if (props) out = props(n);
    });
    nodes_.push_back(node);
    return node;
  }

  HostNode* Apply(const std::string& function, HostNode* clip, const std::vector<Host::Argument>& args,
                  std::string& error) {
    HostNode* node = host_->Invoke(function, clip, args, error);
    if (node) nodes_.push_back(node);
    return node;
  }

  HostNode* Apply(const std::string& function, HostNode* clip, const std::vector<Host::Argument>& args = {}) {
    std::string error;
    HostNode* node = Apply(function, clip, args, error);
    EXPECT_TRUE(node) << function << ": " << error;
    return node;
  }

  std::string Refusal(const std::string& function, HostNode* clip, const std::vector<Host::Argument>& args = {}) {
    std::string error;
    EXPECT_FALSE(Apply(function, clip, args, error)) << function << " took the clip";
    return error;
  }

  Frame FrameAt(HostNode* node, int n) {
    std::string error;
    HostFrame* frame = host_->GetFrame(node, n, error);
    EXPECT_TRUE(frame) << error;
    if (!frame) return {};
    Frame result = FrameOf(host_->Planes(frame));
    host_->FreeFrame(frame);
    return result;
  }

  Properties PropertiesAt(HostNode* node, int n) {
    std::string error;
    HostFrame* frame = host_->GetFrame(node, n, error);
    EXPECT_TRUE(frame) << error;
    if (!frame) return {};
    Properties props = host_->PropertiesOf(frame);
    host_->FreeFrame(frame);
    return props;
  }

  // The message of a frame that must fail.
  std::string FrameError(HostNode* node, int n) {
    std::string error;
    HostFrame* frame = host_->GetFrame(node, n, error);
    EXPECT_FALSE(frame) << "frame " << n << " was served";
    if (frame) host_->FreeFrame(frame);
    return error;
  }

  // A source painted by `paint`, kept until the test ends.
  HostNode* PaintedSource(const ClipInfo& info, Host::Painter paint) {
    HostNode* node = host_->NewSource(info, std::move(paint));
    nodes_.push_back(node);
    return node;
  }

  std::vector<PlaneBytes> PlanesAt(HostNode* node, int n) {
    std::string error;
    HostFrame* frame = host_->GetFrame(node, n, error);
    EXPECT_TRUE(frame) << error;
    if (!frame) return {};
    std::vector<PlaneBytes> planes = host_->Planes(frame);
    host_->FreeFrame(frame);
    return planes;
  }

  Counts before_{};
  std::unique_ptr<Host> host_;
  std::vector<HostNode*> nodes_;
};

}  // namespace varkel::vstest
