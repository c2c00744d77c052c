/*
 * Reserves the whole range without access and commits only the pages between the outer two, which
 * stay inaccessible. If the commit fails, the reservation is released and base_ stays null, so the
 * destructor does nothing.
 */
#include <windows.h>

#include "tests/fenced_pages.h"

namespace varkel::test {

size_t FencedPages::PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

FencedPages::FencedPages(size_t bytes) : page_(PageSize()) {
  usable_ = (bytes + page_ - 1) / page_ * page_;
  void* map = VirtualAlloc(nullptr, usable_ + 2 * page_, MEM_RESERVE, PAGE_NOACCESS);
  if (map == nullptr) return;
  if (VirtualAlloc(static_cast<uint8_t*>(map) + page_, usable_, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    VirtualFree(map, 0, MEM_RELEASE);
    return;
  }
  base_ = static_cast<uint8_t*>(map);
}

FencedPages::~FencedPages() {
  if (base_) VirtualFree(base_, 0, MEM_RELEASE);
}

}  // namespace varkel::test
