#include "filters/frame_planes.h"

#include "host/varkel_host.h"

namespace varkel {

bool HasByteOperations(long cpu_flags) {
#if defined(__aarch64__) || defined(_M_ARM64)
  // AArch64 hosts report NEON in bit 0x01 and use 0x08 for I8MM.
  return (cpu_flags & CPUF_ARM_NEON) != 0;
#else
  return (cpu_flags & CPUF_INTEGER_SSE) != 0;
#endif
}

int ClampToClip(int n, int num_frames) {
  if (num_frames <= 0) return n;
  return n < 0 ? 0 : n >= num_frames ? num_frames - 1 : n;
}

}  // namespace varkel
