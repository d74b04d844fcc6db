#include <catch2/catch.hpp>

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tessel_exchange/topology.hpp"
#include "tessel_inspect/trace/chrome_trace.hpp"
#include "tessel_inspect/trace/profile_timeline.hpp"
#include "tessel_runtime/profiling/profile_buffer.hpp"
#include "tessel_testing/builders.hpp"
#include "tessel_testing/matchers.hpp"
#include "tessel_testing/trace_fixtures.hpp"
#include "tessel_workload/workload.hpp"

using namespace trace_fixtures;
using tessel_inspect::CycleSpan;
using tessel_inspect::TraceOptions;
using tessel_inspect::write_chrome_trace;
using tessel_package::ProfileReport;
using tessel_testing::fails_with;
using tessel_testing::transfer;

namespace {

std::string trace_text(const ProfileReport& report, const TraceOptions& options = {}) {
  std::ostringstream out;
  const auto written = write_chrome_trace(out, report, options);
  REQUIRE(written.has_value());
  return out.str();
}

std::uint64_t nanoseconds_of(double microseconds) { return static_cast<std::uint64_t>(std::llround(microseconds * 1000.0)); }

// One complete event as the tests read it back.
struct Slice {
  std::uint64_t tid = 0;
  std::uint64_t start_ns = 0;
  std::uint64_t duration_ns = 0;
  std::string name;
  std::string category;
  simdjson::dom::object args;
};

// A parsed trace: its slices by tid (in document order), thread names and
// sort indices, and its flow events.
struct ParsedTrace {
  simdjson::dom::parser parser;
  std::map<std::uint64_t, std::vector<Slice>> slices;
  std::map<std::uint64_t, std::string> thread_names;
  std::map<std::uint64_t, std::uint64_t> sort_indices;
  std::vector<simdjson::dom::object> flows;
  std::string process_name;
};

// Parses `text` with a real JSON parser and checks what every trace must
// hold: every event has ph, ts, pid and tid; dur >= 0; a tile's slices do not
// overlap; every tile with slices is named and has a sort index.
void parse_and_check(const std::string& text, ParsedTrace& trace) {
  simdjson::dom::element document;
  REQUIRE(trace.parser.parse(text).get(document) == simdjson::SUCCESS);
  simdjson::dom::array events;
  REQUIRE(document["traceEvents"].get(events) == simdjson::SUCCESS);
  for (simdjson::dom::object event : events) {
    std::string_view phase;
    double ts = 0;
    std::uint64_t pid = 0;
    std::uint64_t tid = 0;
    REQUIRE(event["ph"].get(phase) == simdjson::SUCCESS);
    REQUIRE(event["ts"].get(ts) == simdjson::SUCCESS);
    REQUIRE(event["pid"].get(pid) == simdjson::SUCCESS);
    REQUIRE(event["tid"].get(tid) == simdjson::SUCCESS);
    CHECK(pid == 0);
    if (phase == "X") {
      double dur = -1;
      REQUIRE(event["dur"].get(dur) == simdjson::SUCCESS);
      REQUIRE(dur >= 0);
      Slice slice;
      slice.tid = tid;
      slice.start_ns = nanoseconds_of(ts);
      slice.duration_ns = nanoseconds_of(dur);
      std::string_view name;
      std::string_view category;
      REQUIRE(event["name"].get(name) == simdjson::SUCCESS);
      REQUIRE(event["cat"].get(category) == simdjson::SUCCESS);
      REQUIRE(event["args"].get(slice.args) == simdjson::SUCCESS);
      slice.name = std::string(name);
      slice.category = std::string(category);
      trace.slices[tid].push_back(std::move(slice));
    } else if (phase == "M") {
      std::string_view name;
      REQUIRE(event["name"].get(name) == simdjson::SUCCESS);
      if (name == "thread_name") {
        std::string_view thread;
        REQUIRE(event["args"]["name"].get(thread) == simdjson::SUCCESS);
        trace.thread_names[tid] = std::string(thread);
      } else if (name == "thread_sort_index") {
        std::uint64_t index = 0;
        REQUIRE(event["args"]["sort_index"].get(index) == simdjson::SUCCESS);
        trace.sort_indices[tid] = index;
      } else {
        REQUIRE(name == "process_name");
        std::string_view process;
        REQUIRE(event["args"]["name"].get(process) == simdjson::SUCCESS);
        trace.process_name = std::string(process);
      }
    } else {
      REQUIRE((phase == "s" || phase == "f"));
      trace.flows.push_back(event);
    }
  }
  for (const auto& [tid, slices] : trace.slices) {
    CAPTURE(tid);
    CHECK(trace.thread_names.count(tid) == 1);
    CHECK(trace.sort_indices[tid] == tid);
    for (std::size_t i = 1; i < slices.size(); ++i) {
      CHECK(slices[i - 1].start_ns + slices[i - 1].duration_ns <= slices[i].start_ns);
    }
  }
}

// Nanoseconds of `cycles` at 1.5 GHz, rounded to the nearest: 2c/3 + 1/2.
std::uint64_t at_1_5_ghz(std::uint64_t cycles) { return (4 * cycles + 3) / 6; }

}  // namespace

TEST_CASE("a small report exports to this trace") {
  const auto schedule = tessel_testing::schedule(
      4, {tessel_testing::exchange_phase({transfer(0, 3, 7, 64)}), tessel_testing::compute_phase(1)});
  const auto text = trace_text(two_tile_report(), {.topology = tessel_exchange::Topology::slate(),
                                                   .schedule = &schedule,
                                                   .process_name = "slate"});
  // 1500 cycles at 1.5 GHz are 1 us; 1501 cycles 1000.667 ns, rounded to 1001.
  const std::string expected = R"json({"traceEvents":[
{"ph":"M","ts":0,"pid":0,"tid":0,"name":"process_name","args":{"name":"slate"}},
{"ph":"M","ts":0,"pid":0,"tid":66,"name":"thread_name","args":{"name":"tile 3 (physical 66, row 1, column 2)"}},
{"ph":"M","ts":0,"pid":0,"tid":66,"name":"thread_sort_index","args":{"sort_index":66}},
{"ph":"X","ts":1.000,"dur":1.000,"pid":0,"tid":66,"name":"sync before layer 0 matmul","cat":"synchronization","args":{"kernel":"","phase":0,"epoch":0,"index":0,"active":"true"}},
{"ph":"X","ts":2.000,"dur":1.000,"pid":0,"tid":66,"name":"exchange for gemm_f16 (inner)","cat":"exchange","args":{"kernel":"","phase":0,"epoch":0,"index":1,"active":"true","receive_count":"1"}},
{"ph":"X","ts":3.000,"dur":3.001,"pid":0,"tid":66,"name":"layer 0 matmul","cat":"compute","args":{"kernel":"gemm_f16","phase":1,"epoch":0,"index":2,"role":"inner","semantic_region":"encoder"}},
{"ph":"M","ts":0,"pid":0,"tid":0,"name":"thread_name","args":{"name":"tile 0 (physical 0, row 0, column 0)"}},
{"ph":"M","ts":0,"pid":0,"tid":0,"name":"thread_sort_index","args":{"sort_index":0}},
{"ph":"X","ts":1.000,"dur":0.001,"pid":0,"tid":0,"name":"sync before layer 0 matmul","cat":"synchronization","args":{"kernel":"","phase":0,"epoch":0,"index":0,"active":"true"}},
{"ph":"X","ts":1.001,"dur":1.999,"pid":0,"tid":0,"name":"exchange for gemm_f16 (inner)","cat":"exchange","args":{"kernel":"","phase":0,"epoch":0,"index":1,"active":"true","send_count":"1"}},
{"ph":"X","ts":3.000,"dur":3.000,"pid":0,"tid":0,"name":"idle during gemm_f16 (inner)","cat":"idle","args":{"kernel":"","phase":1,"epoch":0,"index":2,"active":"false","semantic_region":"encoder"}},
{"ph":"s","id":1,"ts":1.001,"pid":0,"tid":0,"cat":"transfer","name":"tensor 7 (64 bytes)"},
{"ph":"f","bp":"e","id":1,"ts":2.000,"pid":0,"tid":66,"cat":"transfer","name":"tensor 7 (64 bytes)"}
],"displayTimeUnit":"ns","otherData":{"clock_hz":1500000000}}
)json";
  CHECK(text == expected);
  ParsedTrace trace;
  parse_and_check(text, trace);
  CHECK(trace.process_name == "slate");
  CHECK(trace.flows.size() == 2);
}

TEST_CASE("a tile's counter is unwrapped so time never runs backwards") {
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  using Spans = std::vector<CycleSpan>;
  constexpr std::uint64_t WRAP = std::uint64_t{1} << 32U;
  const auto [name, readings, expected] = GENERATE(table<std::string, Pairs, Spans>({
      {"no wrap", {{10, 20}, {25, 30}}, {{10, 20}, {25, 30}}},
      {"equal readings", {{5, 5}, {5, 5}}, {{5, 5}, {5, 5}}},
      {"an end below its start", {{0xFFFF'FF00, 0x100}}, {{0xFFFF'FF00, WRAP + 0x100}}},
      {"steps after a wrap", {{0xFFFF'FFF0, 0xFFFF'FFFF}, {5, 0x10}}, {{0xFFFF'FFF0, 0xFFFF'FFFF}, {WRAP + 5, WRAP + 0x10}}},
      {"a wrap in the gap between steps", {{0xFFFF'FFF0, 0xFFFF'FFF8}, {0x4, 0x8}}, {{0xFFFF'FFF0, 0xFFFF'FFF8}, {WRAP + 4, WRAP + 8}}},
      {"a wrap exactly at zero", {{0xFFFF'FFFF, 0}, {0, 1}}, {{0xFFFF'FFFF, WRAP}, {WRAP, WRAP + 1}}},
      {"three wraps",
       {{0xF000'0000, 0x1000'0000}, {0x1000'0000, 0xF000'0000}, {0xF000'0000, 0x5}, {0x6, 0x2}},
       {{0xF000'0000, WRAP + 0x1000'0000},
        {WRAP + 0x1000'0000, WRAP + 0xF000'0000},
        {WRAP + 0xF000'0000, 2 * WRAP + 5},
        {2 * WRAP + 6, 3 * WRAP + 2}}},
  }));
  CAPTURE(name);
  const auto report = ProfileReport{.clock_hz = CLOCK_HZ, .tiles = {tile(5, readings)}};
  CHECK(tessel_inspect::unwrapped_cycles(report.tiles[0]) == expected);

  // The trace places every slice at the unwrapped cycles, to the nanosecond.
  ParsedTrace trace;
  parse_and_check(trace_text(report), trace);
  const auto& slices = trace.slices[5];
  REQUIRE(slices.size() == expected.size());
  for (std::size_t i = 0; i < slices.size(); ++i) {
    CHECK(slices[i].start_ns == at_1_5_ghz(expected[i].start));
    CHECK(slices[i].start_ns + slices[i].duration_ns == at_1_5_ghz(expected[i].end));
  }
}

TEST_CASE("times stay exact to the nanosecond over a long run") {
  // 40 steps of 2^31 + 1 cycles: 20 wraps, about 57 s at 1.5 GHz.
  constexpr std::uint64_t LENGTH = (std::uint64_t{1} << 31U) + 1;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> readings;
  for (std::uint64_t i = 0; i < 40; ++i) {
    readings.emplace_back(static_cast<std::uint32_t>(7 + i * LENGTH), static_cast<std::uint32_t>(7 + (i + 1) * LENGTH));
  }
  ParsedTrace trace;
  parse_and_check(trace_text({.clock_hz = CLOCK_HZ, .tiles = {tile(9, readings)}}), trace);
  const auto& slices = trace.slices[9];
  REQUIRE(slices.size() == 40);
  for (std::uint64_t i = 0; i < 40; ++i) {
    CAPTURE(i);
    CHECK(slices[i].start_ns == at_1_5_ghz(7 + i * LENGTH));
    CHECK(slices[i].start_ns + slices[i].duration_ns == at_1_5_ghz(7 + (i + 1) * LENGTH));
  }
}

TEST_CASE("hostile names and metadata export as valid JSON that reads back as the replaced text") {
  const std::string replacement = "\xEF\xBF\xBD";
  const auto [name, input, read_back] = GENERATE_REF(table<std::string, std::string, std::string>({
      {"quotes and backslashes", R"(say "hi" \ \\n)", R"(say "hi" \ \\n)"},
      {"every control character", std::string("\x00\x01\x08\x09\x0A\x0C\x0D\x1B\x1F\x7F", 10),
       std::string("\x00\x01\x08\x09\x0A\x0C\x0D\x1B\x1F\x7F", 10)},
      {"well-formed UTF-8 of every length", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E"},
      {"a stray continuation byte", "a\x80z", "a" + replacement + "z"},
      {"bytes never used in UTF-8", "\xFF\xFE\xC0\xC1\xF5", replacement + replacement + replacement + replacement + replacement},
      {"an overlong slash", "\xC0\xAF", replacement + replacement},
      {"an overlong three-byte form", "\xE0\x80\xAF", replacement + replacement + replacement},
      {"a surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
      {"past U+10FFFF", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
      {"a sequence cut short at the end", "ok\xE2\x82", "ok" + replacement + replacement},
      {"a sequence cut short by a quote", "\xE2\"", replacement + "\""},
      {"a line and paragraph separator", "\xE2\x80\xA8\xE2\x80\xA9", "\xE2\x80\xA8\xE2\x80\xA9"},
  }));
  CAPTURE(name);
  auto hostile = sample(0, 0, tessel_package::ProfileStepKind::Compute, input, 0, 10, {{input, input}, {"v", input}}, input);
  const ProfileReport report{.clock_hz = CLOCK_HZ, .tiles = {{.physical_tile = 3, .samples = {hostile}}}};
  ParsedTrace trace;
  parse_and_check(trace_text(report, {.topology = tessel_exchange::Topology::slate(), .schedule = nullptr, .process_name = input}),
                  trace);
  CHECK(trace.process_name == read_back);
  const auto& slice = trace.slices[3].at(0);
  CHECK(slice.name == read_back);
  std::string_view kernel;
  std::string_view value;
  std::string_view keyed;
  REQUIRE(slice.args["kernel"].get(kernel) == simdjson::SUCCESS);
  REQUIRE(slice.args["v"].get(value) == simdjson::SUCCESS);
  REQUIRE(slice.args[read_back].get(keyed) == simdjson::SUCCESS);
  CHECK(kernel == read_back);
  CHECK(value == read_back);
  CHECK(keyed == read_back);
}

TEST_CASE("a special byte at any position of a text of any length is escaped") {
  // Texts of 0 to 24 bytes with one byte to escape at each position, so that
  // every word boundary of the writer's eight-byte checks is crossed.
  std::vector<std::string> texts;
  for (std::size_t length = 0; length <= 24; ++length) {
    texts.emplace_back(length, 'a');
    for (std::size_t position = 0; position < length; ++position) {
      for (const char special : {'"', '\\', '\n', '\x01', '\x80'}) {
        texts.emplace_back(length, 'a');
        texts.back()[position] = special;
      }
    }
  }
  tessel_package::TileProfile profile{.physical_tile = 1, .samples = {}};
  for (std::uint32_t i = 0; i < texts.size(); ++i) {
    profile.samples.push_back(sample(i, 0, tessel_package::ProfileStepKind::Compute, texts[i], i, i + 1));
  }
  ParsedTrace trace;
  parse_and_check(trace_text({.clock_hz = CLOCK_HZ, .tiles = {profile}}), trace);
  const auto& slices = trace.slices[1];
  REQUIRE(slices.size() == texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string expected = texts[i];
    if (const auto high = expected.find('\x80'); high != std::string::npos) expected.replace(high, 1, "\xEF\xBF\xBD");
    CAPTURE(texts[i]);
    CHECK(slices[i].name == expected);
  }
}

TEST_CASE("metadata names that repeat or shadow a step field are numbered") {
  auto step = sample(4, 2, tessel_package::ProfileStepKind::Compute, "op", 0, 10,
                     {{"layer", "1"}, {"phase", "p"}, {"layer", "2"}, {"layer", "3"}}, "k");
  const ProfileReport report{.clock_hz = CLOCK_HZ, .tiles = {{.physical_tile = 1, .samples = {step}}}};
  const auto text = trace_text(report);
  CHECK(text.find(R"("args":{"kernel":"k","phase":2,"epoch":0,"index":4,"layer":"1","phase#2":"p","layer#2":"2","layer#3":"3"})") !=
        std::string::npos);
  ParsedTrace trace;
  parse_and_check(text, trace);
}

TEST_CASE("tiles that no logical tile maps to are named by their position") {
  tessel_exchange::Topology topology{.logical_to_physical = {130}};
  const ProfileReport report{.clock_hz = CLOCK_HZ, .tiles = {tile(130, {{0, 1}}), tile(200, {{0, 1}})}};
  ParsedTrace trace;
  parse_and_check(trace_text(report, {.topology = topology, .schedule = nullptr, .process_name = "board"}), trace);
  CHECK(trace.thread_names[130] == "tile 0 (physical 130, row 2, column 2)");
  CHECK(trace.thread_names[200] == "physical tile 200 (row 3, column 8)");
  CHECK(trace.process_name == "board");
}

TEST_CASE("export fails on a zero clock rate and on a failing stream") {
  std::ostringstream out;
  CHECK_THAT(write_chrome_trace(out, ProfileReport{.clock_hz = 0, .tiles = {}}), fails_with("profile clock rate is zero"));
  CHECK(out.str().empty());

  std::ostream broken(nullptr);
  CHECK_THAT(write_chrome_trace(broken, two_tile_report()), fails_with("trace output failed"));
}

TEST_CASE("flows join each sender's exchange to its receiver's in the same phase") {
  using tessel_package::ProfileStepKind;
  // Logical tiles 0, 1, 2 on physical 0, 2, 64; tile 2 is not profiled.
  const auto exchange_tile = [](std::uint32_t physical, std::uint32_t offset) {
    return tessel_package::TileProfile{
        .physical_tile = physical,
        .samples = {sample(0, 0, ProfileStepKind::Synchronization, "sync", offset, offset + 10),
                    sample(1, 0, ProfileStepKind::Exchange, "exchange", offset + 10, offset + 40),
                    sample(2, 1, ProfileStepKind::Compute, "compute", offset + 40, offset + 90),
                    sample(3, 2, ProfileStepKind::Synchronization, "sync", offset + 90, offset + 100),
                    sample(4, 2, ProfileStepKind::Exchange, "exchange", offset + 100, offset + 160)}};
  };
  const ProfileReport report{.clock_hz = 1'000'000'000, .tiles = {exchange_tile(2, 1000), exchange_tile(0, 0)}};
  const auto schedule = tessel_testing::schedule(
      3, {tessel_testing::exchange_phase({transfer(0, 1, 10, 16), transfer(1, 1, 11, 16), transfer(1, 2, 12, 16)}),
          tessel_testing::compute_phase(1), tessel_testing::exchange_phase({transfer(1, 0, 13, 16)})});
  ParsedTrace trace;
  parse_and_check(trace_text(report, {.topology = tessel_exchange::Topology::slate(), .schedule = &schedule, .process_name = "slate"}), trace);
  // (ph, id, tid, ts in ns, name) of every flow event.
  using Flow = std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::string>;
  std::vector<Flow> flows;
  for (auto event : trace.flows) {
    flows.emplace_back(std::string(std::string_view(event["ph"])), std::uint64_t(event["id"]), std::uint64_t(event["tid"]),
                       nanoseconds_of(double(event["ts"])), std::string(std::string_view(event["name"])));
  }
  CHECK(flows == std::vector<Flow>{{"s", 1, 0, 10, "tensor 10 (16 bytes)"},
                                   {"f", 1, 2, 1010, "tensor 10 (16 bytes)"},
                                   {"s", 2, 2, 1100, "tensor 13 (16 bytes)"},
                                   {"f", 2, 0, 100, "tensor 13 (16 bytes)"}});
}

TEST_CASE("a whole machine's planned profile exports the cycles written into its buffer") {
  const auto granularity = GENERATE(tessel_runtime::ProfileGranularity::Step, tessel_runtime::ProfileGranularity::Phase);
  const auto boundary = GENERATE(true, false);
  CAPTURE(granularity, boundary);
  const auto workload = tessel_workload::make_workload({.allocations = 1472 * 4 * 3, .tile_count = 1472, .seed = 5});
  const auto topology = tessel_exchange::Topology::slate();
  const auto buffer = tessel_runtime::plan_profile_buffer(workload.graph.schedule, workload.programs, granularity,
                                                          topology, {.boundary_samples = boundary, .output_offset = 64, .regions = {}})
                          .value();
  const auto report = buffer.layout.decode(tessel_workload::synthetic_host_result(buffer), CLOCK_HZ).value();

  ParsedTrace trace;
  parse_and_check(trace_text(report, {.topology = topology, .schedule = &workload.graph.schedule, .process_name = "slate"}),
                  trace);
  REQUIRE(trace.slices.size() == 1472);
  std::size_t mismatches = 0;
  for (std::size_t t = 0; t < buffer.layout.tiles.size(); ++t) {
    const auto& tile = buffer.layout.tiles[t];
    const auto cycles = tessel_workload::synthetic_cycles(t, tile.steps.size());
    const auto& slices = trace.slices[tile.physical_tile];
    REQUIRE(slices.size() == tile.steps.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
      const bool same = slices[i].start_ns == at_1_5_ghz(cycles[i]) &&
                        slices[i].start_ns + slices[i].duration_ns == at_1_5_ghz(cycles[i + 1]) &&
                        slices[i].name == tile.steps[i].operation;
      if (!same) ++mismatches;
    }
  }
  CHECK(mismatches == 0);
  // Every busy tile receives its neighbour's output: one flow per transfer.
  CHECK(trace.flows.size() % 2 == 0);
  CHECK_FALSE(trace.flows.empty());
}
