// f143 block encoding and decoding beside memcpy of the same input bytes.
//
// A row's size is the bytes it reads: encoding reads that many bytes of
// floats and writes a quarter as many bytes, decoding reads that many bytes
// and writes four times as many bytes of floats, the baseline copies that
// many bytes. Every row reports bytes read plus bytes written per second, so
// a row's rate over the baseline's is the share of memcpy bandwidth it
// reaches.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "bench.hpp"
#include "tessel_runtime/blocked_data/f143.hpp"

namespace {

using tessel_runtime::blocked_data::F143Kernel;

// 256 KiB and 1 MiB stay in the L2 cache (2 MiB a core on the development
// machine) with their outputs; 64 MiB comes from memory.
const tessel_bench::Sweep BLOCK_SIZES{{256 << 10, 1 << 20, 64 << 20}, benchmark::oN};

// The sweep's size is a byte count, and rows that take floats divide it by sizeof(float), so the 1
// MiB row encodes 262144 floats.
std::size_t input_bytes(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

// Counts the bytes read plus the bytes written in each iteration. Encoding 1 MiB of floats into
// 262144 bytes therefore reports 1,310,720 bytes an iteration, while the complexity N stays the
// input byte count.
void report(benchmark::State& state, std::size_t bytes_read, std::size_t bytes_written) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes_read + bytes_written));
  state.SetComplexityN(state.range(0));
}

// Weights-like values: normally distributed, in a block scaled to them.
std::vector<float> random_values(std::size_t count) {
  // A fixed seed gives every run and every kernel row the same values.
  std::mt19937 random(11);
  std::normal_distribution<float> distribution(0.0F, 1.0F);
  std::vector<float> values(count);
  for (float& value : values) value = distribution(random);
  return values;
}

// Each byte keeps the low eight bits of a 32-bit draw, so decoding sees arbitrary byte patterns
// from a fixed seed.
std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::mt19937 random(13);
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// With no kernel named, `f143_encode` picks the fastest.
void encode(benchmark::State& state, std::optional<F143Kernel> kernel) {
  // A row whose kernel the processor lacks is still listed, marked skipped, and it builds no
  // inputs.
  if (kernel.has_value() && !tessel_runtime::blocked_data::f143_kernel_supported(*kernel)) {
    state.SkipWithError("kernel not supported by this processor");
    return;
  }
  const std::vector<float> values = random_values(input_bytes(state) / sizeof(float));
  // The scale is found once, outside the timed loop, so this row times the encoding alone.
  const std::int8_t scale = tessel_runtime::blocked_data::f143_scale(values);
  // One output byte per float, which is a quarter of the bytes read.
  std::vector<std::uint8_t> bytes(values.size());
  for (auto _ : state) {
    // An empty optional calls the overload without a kernel argument.
    const auto encoded = kernel.has_value() ? tessel_runtime::blocked_data::f143_encode(values, scale, bytes, *kernel)
                                            : tessel_runtime::blocked_data::f143_encode(values, scale, bytes);
    if (!encoded.has_value()) state.SkipWithError(encoded.error().message.c_str());
    // DoNotOptimize on the output pointer together with ClobberMemory makes the stores to the
    // buffer observable, so the compiler cannot drop the conversion as unused.
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  report(state, values.size() * sizeof(float), bytes.size());
}


void decode(benchmark::State& state, std::optional<F143Kernel> kernel) {
  if (kernel.has_value() && !tessel_runtime::blocked_data::f143_kernel_supported(*kernel)) {
    state.SkipWithError("kernel not supported by this processor");
    return;
  }
  // The input here is bytes, so a row of size n decodes n values into 4n bytes of floats.
  const std::vector<std::uint8_t> bytes = random_bytes(input_bytes(state));
  std::vector<float> values(bytes.size());
  for (auto _ : state) {
    // The same fixed scale is used for every iteration and every kernel, so the rows differ only
    // by kernel.
    const auto decoded = kernel.has_value() ? tessel_runtime::blocked_data::f143_decode(bytes, -7, values, *kernel)
                                            : tessel_runtime::blocked_data::f143_decode(bytes, -7, values);
    if (!decoded.has_value()) state.SkipWithError(decoded.error().message.c_str());
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  report(state, bytes.size(), values.size() * sizeof(float));
}

// Each direction with the kernel the library picks, then with each kernel.
const bool registered_conversions = [] {
  // This runs during static initialization and only collects rows for main to register. The names
  // are "f143/encode" for the library's choice and "f143/encode/" followed by the kernel's name
  // for each forced kernel.
  tessel_bench::add("f143/encode", BLOCK_SIZES, [](benchmark::State& state) { encode(state, std::nullopt); });
  // All three kernels are registered on every machine, and support is checked only when the row
  // runs.
  for (const F143Kernel kernel : {F143Kernel::portable, F143Kernel::avx2, F143Kernel::avx512}) {
    tessel_bench::add(fmt::format("f143/encode/{}", tessel_runtime::blocked_data::f143_kernel_name(kernel)), BLOCK_SIZES,
                      [kernel](benchmark::State& state) { encode(state, kernel); });
  }
  tessel_bench::add("f143/decode", BLOCK_SIZES, [](benchmark::State& state) { decode(state, std::nullopt); });
  for (const F143Kernel kernel : {F143Kernel::portable, F143Kernel::avx2, F143Kernel::avx512}) {
    tessel_bench::add(fmt::format("f143/decode/{}", tessel_runtime::blocked_data::f143_kernel_name(kernel)), BLOCK_SIZES,
                      [kernel](benchmark::State& state) { decode(state, kernel); });
  }
  return true;
}();

// A plain copy of the same input size. Counting both source and target makes a 1 MiB copy report 2
// MiB an iteration, the same accounting the conversion rows use.
const bool registered_baseline = tessel_bench::add("f143/baseline_memcpy", BLOCK_SIZES, [](benchmark::State& state) {
  const std::vector<std::uint8_t> source = random_bytes(input_bytes(state));
  std::vector<std::uint8_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  report(state, source.size(), target.size());
});

}  // namespace

// Tensors in blocks, each with its own scale: the library's one pass
// (`f143_encode_blocks`, `f143_decode_blocks`) beside the way a caller does it
// with the per-block functions (`f143_scale`, then `f143_encode` or
// `f143_decode`, block by block). Sizes are the bytes of the tensor's floats
// for both directions, so every row compares with `f143/baseline_memcpy` of
// the same size: a memcpy of the floats.
namespace {

using tessel_runtime::blocked_data::f143_block_count;

// Elements per block; each of these sizes gets its own full set of rows.
constexpr std::size_t TENSOR_BLOCK_SIZES[] = {32, 256};

// Normal values whose magnitude changes by up to 2^20 every 1000 elements.
std::vector<float> tensor_values(std::size_t count) {
  // The exponent is random() % 41 - 20, which ranges from -20 to 20. A draw of 3, for example,
  // multiplies its run of 1000 values by 2^-17.
  std::vector<float> values = random_values(count);
  std::mt19937 random(17);
  for (std::size_t start = 0; start < count; start += 1000) {
    const float factor = std::ldexp(1.0F, static_cast<int>(random() % 41) - 20);
    // The min bounds the last run to count % 1000 values when count is not a multiple of 1000;
    // 262144 floats end with a run of 144.
    for (std::size_t i = start; i < std::min(count, start + 1000); ++i) values[i] *= factor;
  }
  return values;
}

void encode_tensor(benchmark::State& state, std::size_t block_size, std::optional<F143Kernel> kernel) {
  using namespace tessel_runtime::blocked_data;
  if (kernel.has_value() && !f143_kernel_supported(*kernel)) {
    state.SkipWithError("kernel not supported by this processor");
    return;
  }
  const std::vector<float> values = tensor_values(input_bytes(state) / sizeof(float));
  // One int8 scale per block; the blocked call writes all of them on each iteration.
  std::vector<std::int8_t> scales(f143_block_count(values.size(), block_size));
  std::vector<std::uint8_t> bytes(values.size());
  for (auto _ : state) {
    const auto encoded = kernel.has_value() ? f143_encode_blocks(values, block_size, scales, bytes, *kernel)
                                            : f143_encode_blocks(values, block_size, scales, bytes);
    if (!encoded.has_value()) state.SkipWithError(encoded.error().message.c_str());
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  // The written bytes include the scales, at one byte each since they are int8.
  report(state, values.size() * sizeof(float), bytes.size() + scales.size());
}

// Unlike the single-block encode row, this row computes each block's scale inside the timed loop
// before encoding that block.
void encode_tensor_by_blocks(benchmark::State& state, std::size_t block_size) {
  using namespace tessel_runtime::blocked_data;
  const std::vector<float> values = tensor_values(input_bytes(state) / sizeof(float));
  std::vector<std::int8_t> scales(f143_block_count(values.size(), block_size));
  std::vector<std::uint8_t> bytes(values.size());
  const std::span<const float> all(values);
  for (auto _ : state) {
    // The block index advances with start, so scales[block] pairs with values[start, start +
    // length). The min shortens a final partial block: 1000 floats at block size 256 end with a
    // block of 232.
    for (std::size_t start = 0, block = 0; start < values.size(); start += block_size, ++block) {
      const std::size_t length = std::min(block_size, values.size() - start);
      scales[block] = f143_scale(all.subspan(start, length));
      // No kernel is named, so each block uses the library's default choice, matching the default
      // blocked row.
      const auto encoded = f143_encode(all.subspan(start, length), scales[block], std::span(bytes).subspan(start, length));
      if (!encoded.has_value()) state.SkipWithError(encoded.error().message.c_str());
    }
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  report(state, values.size() * sizeof(float), bytes.size() + scales.size());
}

void decode_tensor(benchmark::State& state, std::size_t block_size, std::optional<F143Kernel> kernel) {
  using namespace tessel_runtime::blocked_data;
  if (kernel.has_value() && !f143_kernel_supported(*kernel)) {
    state.SkipWithError("kernel not supported by this processor");
    return;
  }
  // A quarter of the sweep size in bytes, so the floats written equal the size and match the
  // memcpy row of the same size. The 1 MiB row decodes 262144 bytes into 1 MiB of floats.
  const std::vector<std::uint8_t> bytes = random_bytes(input_bytes(state) / sizeof(float));
  std::vector<std::int8_t> scales(f143_block_count(bytes.size(), block_size));
  // Scales cycle from -32 to 31 by block index: block 0 gets -32, block 33 gets 1, and block 64
  // starts again at -32.
  for (std::size_t block = 0; block < scales.size(); ++block) scales[block] = static_cast<std::int8_t>(block % 64) - 32;
  std::vector<float> values(bytes.size());
  for (auto _ : state) {
    const auto decoded = kernel.has_value() ? f143_decode_blocks(bytes, block_size, scales, values, *kernel)
                                            : f143_decode_blocks(bytes, block_size, scales, values);
    if (!decoded.has_value()) state.SkipWithError(decoded.error().message.c_str());
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  // The bytes read include the one-byte scales.
  report(state, bytes.size() + scales.size(), values.size() * sizeof(float));
}

void decode_tensor_by_blocks(benchmark::State& state, std::size_t block_size) {
  using namespace tessel_runtime::blocked_data;
  const std::vector<std::uint8_t> bytes = random_bytes(input_bytes(state) / sizeof(float));
  std::vector<std::int8_t> scales(f143_block_count(bytes.size(), block_size));
  // These are the same scales as in decode_tensor, so both rows decode identical inputs.
  for (std::size_t block = 0; block < scales.size(); ++block) scales[block] = static_cast<std::int8_t>(block % 64) - 32;
  std::vector<float> values(bytes.size());
  const std::span<const std::uint8_t> all(bytes);
  for (auto _ : state) {
    for (std::size_t start = 0, block = 0; start < bytes.size(); start += block_size, ++block) {
      const std::size_t length = std::min(block_size, bytes.size() - start);
      // Each block's bytes decode into the matching span of values with that block's own scale.
      const auto decoded = f143_decode(all.subspan(start, length), scales[block], std::span(values).subspan(start, length));
      if (!decoded.has_value()) state.SkipWithError(decoded.error().message.c_str());
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  report(state, bytes.size() + scales.size(), values.size() * sizeof(float));
}

// Each block size gets ten rows: the library's choice for each direction, each of the three
// kernels in both directions, and the two per-block baselines.
const bool registered_tensors = [] {
  for (const std::size_t block_size : TENSOR_BLOCK_SIZES) {
    tessel_bench::add(fmt::format("f143/encode_blocks/block:{}", block_size), BLOCK_SIZES,
                      [block_size](benchmark::State& state) { encode_tensor(state, block_size, std::nullopt); });
    tessel_bench::add(fmt::format("f143/decode_blocks/block:{}", block_size), BLOCK_SIZES,
                      [block_size](benchmark::State& state) { decode_tensor(state, block_size, std::nullopt); });
    for (const F143Kernel kernel : {F143Kernel::portable, F143Kernel::avx2, F143Kernel::avx512}) {
      const auto name = tessel_runtime::blocked_data::f143_kernel_name(kernel);
      tessel_bench::add(fmt::format("f143/encode_blocks/{}/block:{}", name, block_size), BLOCK_SIZES,
                        [block_size, kernel](benchmark::State& state) { encode_tensor(state, block_size, kernel); });
      tessel_bench::add(fmt::format("f143/decode_blocks/{}/block:{}", name, block_size), BLOCK_SIZES,
                        [block_size, kernel](benchmark::State& state) { decode_tensor(state, block_size, kernel); });
    }
    // The baselines have no kernel variants because the per-block functions are called without a
    // kernel.
    tessel_bench::add(fmt::format("f143/encode_blocks/baseline_scale_then_encode/block:{}", block_size), BLOCK_SIZES,
                      [block_size](benchmark::State& state) { encode_tensor_by_blocks(state, block_size); });
    tessel_bench::add(fmt::format("f143/decode_blocks/baseline_decode_per_block/block:{}", block_size), BLOCK_SIZES,
                      [block_size](benchmark::State& state) { decode_tensor_by_blocks(state, block_size); });
  }
  return true;
}();

}  // namespace
