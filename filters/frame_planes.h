// What the three functions work on, free of any host's classes: the facts
// their checks read of a source clip, and the planes of one request. Every
// face of the functions (the plugin module, the VapourSynth plugin) hands
// its frames over in this form, so the checks, messages and frame
// procedures exist once.
#pragma once

#include <cstdint>

namespace varkel {

// What the construction checks look at.
struct SourceFormat {
  int width, height;
  bool yuv420_8bit;      // 8-bit 4:2:0 in either plane order
  bool byte_operations;  // the processor has the byte operations the kernels use
};

struct SourcePlane {
  const uint8_t* data;  // first row
  int pitch;            // bytes from one row start to the next
};

// Row size and height are the output's; the kernels read what they need of
// the source from there.
struct OutputPlane {
  uint8_t* data;
  int pitch;
  int row_size;
  int height;
};

enum { kPlaneY, kPlaneU, kPlaneV, kPlanes };

// One request's planes, Y, U and V in that order. The procedures keep
// nothing of them, so any number of requests may run at once.
struct FramePlanes {
  SourcePlane source[kPlanes];
  OutputPlane output[kPlanes];
};

// Frame n of a clip of `num_frames` frames, clamped into the clip so that
// every frame served has the output geometry; unchanged for a clip that
// reports no frames.
int ClampToClip(int n, int num_frames);

}  // namespace varkel
