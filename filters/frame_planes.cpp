/*
 * Holds requests before or past a clip to its end frames.
 */
#include "filters/frame_planes.h"

namespace varkel {

int ClampToClip(int n, int num_frames) {
  if (num_frames <= 0) return n;
  return n < 0 ? 0 : n >= num_frames ? num_frames - 1 : n;
}

}  // namespace varkel
