// The 32-bit image's load configuration: what makes its exception handlers
// safe ones (SafeSEH). With /safeseh the linker builds the table of handlers
// and its count; Windows runs no handler of an image that is not in its
// table, and an image without a table would be marked as having none.
#include <stdint.h>

// The linker's own symbols for the table.
extern const void* __safe_se_handler_table[];
extern const uint8_t __safe_se_handler_count;

typedef struct {
  uint32_t size;
  uint32_t time_date_stamp;
  uint16_t major_version, minor_version;
  uint32_t global_flags_clear, global_flags_set;
  uint32_t critical_section_default_timeout;
  uint32_t decommit_free_block_threshold, decommit_total_free_threshold;
  uint32_t lock_prefix_table;
  uint32_t maximum_allocation_size, virtual_memory_threshold;
  uint32_t process_heap_flags, process_affinity_mask;
  uint16_t csd_version, dependent_load_flags;
  uint32_t edit_list;
  uint32_t security_cookie;
  const void* const* se_handler_table;
  uint32_t se_handler_count;
} LoadConfig32;
_Static_assert(sizeof(LoadConfig32) == 72, "the load configuration up to the handler table");

// The loader finds it by this name through the image's load-config directory.
const LoadConfig32 _load_config_used = {
    sizeof(LoadConfig32), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    __safe_se_handler_table, (uint32_t)&__safe_se_handler_count};
