#pragma once
// The heap of the benchmark binary, counted. Every `operator new` and
// `operator delete` of the binary (the nothrow forms too) goes through
// heap_counter.cpp, which counts the bytes live on the heap and their peak,
// as malloc sizes the blocks, while a `heap::Counting` is alive. Only
// differences within such a window mean anything; outside one, an allocation
// costs one relaxed load more.
//
// Blocks are counted whole, touched or not: a buffer sized for the worst
// case counts at its full size even where the system never backs its pages.

#include <atomic>
#include <cstdint>

namespace heap {

extern std::atomic<std::int64_t> live;  // bytes allocated and not yet freed while counting
extern std::atomic<std::int64_t> peak;  // the highest `live` seen; a window sets it to `live` first

// Counts allocations from construction to destruction.
struct Counting {
  Counting() noexcept;
  ~Counting();
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;
};

// The heap `work()` takes at its peak beyond what was live before it, bytes.
template <class Work>
std::int64_t peak_of(Work&& work) {
  const Counting counting;
  const auto before = live.load();
  peak.store(before);
  work();
  return peak.load() - before;
}

// The heap `make()`'s result holds once made, bytes (the result is dropped).
template <class Make>
std::int64_t held_by(Make&& make) {
  const Counting counting;
  const auto before = live.load();
  const auto result = make();
  return live.load() - before;
}

}  // namespace heap
