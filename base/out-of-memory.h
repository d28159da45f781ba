// Running out of memory: noticed where a library hides it, and reported
// without allocating.
#pragma once

#include <new>

// Memory ran out while doing something that has a name of its own: what()
// is the message, a literal, so that reporting it needs no memory.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(const char* message) noexcept : message_(message) {}
  const char* what() const noexcept override { return message_; }

 private:
  const char* message_;
};

// Notices every operator new that fails while it lives, even when the
// caller catches the std::bad_alloc and goes on: a stream then only sets
// its state, a parser stops as if the text were at fault. Watches nest; the
// connection threads' allocations count too.
class AllocationWatch {
 public:
  AllocationWatch();
  ~AllocationWatch();
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;

  // Whether an allocation failed since this watch began.
  bool failed() const;

 private:
  std::new_handler previous_;
  unsigned long failuresBefore_;
};
