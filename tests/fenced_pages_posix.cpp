/*
 * Maps the usable pages plus one on either side in a single mmap, then takes all access from the
 * outer two. A failed map leaves base_ null, which the destructor checks before unmapping.
 */
#include <sys/mman.h>
#include <unistd.h>

#include "tests/fenced_pages.h"

namespace varkel::test {

size_t FencedPages::PageSize() { return size_t(sysconf(_SC_PAGESIZE)); }

FencedPages::FencedPages(size_t bytes) : page_(PageSize()) {
  usable_ = (bytes + page_ - 1) / page_ * page_;
  void* map = mmap(nullptr, usable_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return;
  base_ = static_cast<uint8_t*>(map);
  mprotect(base_, page_, PROT_NONE);
  mprotect(base_ + page_ + usable_, page_, PROT_NONE);
}

FencedPages::~FencedPages() {
  if (base_) munmap(base_, usable_ + 2 * page_);
}

}  // namespace varkel::test
