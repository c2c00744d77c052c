// The interface header against the binary form real hosts lay out: sizes
// and offsets, the colour-format test, and the argument references of the
// Itanium platforms' hosts, through our own host.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "runtime/script_error.h"
#include "tests/test_host.h"

namespace varkel::test {
namespace {

// Sizes and offsets as every host of each platform lays them out.
#if defined(_WIN32) && !defined(_WIN64)
constexpr size_t kPointer = 4, kLong = 4;
#elif defined(_WIN32)
constexpr size_t kPointer = 8, kLong = 4;
#else
constexpr size_t kPointer = sizeof(void*), kLong = sizeof(long);
#endif
static_assert(sizeof(void*) == kPointer && sizeof(long) == kLong);

static_assert(sizeof(VideoInfo) == 48);
static_assert(offsetof(VideoInfo, width) == 0 && offsetof(VideoInfo, height) == 4);
static_assert(offsetof(VideoInfo, fps_numerator) == 8 && offsetof(VideoInfo, fps_denominator) == 12);
static_assert(offsetof(VideoInfo, num_frames) == 16 && offsetof(VideoInfo, pixel_type) == 20);
static_assert(offsetof(VideoInfo, audio_samples_per_second) == 24 && offsetof(VideoInfo, sample_type) == 28);
static_assert(offsetof(VideoInfo, num_audio_samples) == 32 && offsetof(VideoInfo, nchannels) == 40);
static_assert(offsetof(VideoInfo, image_type) == 44);

static_assert(offsetof(VideoFrameBuffer, data) == 0 && offsetof(VideoFrameBuffer, data_size) == kPointer);
static_assert(offsetof(VideoFrameBuffer, sequence_number) == (kPointer == 8 && kLong == 8 ? 16 : kPointer + 4));
static_assert(offsetof(VideoFrameBuffer, refcount) ==
              (kPointer == 4 ? 12 : kLong == 8 ? 24 : 16));  // 24 on Linux and macOS, 16 on Win64

static_assert(offsetof(VideoFrame, refcount) == 0 && offsetof(VideoFrame, vfb) == kPointer);
static_assert(offsetof(VideoFrame, offset) == 2 * kPointer);  // 16 on every 64-bit target, 8 on Win32
static_assert(offsetof(VideoFrame, pitch) == 2 * kPointer + 4 && offsetof(VideoFrame, row_size) == 2 * kPointer + 8);
static_assert(offsetof(VideoFrame, height) == 2 * kPointer + 12 && offsetof(VideoFrame, offsetU) == 2 * kPointer + 16);
static_assert(offsetof(VideoFrame, offsetV) == 2 * kPointer + 20 && offsetof(VideoFrame, pitchUV) == 2 * kPointer + 24);

static_assert(sizeof(PVideoFrame) == kPointer && sizeof(PClip) == kPointer);
static_assert(sizeof(AVSValue) == 2 * kPointer);  // 8 on Win32, 16 on 64-bit targets
static_assert(sizeof(IClip) == 2 * kPointer);
static_assert(sizeof(AvisynthError) == kPointer);

static_assert(CPUF_INTEGER_SSE == 0x08 && CPUF_SSE2 == 0x20 && CPUF_SSSE3 == 0x200 && CPUF_AVX2 == 0x2000);
static_assert(CPUF_ARM_NEON == 0x01 && CPUF_ARM_I8MM == 0x08);
static_assert(CS_YV12 == 0xA0000008u && CS_I420 == 0xA0000010u && CS_YUY2 == 0x60000004u);
static_assert(CS_BGR24 == 0x50000001u && CS_BGR32 == 0x50000002u);
static_assert(IT_BFF == 1 && IT_TFF == 2 && IT_FIELDBASED == 4 && FRAME_ALIGN == 16);
static_assert(PLANAR_Y == 1 && PLANAR_U == 2 && PLANAR_V == 4 && PLANAR_Y_ALIGNED == 9);

// The count a clip keeps where hosts read it: right after the vtable pointer.
// A clip of the interface's kind that serves nothing: only its count is read.
class CountedClip : public IClip {
 public:
  PVideoFrame VARKEL_STDCALL GetFrame(int, IScriptEnvironment*) override { return PVideoFrame(); }
  bool VARKEL_STDCALL GetParity(int) override { return true; }
  void VARKEL_STDCALL GetAudio(void*, int64_t, int64_t, IScriptEnvironment*) override {}
  int VARKEL_STDCALL SetCacheHints(int, int) override { return 0; }
  const VideoInfo& VARKEL_STDCALL GetVideoInfo() override { return vi_; }

 private:
  VideoInfo vi_ = ClipInfo(64, 32);
};

TEST(InterfaceLayout, AClipsCountFollowsItsVtablePointer) {
  PClip clip = new CountedClip;
  PClip again = clip;
  long stored = 0;
  std::memcpy(&stored, reinterpret_cast<const char*>(clip.get()) + kPointer, sizeof stored);
  EXPECT_EQ(stored, 2);
  EXPECT_EQ(clip->RefCount(), 2);
}

TEST(InterfaceLayout, FrameAccessorsReadTheHostsMembers) {
  BYTE bytes[256] = {};
  VideoFrameBuffer buffer{bytes, int(sizeof bytes), 0, 1};
  VideoFrame frame{0, &buffer, 8, 40, 33, 4, 200, 180, 20};
  PVideoFrame held(&frame);
  EXPECT_EQ(frame.GetPitch(PLANAR_Y), 40);
  EXPECT_EQ(frame.GetPitch(PLANAR_V), 20);
  EXPECT_EQ(frame.GetRowSize(PLANAR_U), 16);
  EXPECT_EQ(frame.GetRowSize(PLANAR_Y_ALIGNED), 33);  // 48 would pass the pitch
  EXPECT_EQ(frame.GetRowSize(PLANAR_U_ALIGNED), 16);
  EXPECT_EQ(frame.GetHeight(PLANAR_V), 2);
  EXPECT_EQ(frame.GetReadPtr(PLANAR_U), bytes + 200);
  EXPECT_EQ(frame.GetWritePtr(PLANAR_Y), bytes + 8);
  EXPECT_EQ(buffer.sequence_number, 1);
  {
    PVideoFrame shared = held;
    EXPECT_EQ(frame.GetWritePtr(PLANAR_Y), nullptr) << "a shared frame is not writable";
    EXPECT_EQ(frame.GetWritePtr(PLANAR_V), bytes + 180);
  }
  frame.pitch = 48;
  EXPECT_EQ(frame.GetRowSize(PLANAR_Y_ALIGNED), 48);
  frame.pitchUV = 0;
  EXPECT_EQ(frame.GetRowSize(PLANAR_U), 0);
  EXPECT_EQ(frame.GetHeight(PLANAR_U), 0);
}

// The colour-format test of all three functions: classic 4:2:0 passes in
// both plane orders, with or without bits that only say where chroma sits;
// the successors' other formats, which also hold every bit of YV12, do not.
TEST(FormatCheck, AcceptsClassic420AndRefusesTheSuccessorsOtherFormats) {
  constexpr unsigned kChromaPlacementBits = 2u << 20;
  struct Case {
    const char* what;
    unsigned pixel_type;
    bool accepted;
  };
  const Case cases[] = {
      {"YV12", CS_YV12, true},
      {"I420", CS_I420, true},
      {"YV12 with a chroma placement", CS_YV12 | kChromaPlacementBits, true},
      {"I420 with a chroma placement", CS_I420 | (4u << 20), true},
      {"4:2:2", 0xA0000308u, false},
      {"4:4:4", 0xA000030Bu, false},
      {"4:1:1", 0xA0000309u, false},
      {"4:2:0 10 bits", CS_YV12 | 5u << 16, false},
      {"4:2:0 12 bits", CS_YV12 | 6u << 16, false},
      {"4:2:0 14 bits", CS_YV12 | 7u << 16, false},
      {"4:2:0 16 bits", CS_YV12 | 1u << 16, false},
      {"4:2:0 float", CS_YV12 | 2u << 16, false},
      {"4:2:0 with alpha", CS_YV12 | CS_ALPHA, false},
      {"I420 16 bits", CS_I420 | 1u << 16, false},
      {"YUY2", CS_YUY2, false},
  };
  const struct {
    const char* function;
    const char* message;
  } functions[] = {
      {"VarkelReduceBy2", "VarkelReduceBy2: Supports YV12 color format only"},
      {"VarkelSelectTopFields", "VarkelSelectTopFields: Supports YV12 color format only"},
      {"VarkelReduceBy2At60", "VarkelReduceBy2At60: Supports YV12 color formats only"},
  };
  PluginHost host;
  for (const auto& f : functions) {
    for (const Case& c : cases) {
      ClipRef child = NewRandomClip(ClipInfo(64, 32, c.pixel_type));
      try {
        ClipRef filter = host.Apply(f.function, child, 1);
        EXPECT_TRUE(c.accepted) << f.function << " accepted " << c.what;
        EXPECT_EQ(filter->info().pixel_type, int(c.pixel_type)) << f.function << " " << c.what;
      } catch (const ScriptError& e) {
        EXPECT_FALSE(c.accepted) << f.function << " refused " << c.what << ": " << e.what();
        EXPECT_STREQ(e.what(), f.message) << c.what;
      }
      EXPECT_EQ(child.use_count(), 1) << f.function << " " << c.what;
    }
  }
}

// A host that reports the flags of each case: which functions run, on which
// processors.
TEST(HostCpuFlags, DecideWhetherTheFunctionsRun) {
  struct Case {
    long flags;
    bool runs;
  };
#if defined(__aarch64__)
  const Case cases[] = {{CPUF_ARM_NEON, true}, {CPUF_ARM_NEON | CPUF_ARM_I8MM, true}, {CPUF_ARM_I8MM, false}, {0, false}};
#else
  const Case cases[] = {{CPUF_INTEGER_SSE, true}, {CPUF_INTEGER_SSE | CPUF_SSE2 | CPUF_SSE3 | CPUF_SSSE3, true},
                        {CPUF_SSE2 | CPUF_AVX2, false}, {CPUF_ARM_NEON, false}, {0, false}};
#endif
  for (const Case& c : cases) {
    PluginHost host(c.flags);
    for (const char* function : {"VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"}) {
      ClipRef child = NewRandomClip(ClipInfo(64, 32));
      bool ran = false;
      try {
        ran = bool(host.Apply(function, child, 1));
      } catch (const ScriptError&) {
      }
      EXPECT_EQ(ran, c.runs) << function << " with flags 0x" << std::hex << c.flags;
    }
  }
}

// Whatever the platform's hosts do with clip arguments after a call, a
// clip passed three times in a row has exactly one more reference per live
// filter, on success and on refusal alike.
TEST(ArgumentReferences, EachLiveFilterHoldsExactlyOneMore) {
  struct Case {
    const char* function;
    VideoInfo vi;
    long cpu_mask;
    bool refused;
  };
  const Case cases[] = {
      {"VarkelReduceBy2", ClipInfo(64, 32), ~0L, false},
      {"VarkelSelectTopFields", ClipInfo(64, 32), ~0L, false},
      {"VarkelReduceBy2At60", ClipInfo(64, 32), ~0L, false},
      {"VarkelReduceBy2", ClipInfo(66, 32), ~0L, true},
      {"VarkelSelectTopFields", ClipInfo(64, 32, CS_YUY2), ~0L, true},
      {"VarkelReduceBy2At60", ClipInfo(64, 32), 0, true},
  };
  for (const Case& c : cases) {
    PluginHost host(c.cpu_mask);
    ClipRef child = NewRandomClip(c.vi);
    std::vector<ClipRef> filters;
    for (int call = 1; call <= 3; ++call) {
      try {
        filters.push_back(host.Apply(c.function, child, 1));
        filters.back()->Frame(0, host.env);
      } catch (const ScriptError&) {
        EXPECT_TRUE(c.refused) << c.function;
      }
      EXPECT_EQ(child.use_count(), 1 + int(filters.size())) << c.function << " after call " << call;
    }
    filters.clear();
    EXPECT_EQ(child.use_count(), 1) << c.function;
    EXPECT_EQ(host.env.frames().LiveFrames(), 0) << c.function;
  }
}

}  // namespace
}  // namespace varkel::test

namespace varkel::test {
namespace {

// The runtime's frames are the host side's: made, made writable and cut
// there.
TEST(RuntimeEnvironment, ServesFramesThroughTheHostSide) {
  Environment env;
  PVideoFrame frame = env.NewFrame(ClipInfo(64, 32));
  ASSERT_TRUE(frame->IsWritable());
  std::memset(frame->GetWritePtr(PLANAR_Y) + 3 * frame->GetPitch(), 77, 64);
  PVideoFrame shared = frame;
  PVideoFrame copy = frame;
  EXPECT_TRUE(MakeWritable(env, &copy));
  EXPECT_NE(copy.get(), frame.get());
  EXPECT_TRUE(copy->IsWritable());
  EXPECT_EQ(copy->GetReadPtr()[3 * copy->GetPitch() + 63], 77);
  EXPECT_FALSE(MakeWritable(env, &copy)) << "a writable frame stays as it is";
  PVideoFrame rows = Subframe(env, frame, 2 * frame->GetPitch(), frame->GetPitch(), 64, 4);
  EXPECT_EQ(rows->GetReadPtr()[frame->GetPitch() + 5], 77);
}

}  // namespace
}  // namespace varkel::test
