#pragma once
// Splitting work over threads a caller asked for.
//
// `for_each_range(count, threads, body)` calls body(begin, end) on disjoint
// contiguous ranges that together cover [0, count), in as many threads as
// asked (at most one per item). The calling thread takes the first range;
// with `threads` of 0 or 1, or fewer than two items, it does all the work in
// one call and no thread is started. Threads share nothing but what `body`
// reaches, and no lock is taken: each range must write only its own results.
// An exception thrown by a body is passed on to the caller once every thread
// has finished (the first range's first).

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace tessel {

template <class Body>
void for_each_range(std::size_t count, std::size_t threads, Body&& body) {
  const std::size_t parts = std::max<std::size_t>(1, std::min(threads, count));
  if (parts == 1) {
    body(std::size_t{0}, count);
    return;
  }
  // Range k is [k x count / parts, (k + 1) x count / parts), sizes differing by at most one.
  const auto bound = [count, parts](std::size_t part) { return part * (count / parts) + std::min(part, count % parts); };
  std::vector<std::exception_ptr> errors(parts);
  {
    std::vector<std::jthread> workers;
    workers.reserve(parts - 1);
    for (std::size_t part = 1; part < parts; ++part) {
      workers.emplace_back([&body, &errors, &bound, part] {
        try {
          body(bound(part), bound(part + 1));
        } catch (...) {
          errors[part] = std::current_exception();
        }
      });
    }
    try {
      body(bound(0), bound(1));
    } catch (...) {
      errors[0] = std::current_exception();
    }
  }  // the workers join here
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace tessel
