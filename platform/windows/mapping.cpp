// Read-only views of regular files.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/windows/internal.h"

namespace varkel::platform {

// A file with a view mapped cannot be cut shorter on Windows (the system
// refuses with ERROR_USER_MAPPED_FILE), so no page of a region is ever lost.
MappedRegion MappedRegion::Map(const File& file, int64_t offset, size_t size, std::atomic<bool>*) {
  MappedRegion region;
  if (size == 0) return region;
  // Views start on the allocation granularity (64 KiB), not the page.
  static const int64_t granularity = [] {
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    return int64_t(system.dwAllocationGranularity);
  }();
  const int64_t aligned = offset / granularity * granularity;
  const size_t length = size + size_t(offset - aligned);
  HANDLE mapping = ::CreateFileMappingW(Handle(file.handle_), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) FailLast();
  void* base = ::MapViewOfFile(mapping, FILE_MAP_READ, DWORD(uint64_t(aligned) >> 32), DWORD(aligned), length);
  const DWORD code = ::GetLastError();
  // The view keeps the mapping object alive.
  ::CloseHandle(mapping);
  if (base == nullptr) Fail(code);
  region.base_ = base;
  region.mapped_ = length;
  region.data_ = static_cast<const uint8_t*>(base) + (offset - aligned);
  region.size_ = size;
  return region;
}

void MappedRegion::Unmap() noexcept {
  if (base_ != nullptr) ::UnmapViewOfFile(base_);
}

}  // namespace varkel::platform
