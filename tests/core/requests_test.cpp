// What a filter does with each request: which source frame it asks for,
// which field it shows, what passes through to the child, and that every
// frame handle it took is given back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

#include "runtime/module_clip.h"
#include "tests/test_host.h"

namespace varkel::test {
namespace {

// The clip has frames 0 to 4, so -1 must show frame 0 and 5 must show frame 4. INT_MIN and INT_MAX
// take the same path at the ends of the type's range.
TEST(Requests, OutOfRangeFramesAreClampedIntoTheClipAndProcessed) {
  PluginHost host;
  const VideoInfo vi = ClipInfo(64, 32, CS_YV12, 5);
  struct Case {
    const char* function;
    Frame (*expected)(const Frame&);
  } cases[] = {{"VarkelReduceBy2", ExpectedReduceBy2}, {"VarkelSelectTopFields", ExpectedSelectTopFields}};
  for (const Case& c : cases) {
    auto source = NewRandomClip(vi, 3);
    ClipRef filter = host.Apply(c.function, source);
    const VideoInfo& out = filter->info();
    for (auto [n, shown] : {std::pair{-1, 0}, std::pair{INT_MIN, 0}, std::pair{5, 4}, std::pair{INT_MAX, 4}}) {
      PVideoFrame frame = filter->Frame(n, host.env);
      EXPECT_EQ(frame->GetRowSize(PLANAR_Y), out.width) << c.function << " frame " << n;
      EXPECT_EQ(frame->GetHeight(PLANAR_Y), out.height) << c.function << " frame " << n;
      // The child records the number it was asked for, so the clamp has to happen before the
      // request is passed down.
      EXPECT_EQ(source->last_request(), shown) << c.function << " frame " << n;
      // The expected picture is rebuilt from the seed and frame number, so the 3 here must match
      // the seed given to NewRandomClip.
      EXPECT_EQ(FirstDifference(c.expected(RandomFrame(vi, 3, shown)), ReadFrame(frame)), "") << c.function << n;
    }
  }
}

// Two output frames come from each source frame, so n = 3 reads source frame 1 and n = 9 reads
// frame 4, the last of five. In every row the bottom field is expected exactly when n % 2 equals
// the field order. Order 2 therefore never shows it, and order -1 shows it only at n = -1.
TEST(Requests, DoubleRateFramesShowTheFieldsInTheChosenOrder) {
  struct Case {
    int field_order;
    int n;
    int source_frame;
    bool bottom_field;
  } cases[] = {
      {1, 0, 0, false}, {1, 1, 0, true},  {1, 2, 1, false}, {1, 3, 1, true},
      {0, 0, 0, true},  {0, 1, 0, false}, {0, 2, 1, true},  {0, 3, 1, false},
      {2, 0, 0, false}, {2, 1, 0, false}, {-1, 0, 0, false},
      // n = -1 asks for source frame 0; its remainder is -1.
      {1, -1, 0, false}, {0, -1, 0, false}, {-1, -1, 0, true},
      {1, 9, 4, true},
  };
  PluginHost host;
  const VideoInfo vi = ClipInfo(48, 16, CS_YV12, 5);
  for (const Case& c : cases) {
    auto source = NewRandomClip(vi, 11);
    ClipRef filter = host.Apply("VarkelReduceBy2At60", source, c.field_order);
    const Frame out = ReadFrame(filter->Frame(c.n, host.env));
    EXPECT_EQ(source->last_request(), c.source_frame) << "field order " << c.field_order << ", frame " << c.n;
    EXPECT_EQ(FirstDifference(ExpectedReduceBy2At60(RandomFrame(vi, 11, c.source_frame), c.bottom_field), out), "")
        << "field order " << c.field_order << ", frame " << c.n;
  }
}

TEST(Requests, ParityAudioAndCacheHintsPassThroughUnchanged) {
  PluginHost host;
  for (const char* function : {"VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"}) {
    VideoInfo vi = ClipInfo(64, 32, CS_YV12, 10);
    auto source = NewRandomClip(vi);
    ClipRef filter = host.Apply(function, source, 1);
    EXPECT_EQ(filter->Parity(7), source->Parity(7));
    // The direct call above left 7 as the child's last parity request, so a different number is
    // needed to prove that this one came through the filter.
    filter->Parity(13);
    EXPECT_EQ(source->last_parity_request(), 13) << function << " asks the child about the same frame";

    std::vector<uint8_t> from_filter(400 * 4), from_child(400 * 4);
    filter->Audio(from_filter.data(), 1234, 400);
    source->Audio(from_child.data(), 1234, 400);
    EXPECT_EQ(from_filter, from_child) << function;

    // The count is taken just before the hint, so any frame fetched in answer to it would show as
    // a difference.
    const int requests = source->requests();
    SetCacheHints(filter, 1, 100);
    EXPECT_EQ(source->requests(), requests);
    EXPECT_EQ(FirstDifference(ReadFrame(filter->Frame(1, host.env)), ReadFrame(filter->Frame(1, host.env))),
              "")
        << function;
  }
}

TEST(Requests, NarrowClipsAreServedWhole) {
  // Rows narrower than any block, and chroma planes of no rows.
  PluginHost host(~0L, FrameLayoutOptions{64, 8, 32, 0x5C, 0xA5});
  for (auto [w, h] : {std::pair{16, 8}, std::pair{8, 4}, std::pair{4, 4}, std::pair{0, 0}}) {
    const VideoInfo vi = ClipInfo(w, h, CS_YV12, 2);
    // NewRandomClip gets no seed here, so the first 1 has to agree with its default; the second is
    // the frame number.
    EXPECT_EQ(FirstDifference(ExpectedReduceBy2(RandomFrame(vi, 1, 1)),
                              ReadFrame(host.Apply("VarkelReduceBy2", NewRandomClip(vi))->Frame(1, host.env))),
              "")
        << w << "x" << h;
    EXPECT_EQ(FirstDifference(
                  ExpectedSelectTopFields(RandomFrame(vi, 1, 1)),
                  ReadFrame(host.Apply("VarkelSelectTopFields", NewRandomClip(vi))->Frame(1, host.env))),
              "")
        << w << "x" << h;
  }
  // Checked once after the loop, so it covers both filters at every size.
  EXPECT_TRUE(host.env.frames().GuardsIntact());
}

TEST(Requests, EveryFrameHandleIsGivenBack) {
  PluginHost host;
  for (const char* function : {"VarkelReduceBy2", "VarkelSelectTopFields", "VarkelReduceBy2At60"}) {
    ClipRef source = NewRandomClip(ClipInfo(64, 32, CS_YV12, 4));
    {
      // The nested scopes fix the order of release: first the kept frame, then the filter, and
      // last the source, which outlives both so its count can be read.
      ClipRef filter = host.Apply(function, source, 0);
      {
        PVideoFrame kept = filter->Frame(0, host.env);
        for (int n : {-3, 1, 2, 100}) filter->Frame(n, host.env);
        // Only `kept`: the filter holds no frame between requests.
        EXPECT_EQ(host.env.frames().LiveFrames(), 1) << function;
        EXPECT_EQ(kept->RefCount(), 1) << function << ": the caller is the frame's sole holder";
      }
      // The filter is still alive here, so zero shows that it retains no frame itself, not merely
      // that its destructor released one.
      EXPECT_EQ(host.env.frames().LiveFrames(), 0) << function;
    }
    EXPECT_EQ(host.env.frames().LiveFrames(), 0) << function;
    EXPECT_EQ(host.env.frames().LiveBuffers(), 0) << function;
    // The count returns to this variable alone once the filter has dropped its reference to the
    // child.
    EXPECT_EQ(source.use_count(), 1) << function;
  }
}

TEST(Requests, FrameBuffersAreReusedWhileServingAStream) {
  PluginHost host;
  ClipRef filter = host.Apply("VarkelReduceBy2At60", NewRandomClip(ClipInfo(64, 32, CS_YV12, 50)), 1);
  // At double rate the 50 source frames give 100 output frames, so this pass visits each one
  // before the buffers are counted.
  for (int n = 0; n < 100; ++n) filter->Frame(n, host.env);
  const int buffers = host.env.frames().Buffers();
  for (int n = 0; n < 1000; ++n) filter->Frame(n % 100, host.env);
  EXPECT_EQ(host.env.frames().Buffers(), buffers);
  // An equal count alone would also pass if the first round had made a new buffer for each of its
  // 100 frames, so the total is bounded too.
  EXPECT_LE(buffers, 4);
}

}  // namespace
}  // namespace varkel::test
