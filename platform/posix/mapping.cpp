// Read-only mappings of regular files, guarded against the file shrinking
// under them.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace varkel::platform {

namespace {

// Regions whose pages may vanish under them. The SIGBUS handler looks its
// fault up here, without locks: a slot is claimed by setting `begin`, then
// filled, and emptied before the region is unmapped.
struct Guard {
  std::atomic<uintptr_t> begin{0}, end{0};
  std::atomic<std::atomic<bool>*> lost{nullptr};
};
constexpr int kGuards = 1024;
Guard guards[kGuards];
constexpr uintptr_t kClaimed = 1;
const uintptr_t kPageSize = uintptr_t(::sysconf(_SC_PAGESIZE));

void OnBusError(int signal, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (Guard& guard : guards) {
    const uintptr_t begin = guard.begin.load(std::memory_order_acquire);
    if (begin <= kClaimed || address < begin || address >= guard.end.load(std::memory_order_acquire)) continue;
    // The file shrank under the mapping: a page of zeros in place of the
    // lost one lets the reader finish, and the owner learns of it.
    const uintptr_t page = address & ~(kPageSize - 1);
    const int saved = errno;
    const void* zeros = ::mmap(reinterpret_cast<void*>(page), kPageSize, PROT_READ,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    errno = saved;
    if (zeros != MAP_FAILED) {
      if (std::atomic<bool>* lost = guard.lost.load(std::memory_order_acquire)) lost->store(true);
      return;
    }
  }
  // Not ours: the fault ends the process as it would have.
  ::signal(signal, SIG_DFL);
}

int Guarded(const void* base, size_t length, std::atomic<bool>* lost) {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  if (!installed) return -1;
  for (int i = 0; i < kGuards; ++i) {
    uintptr_t free = 0;
    if (!guards[i].begin.compare_exchange_strong(free, kClaimed)) continue;
    guards[i].end.store(reinterpret_cast<uintptr_t>(base) + length, std::memory_order_release);
    guards[i].lost.store(lost, std::memory_order_release);
    guards[i].begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
    return i;
  }
  return -1;
}

void Unguard(int guard) {
  if (guard < 0) return;
  guards[guard].begin.store(kClaimed, std::memory_order_release);
  guards[guard].lost.store(nullptr, std::memory_order_release);
  guards[guard].end.store(0, std::memory_order_release);
  guards[guard].begin.store(0, std::memory_order_release);
}

}  // namespace

MappedRegion MappedRegion::Map(const File& file, int64_t offset, size_t size, std::atomic<bool>* lost) {
  MappedRegion region;
  if (size == 0) return region;
  const int64_t page = int64_t(kPageSize);
  const int64_t aligned = offset / page * page;
  const size_t length = size + size_t(offset - aligned);
  void* base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, Descriptor(file.handle_), off_t(aligned));
  if (base == MAP_FAILED) Fail(errno);
  ::madvise(base, length, MADV_SEQUENTIAL);
  region.base_ = base;
  region.mapped_ = length;
  region.data_ = static_cast<const uint8_t*>(base) + (offset - aligned);
  region.size_ = size;
  if (lost != nullptr) region.guard_ = Guarded(base, length, lost);
  return region;
}

void MappedRegion::Unmap() noexcept {
  Unguard(guard_);
  if (base_ != nullptr) ::munmap(base_, mapped_);
}

}  // namespace varkel::platform
