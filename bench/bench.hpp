#pragma once
// Registration helpers of the benchmark suite.
//
// Each planner registers a size sweep and, beside it, a lower-bound baseline
// measured in the same run over the same number of records. `--smoke` keeps
// only the smallest size of each sweep (used by the test suite).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

namespace tessel_bench {

struct Sweep {
  std::vector<std::int64_t> sizes;
  benchmark::BigO complexity = benchmark::oNLogN;
};

// Registered in main, after the command line is parsed.
struct Registration {
  std::string name;
  std::function<void(benchmark::State&)> body;
  Sweep sweep;
};

std::vector<Registration>& registrations();

// Adds a benchmark to the suite; the sweep's sizes reach the body as
// `state.range(0)`.
inline bool add(std::string name, Sweep sweep, std::function<void(benchmark::State&)> body) {
  registrations().push_back({std::move(name), std::move(body), std::move(sweep)});
  return true;
}

// Frees an iteration's result outside the timed part: the whole-machine rows
// and their baselines measure building a result, not the caller freeing it
// later (a million small frees on the calling thread would otherwise hide
// what a second thread gains).
template <class T>
void free_untimed(benchmark::State& state, T& result) {
  state.PauseTiming();
  { [[maybe_unused]] const T discarded = std::move(result); }
  state.ResumeTiming();
}

// The case `build` made for the last size asked for; a sweep asks for each
// size in turn, so only one case of each type is held at a time.
template <class Built>
const Built& cached(std::int64_t size, Built (*build)(std::int64_t)) {
  static Built (*built_by)(std::int64_t) = nullptr;
  static std::int64_t built_size = -1;
  static std::unique_ptr<Built> value;
  if (build != built_by || size != built_size) {
    value.reset();
    value = std::make_unique<Built>(build(size));
    built_by = build;
    built_size = size;
  }
  return *value;
}

// The sort baseline: sorting n (tile, phase, address) records.
struct Record {
  std::uint16_t tile;
  std::uint64_t phase;
  std::uint32_t address;
};

inline std::vector<Record> random_records(std::size_t count, std::uint64_t seed = 7) {
  std::mt19937_64 random(seed);
  std::vector<Record> records(count);
  for (auto& record : records) {
    record = {static_cast<std::uint16_t>(random() % 1472), random() % 400, static_cast<std::uint32_t>(random())};
  }
  return records;
}

inline void sort_baseline(benchmark::State& state) {
  const auto records = random_records(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto copy = records;
    std::sort(copy.begin(), copy.end(), [](const Record& left, const Record& right) {
      if (left.tile != right.tile) return left.tile < right.tile;
      if (left.phase != right.phase) return left.phase < right.phase;
      return left.address < right.address;
    });
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetComplexityN(state.range(0));
}

// A stream buffer that counts the bytes written and keeps none, so a writer's
// benchmark measures forming its output, not a file system.
class CountingBuffer : public std::streambuf {
 public:
  std::uint64_t bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override {
    bytes += static_cast<std::uint64_t>(count);
    return count;
  }
  int_type overflow(int_type c) override {
    ++bytes;
    return c;
  }
};

// The bytes `write(out)` writes to a stream that only counts them.
template <class Write>
std::uint64_t counted_bytes(Write write) {
  CountingBuffer buffer;
  std::ostream out(&buffer);
  write(out);
  return buffer.bytes;
}

}  // namespace tessel_bench
