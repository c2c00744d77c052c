// Frame buffers reused by size, as the hosts' frame allocators reuse them,
// so that a test host's frame costs no trip to the system allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace varkel::test {

class BufferPool {
 public:
  std::unique_ptr<uint8_t[]> Take(size_t bytes) {
    std::lock_guard lock(mutex_);
    if (auto it = free_.find(bytes); it != free_.end()) {
      auto buffer = std::move(it->second);
      free_.erase(it);
      return buffer;
    }
    return std::unique_ptr<uint8_t[]>(new uint8_t[bytes]);
  }

  void Give(size_t bytes, std::unique_ptr<uint8_t[]> buffer) {
    std::lock_guard lock(mutex_);
    if (free_.size() < 64) free_.emplace(bytes, std::move(buffer));
  }

 private:
  std::mutex mutex_;
  std::multimap<size_t, std::unique_ptr<uint8_t[]>> free_;
};

}  // namespace varkel::test
