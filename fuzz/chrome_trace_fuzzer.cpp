// write_chrome_trace on arbitrary reports: hostile bytes in every string,
// cycle readings near the 32-bit wrap, tiles the topology does not map, and a
// schedule whose transfers name any tile. The document is read back with
// simdjson, which rejects invalid JSON and invalid UTF-8. The oracle rebuilds
// every complete event independently: its name, operation and kernel with each byte that
// does not begin well-formed UTF-8 replaced by U+FFFD, and its ts and dur from
// the readings unwrapped by modular differences and scaled in 128 bits, and
// checks that ts + dur is the end in double arithmetic.
#include <fuzzer/FuzzedDataProvider.h>

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tessel_inspect/trace/chrome_trace.hpp"
#include "tessel_testing/property.hpp"

namespace {

using tessel_testing::require;

__extension__ using u128 = unsigned __int128;  // __extension__: a GCC and clang type outside ISO C++

std::string text(FuzzedDataProvider& input) {
  return input.ConsumeRandomLengthString(24);
}

// The code point length of the well-formed UTF-8 sequence at `i`, or 0: the
// sequence decoded and its value checked against the shortest form, the
// surrogates and U+10FFFF.
std::size_t well_formed(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned lead = byte(i);
  std::size_t length = 0;
  std::uint32_t value = 0;
  if ((lead & 0xE0U) == 0xC0U) {
    length = 2;
    value = lead & 0x1FU;
  } else if ((lead & 0xF0U) == 0xE0U) {
    length = 3;
    value = lead & 0x0FU;
  } else if ((lead & 0xF8U) == 0xF0U) {
    length = 4;
    value = lead & 0x07U;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0U) != 0x80U) return 0;
    value = value << 6U | (byte(i + k) & 0x3FU);
  }
  const std::uint32_t shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (value < shortest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

std::string replaced(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
    } else if (const auto length = well_formed(s, i); length != 0) {
      out.append(s, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// `cycles` at `clock_hz` in ticks of 1/1024 microsecond, rounded to the nearest.
std::uint64_t ticks(u128 cycles, std::uint64_t clock_hz) {
  const u128 count = (cycles * 1'024'000'000U + clock_hz / 2) / clock_hz;
  return count > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(count);
}

// `count` ticks in microseconds as the nearest double (scaling by a power of
// two is exact).
double microseconds(std::uint64_t count) { return std::ldexp(static_cast<double>(count), -10); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  tessel_package::ProfileReport report;
  report.clock_hz = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::uint64_t>(1, 4)
                                        : input.ConsumeIntegral<std::uint64_t>();
  const auto tiles = input.ConsumeIntegralInRange<std::size_t>(0, 4);
  for (std::size_t t = 0; t < tiles; ++t) {
    auto& tile = report.tiles.emplace_back();
    tile.physical_tile = input.ConsumeIntegralInRange<std::uint32_t>(0, 1600);
    const auto samples = input.ConsumeIntegralInRange<std::uint32_t>(0, 12);
    for (std::uint32_t i = 0; i < samples; ++i) {
      auto& sample = tile.samples.emplace_back();
      sample.step.local_index = i;
      sample.step.phase = input.ConsumeIntegralInRange<std::uint32_t>(0, 3);
      sample.step.kind = static_cast<tessel_package::ProfileStepKind>(input.ConsumeIntegralInRange(0, 3));
      sample.step.operation = text(input);
      sample.step.kernel = text(input);
      const auto entries = input.ConsumeIntegralInRange(0, 3);
      for (int e = 0; e < entries; ++e) sample.step.metadata.push_back({text(input), text(input)});
      const bool near_wrap = input.ConsumeBool();
      sample.start_cycle = near_wrap ? 0xFFFF'FFF0U + input.ConsumeIntegralInRange<std::uint32_t>(0, 15)
                                     : input.ConsumeIntegral<std::uint32_t>();
      sample.end_cycle = input.ConsumeIntegral<std::uint32_t>();
    }
  }
  tessel_compiler::Schedule schedule;
  schedule.phases.push_back(tessel_compiler::Phase::Exchange{});
  auto& transfers = std::get<tessel_compiler::Phase::Exchange>(schedule.phases.back().value).transfers;
  const auto transfer_count = input.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < transfer_count; ++i) {
    transfers.push_back({.source_tile = input.ConsumeIntegralInRange<std::uint16_t>(0, 1500),
                         .destination_tile = input.ConsumeIntegralInRange<std::uint16_t>(0, 1500),
                         .tensor = tessel_compiler::TensorId(input.ConsumeIntegral<std::uint64_t>()),
                         .bytes = input.ConsumeIntegral<std::uint32_t>(),
                         .staging_address = std::nullopt});
  }
  tessel_inspect::TraceOptions options;
  options.process_name = text(input);
  if (input.ConsumeBool()) options.schedule = &schedule;

  std::ostringstream out;
  const auto written = tessel_inspect::write_chrome_trace(out, report, options);
  if (report.clock_hz == 0) {
    require(!written && written.error().message == "profile clock rate is zero" && out.str().empty());
    return 0;
  }
  require(written.has_value());
  const std::string document_text = out.str();

  simdjson::dom::parser parser;
  simdjson::dom::element document;
  require(parser.parse(document_text).get(document) == simdjson::SUCCESS);
  simdjson::dom::array events;
  require(document["traceEvents"].get(events) == simdjson::SUCCESS);

  // The complete events, in report order, against the oracle.
  std::size_t tile = 0;
  std::size_t sample = 0;
  u128 last = 0;
  for (simdjson::dom::object event : events) {
    std::string_view phase;
    require(event["ph"].get(phase) == simdjson::SUCCESS);
    if (phase != "X") continue;
    while (tile < report.tiles.size() && sample == report.tiles[tile].samples.size()) {
      ++tile;
      sample = 0;
    }
    require(tile < report.tiles.size());
    const auto& expected = report.tiles[tile].samples[sample];
    // Unwrapped: the first reading as it is, then forward by the modular difference.
    const auto forward = [&](std::uint32_t reading) {
      last += static_cast<std::uint32_t>(reading - static_cast<std::uint32_t>(last));
      return last;
    };
    const u128 start = sample == 0 ? (last = expected.start_cycle) : forward(expected.start_cycle);
    const u128 end = forward(expected.end_cycle);
    double ts = -1;
    double dur = -1;
    std::string_view operation;
    std::string_view kernel;
    std::uint64_t tid = 0;
    require(event["ts"].get(ts) == simdjson::SUCCESS && event["dur"].get(dur) == simdjson::SUCCESS);
    require(event["args"]["operation"].get(operation) == simdjson::SUCCESS &&
            event["args"]["kernel"].get(kernel) == simdjson::SUCCESS);
    require(event["tid"].get(tid) == simdjson::SUCCESS && tid == report.tiles[tile].physical_tile);
    require(operation == replaced(expected.step.operation));
    // Named by kernel for compute steps that have one, by kind otherwise.
    static constexpr const char* KINDS[] = {"exchange", "compute", "synchronization", "idle"};
    std::string_view name;
    require(event["name"].get(name) == simdjson::SUCCESS);
    const bool by_kernel = expected.step.kind == tessel_package::ProfileStepKind::Compute && !expected.step.kernel.empty();
    require(by_kernel ? name == replaced(expected.step.kernel) : name == KINDS[static_cast<int>(expected.step.kind)]);
    require(kernel == replaced(expected.step.kernel));
    const auto start_ticks = ticks(start, report.clock_hz);
    const auto end_ticks = ticks(end, report.clock_hz);
    require(ts == microseconds(start_ticks));
    require(dur == microseconds(end_ticks - start_ticks));
    // Below 2^53 ticks a viewer's ts + dur is the end to the bit.
    if (end_ticks < (std::uint64_t{1} << 53U)) require(ts + dur == microseconds(end_ticks));
    ++sample;
  }
  while (tile < report.tiles.size() && sample == report.tiles[tile].samples.size()) {
    ++tile;
    sample = 0;
  }
  require(tile == report.tiles.size());
  return 0;
}
