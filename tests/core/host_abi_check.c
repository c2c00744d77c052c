/* Our host's side of the module interface is a C face: this file is built
   by the C compiler, so the header stays one. */
#include "abi/host_abi.h"

int varkel_host_abi_check_defaults(void) {
  const varkel_frame_options options = varkel_frame_options_defaults();
  return options.min_alignment == 64 && options.guard_bytes == 0;
}
