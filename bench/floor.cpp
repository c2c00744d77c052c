// The choice among the floors, built without instruction-set flags so that
// nothing of a wider set runs before the processor is known to have it.
#include "bench/floor.h"
#include "host/varkel_host.h"
#include "platform/processor.h"

namespace varkel::bench {

const FloorRows& BestFloor() {
#if defined(VARKEL_HAVE_X86)
  static const bool avx2 = (platform::DetectIsas() & IsaBit(KernelIsa::kAvx2)) != 0;
  return avx2 ? kFloorAvx2 : kFloorSse2;
#else
  return kFloorNeon;
#endif
}

}  // namespace varkel::bench
