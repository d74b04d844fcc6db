// The counting allocation hooks of the benchmark binary (heap_counter.hpp).
#include "heap_counter.hpp"

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace heap {
namespace {
// Shared by every Counting. A destructor clears it unconditionally, so ending a nested window also
// stops counting for the outer one.
std::atomic<bool> counting{false};
}  // namespace

std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

Counting::Counting() noexcept { counting.store(true, std::memory_order_relaxed); }
Counting::~Counting() { counting.store(false, std::memory_order_relaxed); }

namespace {

// Counts malloc's usable size, which can exceed the size asked for. fetch_add returns the old
// total, so the block's size is added again to get the new total: 100 live plus a 48-byte block
// gives 148.
void add(void* block) noexcept {
  if (!counting.load(std::memory_order_relaxed)) return;
  const auto now = live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed) +
                   static_cast<std::int64_t>(malloc_usable_size(block));
  auto seen = peak.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads seen, so the loop stops once peak is at least now,
  // even when another thread raised it.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

void* allocate(std::size_t size) {
  // A zero-byte request still gets a real block, so a null result from malloc(0) is never reported
  // as exhaustion.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  add(block);
  return block;
}

void* allocate_or_null(std::size_t size) noexcept {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) add(block);
  return block;
}

// Null is ignored before malloc_usable_size is called. A block freed inside a window is subtracted
// even if it was allocated before the window, so live can fall below its starting value.
void release(void* block) noexcept {
  if (block == nullptr) return;
  if (counting.load(std::memory_order_relaxed)) {
    live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(block)), std::memory_order_relaxed);
  }
  std::free(block);
}
}  // namespace
}  // namespace heap

void* operator new(std::size_t size) { return heap::allocate(size); }
void* operator new[](std::size_t size) { return heap::allocate(size); }
void operator delete(void* block) noexcept { heap::release(block); }
void operator delete[](void* block) noexcept { heap::release(block); }
// The sized forms ignore the size, because release measures the block itself just as add did.
void operator delete(void* block, std::size_t) noexcept { heap::release(block); }
void operator delete[](void* block, std::size_t) noexcept { heap::release(block); }
// The nothrow forms too (std::stable_sort's buffer uses them): every block
// this file hands out is freed here, and no block from elsewhere is.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return heap::allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return heap::allocate_or_null(size); }
void operator delete(void* block, const std::nothrow_t&) noexcept { heap::release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { heap::release(block); }
