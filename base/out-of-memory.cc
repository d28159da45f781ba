// Running out of memory: noticed where a library hides it, and reported
// without allocating.
#include "base/out-of-memory.h"

#include <atomic>

namespace {

std::atomic<unsigned long> failures{0};

// What operator new does without a handler, counted.
void countAndThrow() {
  failures.fetch_add(1, std::memory_order_relaxed);
  throw std::bad_alloc();
}

}  // namespace

AllocationWatch::AllocationWatch()
    : previous_(std::set_new_handler(countAndThrow)),
      failuresBefore_(failures.load(std::memory_order_relaxed)) {}

AllocationWatch::~AllocationWatch() {
  std::set_new_handler(previous_);
}

bool AllocationWatch::failed() const {
  return failures.load(std::memory_order_relaxed) != failuresBefore_;
}
