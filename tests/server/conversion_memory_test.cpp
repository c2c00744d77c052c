// Running out of memory while a field conversion is set up is said as
// running out of memory, wherever the allocation that failed was made: in
// our code or inside zimg, which reports it with no words of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "conversion/field_conversion.h"

namespace {

// Allocations left before the next fails; negative: none fails.
std::atomic<long> allocations_left{-1};

void* Allocate(std::size_t size) {
  if (allocations_left.load() >= 0 && allocations_left.fetch_sub(1) == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every allocation of this binary goes through here, so that a test can
// make the n-th fail.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace varkel {
namespace {

TEST(ConversionMemory, AFailedAllocationAnywhereIsOutOfMemory) {
  PlanarLayout layout;
  layout.width = 64;
  layout.height = 32;
  layout.subsample_h = 0;
  layout.bits = 10;
  bool built = false;
  int failures = 0;
  for (long fail_at = 0; !built && fail_at < 100000; ++fail_at) {
    std::string failure;
    allocations_left = fail_at;
    try {
      FieldConversion conversion(layout);
      built = true;
    } catch (const std::bad_alloc&) {
      ++failures;
    } catch (const std::exception& e) {
      failure = e.what();
    }
    allocations_left = -1;
    ASSERT_EQ(failure, "") << "allocation " << fail_at << " failed";
  }
  EXPECT_TRUE(built);
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace varkel
