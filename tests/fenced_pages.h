// Memory between two inaccessible pages: a read one byte before begin() or
// at end() faults. One source per platform implements it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varkel::test {

class FencedPages {
 public:
  // At least `bytes` accessible bytes, a whole number of pages.
  explicit FencedPages(size_t bytes);
  FencedPages(const FencedPages&) = delete;
  FencedPages& operator=(const FencedPages&) = delete;
  ~FencedPages();

  bool ok() const { return base_ != nullptr; }
  uint8_t* begin() const { return base_ + page_; }
  uint8_t* end() const { return base_ + page_ + usable_; }

  static size_t PageSize();

 private:
  uint8_t* base_ = nullptr;
  size_t page_ = 0, usable_ = 0;
};

}  // namespace varkel::test
