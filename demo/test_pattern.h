// The demo's own source: an interlaced 720x480 clip at 30000/1001 whose two
// fields are sampled half a frame apart, with moving shapes and fine
// detail, so that combing shows and each function's handling of the
// fields can be seen.
#pragma once

#include "host/varkel_host.h"
#include "runtime/clip.h"
#include "y4m/y4m.h"

namespace varkel {

constexpr int kTestPatternWidth = 720;
constexpr int kTestPatternHeight = 480;

// Top field first, `frames` long.
VideoInfo TestPatternInfo(int frames);

// The stream header the pattern would have as a y4m file: 10:11 samples,
// MPEG-2 chroma siting, limited range.
Y4mHeader TestPatternHeader();

ClipRef NewTestPatternClip(int frames);

}  // namespace varkel
