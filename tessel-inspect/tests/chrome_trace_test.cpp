/*
 * Tests the Chrome trace export. Each test builds a profile report from fixtures, from hand-made
 * counter readings or from a synthetic whole-machine run, writes it with write_chrome_trace, and
 * reads the text back. parse_and_check is the shared reader: it fills a ParsedTrace with slices
 * per tid, thread names, sort indices and flow events, and it enforces the rules every trace must
 * keep. Times are compared in integer trace ticks of 1/1024 us, using ticks_of and at_1_5_ghz, so
 * rounding in the writer shows up exactly. Some tests instead pin the whole output text, which
 * fixes key order and number formatting.
 */
#include <catch2/catch.hpp>

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <span>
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

// Writes `report` with `options` into a string. The REQUIRE stops the test on a failed export, so
// callers never compare against a partial or empty trace.
std::string trace_text(const ProfileReport& report, const TraceOptions& options = {}) {
  std::ostringstream out;
  const auto written = write_chrome_trace(out, report, options);
  REQUIRE(written.has_value());
  return out.str();
}

// Trace ticks (1/1024 us) of a time read back in microseconds.
std::uint64_t ticks_of(double microseconds) { return static_cast<std::uint64_t>(std::llround(microseconds * 1024.0)); }

// One complete event as the tests read it back.
struct Slice {
  std::uint64_t tid = 0;
  double ts = 0;                 // as read, microseconds
  double dur = 0;                // as read, microseconds
  // start and duration are rounded from ts and dur, so overlap and end checks can compare
  // integers. ts and dur are kept as read because a viewer adds those doubles.
  std::uint64_t start = 0;       // trace ticks
  std::uint64_t duration = 0;    // trace ticks
  std::string name;
  std::string category;
  std::string operation;  // args.operation
  // A view into the owning ParsedTrace's parsed document. It is valid only while that parser lives
  // and has not parsed again.
  simdjson::dom::object args;
};

// A parsed trace: its slices by tid (in document order), thread names and
// sort indices, and its flow events.
struct ParsedTrace {
  // Owns the memory that every Slice::args and every flow object point into. This is why it lives
  // in the same struct, and why one ParsedTrace is filled by only one parse.
  simdjson::dom::parser parser;
  // Keyed by tid in a std::map, so iterating gives ascending tids. The tile and phase selection
  // test relies on this order for its expected list.
  std::map<std::uint64_t, std::vector<Slice>> slices;
  std::map<std::uint64_t, std::string> thread_names;
  // parse_and_check expects each tile's sort index to equal its tid.
  std::map<std::uint64_t, std::uint64_t> sort_indices;
  // Both the "s" and "f" events, kept raw and in document order for flows_of.
  std::vector<simdjson::dom::object> flows;
  std::string process_name;
};

// Parses `text` with a real JSON parser and checks what every trace must
// hold: every event has ph, ts, pid and tid; dur >= 0; a tile's slices do not
// overlap, also in a viewer's double arithmetic (ts + dur of each at most the
// next ts); every tile with slices is named and has a sort index.
void parse_and_check(const std::string& text, ParsedTrace& trace) {
  simdjson::dom::element document;
  // The whole text must be valid JSON with a traceEvents array, or the test stops here.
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
    // Every event belongs to the single process 0.
    CHECK(pid == 0);
    // "X" is a complete event carrying its own dur. Its name, cat and args.operation are all
    // required.
    if (phase == "X") {
      double dur = -1;
      REQUIRE(event["dur"].get(dur) == simdjson::SUCCESS);
      REQUIRE(dur >= 0);
      Slice slice;
      slice.tid = tid;
      slice.ts = ts;
      slice.dur = dur;
      // ticks_of rounds to the nearest tick, e.g. ts 1.0009765625 us is 1025 ticks.
      slice.start = ticks_of(ts);
      slice.duration = ticks_of(dur);
      std::string_view name;
      std::string_view category;
      REQUIRE(event["name"].get(name) == simdjson::SUCCESS);
      REQUIRE(event["cat"].get(category) == simdjson::SUCCESS);
      // Output written with slice_args off has no args and would fail here. That is why the
      // slice_args test compares the text and does not parse it.
      REQUIRE(event["args"].get(slice.args) == simdjson::SUCCESS);
      std::string_view operation;
      REQUIRE(slice.args["operation"].get(operation) == simdjson::SUCCESS);
      slice.name = std::string(name);
      slice.category = std::string(category);
      slice.operation = std::string(operation);
      // Slices of one tid stay in document order, which the overlap checks below depend on.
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
        // Any metadata event other than the three known names fails the test.
        REQUIRE(name == "process_name");
        std::string_view process;
        REQUIRE(event["args"]["name"].get(process) == simdjson::SUCCESS);
        trace.process_name = std::string(process);
      }
    } else {
      // Only complete, metadata and flow start or finish events may appear.
      REQUIRE((phase == "s" || phase == "f"));
      trace.flows.push_back(event);
    }
  }
  // These checks run only after all events are read, since a tile's name and sort index may come
  // before or after its slices.
  for (const auto& [tid, slices] : trace.slices) {
    CAPTURE(tid);
    CHECK(trace.thread_names.count(tid) == 1);
    CHECK(trace.sort_indices[tid] == tid);
    for (std::size_t i = 1; i < slices.size(); ++i) {
      // The integer check catches overlap in the writer's ticks. The double check below catches
      // the case where ts + dur of one slice, as a viewer adds them, passes the next slice's ts.
      CHECK(slices[i - 1].start + slices[i - 1].duration <= slices[i].start);
      CHECK(slices[i - 1].ts + slices[i - 1].dur <= slices[i].ts);
    }
  }
}

// Trace ticks of `cycles` at 1.5 GHz, rounded to the nearest: 1024c/1500 + 1/2.
std::uint64_t at_1_5_ghz(std::uint64_t cycles) { return (2048 * cycles + 1500) / 3000; }

}  // namespace

// The transfer sends tensor 7 of 64 bytes from logical tile 0 to logical tile 3, which the
// topology places on physical tile 66, the tid seen in the text.
TEST_CASE("a small report exports to this trace") {
  const auto schedule = tessel_testing::schedule(
      4, {tessel_testing::exchange_phase({transfer(0, 3, 7, 64)}), tessel_testing::compute_phase(1)});
  // Only the report, the topology, the schedule and the process name are set; with no tiles or
  // phases given, every tile and phase is written.
  const auto text = trace_text(two_tile_report(), {.topology = tessel_exchange::Topology::slate(),
                                                   .schedule = &schedule,
                                                   .process_name = "slate", .tiles = {}, .phases = {}});
  // Times in 1/1024 us: 1500 cycles at 1.5 GHz are 1 us; 1501 cycles
  // 1024.68 ticks, rounded to 1025 (1.0009765625 us). The arrow leaves the
  // sender's exchange on its last tick and enters the receiver's first slice
  // that starts when the sender's exchange has ended.
  const std::string expected = R"json({"traceEvents":[
{"ph":"M","ts":0,"pid":0,"tid":0,"name":"process_name","args":{"name":"slate"}},
{"ph":"M","ts":0,"pid":0,"tid":66,"name":"thread_name","args":{"name":"tile 3 (physical 66, row 1, column 2)"}},
{"ph":"M","ts":0,"pid":0,"tid":66,"name":"thread_sort_index","args":{"sort_index":66}},
{"ph":"X","ts":1,"dur":1,"pid":0,"tid":66,"name":"synchronization","cat":"synchronization","args":{"operation":"sync before layer 0 matmul","kernel":"","phase":0,"epoch":0,"index":0,"active":"true"}},
{"ph":"X","ts":2,"dur":1,"pid":0,"tid":66,"name":"exchange","cat":"exchange","args":{"operation":"exchange for gemm_f16 (inner)","kernel":"","phase":0,"epoch":0,"index":1,"active":"true","receive_count":"1"}},
{"ph":"X","ts":3,"dur":3.0009765625,"pid":0,"tid":66,"name":"gemm_f16","cat":"compute","args":{"operation":"layer 0 matmul","kernel":"gemm_f16","phase":1,"epoch":0,"index":2,"role":"inner","semantic_region":"encoder"}},
{"ph":"M","ts":0,"pid":0,"tid":0,"name":"thread_name","args":{"name":"tile 0 (physical 0, row 0, column 0)"}},
{"ph":"M","ts":0,"pid":0,"tid":0,"name":"thread_sort_index","args":{"sort_index":0}},
{"ph":"X","ts":1,"dur":0.0009765625,"pid":0,"tid":0,"name":"synchronization","cat":"synchronization","args":{"operation":"sync before layer 0 matmul","kernel":"","phase":0,"epoch":0,"index":0,"active":"true"}},
{"ph":"X","ts":1.0009765625,"dur":1.9990234375,"pid":0,"tid":0,"name":"exchange","cat":"exchange","args":{"operation":"exchange for gemm_f16 (inner)","kernel":"","phase":0,"epoch":0,"index":1,"active":"true","send_count":"1"}},
{"ph":"X","ts":3,"dur":3,"pid":0,"tid":0,"name":"idle","cat":"idle","args":{"operation":"idle during gemm_f16 (inner)","kernel":"","phase":1,"epoch":0,"index":2,"active":"false","semantic_region":"encoder"}},
{"ph":"s","id":1,"ts":2.9990234375,"pid":0,"tid":0,"cat":"transfer","name":"tensor 7 (64 bytes)"},
{"ph":"f","bp":"e","id":1,"ts":3,"pid":0,"tid":66,"cat":"transfer","name":"tensor 7 (64 bytes)"}
],"displayTimeUnit":"ns","otherData":{"clock_hz":1500000000}}
)json";
  // This pins the exact bytes. Tile 0's exchange runs 1025 to 3072 ticks, so the arrow starts at
  // 3071 (2.9990234375 us). It ends at tile 66's gemm slice at 3072, the first slice there
  // starting at or after 3072, since tile 66's exchange starts at 2048.
  CHECK(text == expected);
  ParsedTrace trace;
  parse_and_check(text, trace);
  CHECK(trace.process_name == "slate");
  // The one transfer gives one start and one finish event.
  CHECK(trace.flows.size() == 2);
}

TEST_CASE("without slice args each slice is its name, category and times, for aggregating viewers") {
  TraceOptions options;
  // Logical tile 3 only, so tile 0's slices and name are not written. 65535 is the largest number
  // the set accepts.
  options.tiles = tessel_inspect::parse_number_set("3", 65535).value();
  options.slice_args = false;
  const auto text = trace_text(two_tile_report(), options);
  CHECK(text == R"json({"traceEvents":[
{"ph":"M","ts":0,"pid":0,"tid":0,"name":"process_name","args":{"name":"slate"}},
{"ph":"M","ts":0,"pid":0,"tid":66,"name":"thread_name","args":{"name":"tile 3 (physical 66, row 1, column 2)"}},
{"ph":"M","ts":0,"pid":0,"tid":66,"name":"thread_sort_index","args":{"sort_index":66}},
{"ph":"X","ts":1,"dur":1,"pid":0,"tid":66,"name":"synchronization","cat":"synchronization"},
{"ph":"X","ts":2,"dur":1,"pid":0,"tid":66,"name":"exchange","cat":"exchange"},
{"ph":"X","ts":3,"dur":3.0009765625,"pid":0,"tid":66,"name":"gemm_f16","cat":"compute"}
],"displayTimeUnit":"ns","otherData":{"clock_hz":1500000000}}
)json");
}

TEST_CASE("a tile's counter is unwrapped so time never runs backwards") {
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  using Spans = std::vector<CycleSpan>;
  // Counter readings are 32 bits, so each wrap adds 2^32 to the unwrapped cycles.
  constexpr std::uint64_t WRAP = std::uint64_t{1} << 32U;
  // An end below its own start, or a start below the previous end, counts as a wrap. Equal
  // readings do not. In "a wrap exactly at zero", the end 0 lies below its start 0xFFFFFFFF and
  // becomes 2^32. The next start 0 is not below that end's 32 low bits, so it stays at 2^32.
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
  // The unwrapping is checked directly before it is checked through the trace.
  CHECK(tessel_inspect::unwrapped_cycles(report.tiles[0]) == expected);

  // The trace places every slice at the unwrapped cycles, to the nanosecond.
  ParsedTrace trace;
  // Default options. These checks hold only if CLOCK_HZ is the 1.5 GHz rate that at_1_5_ghz
  // converts from.
  parse_and_check(trace_text(report), trace);
  const auto& slices = trace.slices[5];
  REQUIRE(slices.size() == expected.size());
  for (std::size_t i = 0; i < slices.size(); ++i) {
    CHECK(slices[i].start == at_1_5_ghz(expected[i].start));
    // The end is checked as start plus duration, so dur must be the rounded end minus the rounded
    // start. For equal readings of 5 cycles both ends are (10240 + 1500) / 3000 = 3 ticks, so the
    // duration is 0.
    CHECK(slices[i].start + slices[i].duration == at_1_5_ghz(expected[i].end));
  }
}

TEST_CASE("times stay exact to the nanosecond over a long run") {
  // 40 steps of 2^31 + 1 cycles: 20 wraps, about 57 s at 1.5 GHz.
  constexpr std::uint64_t LENGTH = (std::uint64_t{1} << 31U) + 1;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> readings;
  for (std::uint64_t i = 0; i < 40; ++i) {
    // The casts keep the low 32 bits. Two steps advance 2^32 + 2 cycles, so the counter wraps once
    // every two steps.
    readings.emplace_back(static_cast<std::uint32_t>(7 + i * LENGTH), static_cast<std::uint32_t>(7 + (i + 1) * LENGTH));
  }
  ParsedTrace trace;
  parse_and_check(trace_text({.clock_hz = CLOCK_HZ, .tiles = {tile(9, readings)}}), trace);
  const auto& slices = trace.slices[9];
  REQUIRE(slices.size() == 40);
  for (std::uint64_t i = 0; i < 40; ++i) {
    CAPTURE(i);
    // The expected ticks come from the full 64-bit cycle count, so all 20 wraps must be unwrapped
    // and the roundings must not drift.
    CHECK(slices[i].start == at_1_5_ghz(7 + i * LENGTH));
    CHECK(slices[i].start + slices[i].duration == at_1_5_ghz(7 + (i + 1) * LENGTH));
  }
}

TEST_CASE("hostile names and metadata export as valid JSON that reads back as the replaced text") {
  // The replacement text that each invalid byte becomes.
  const std::string replacement = "\xEF\xBF\xBD";
  // Each invalid byte gets its own replacement. The overlong slash gives two and the surrogate
  // gives three. In the sequence cut short by a quote, the quote itself survives. Control
  // characters and the separators must read back unchanged, so the writer has to escape them
  // rather than drop them.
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
  // The same text is used as the operation, as the kernel, and as both a metadata key and a
  // metadata value.
  auto hostile = sample(0, 0, tessel_package::ProfileStepKind::Compute, input, 0, 10, {{input, input}, {"v", input}}, input);
  const ProfileReport report{.clock_hz = CLOCK_HZ, .tiles = {{.physical_tile = 3, .samples = {hostile}}}};
  ParsedTrace trace;
  // The process name also carries the text, so metadata events are covered as well as slices.
  parse_and_check(trace_text(report, {.topology = tessel_exchange::Topology::slate(), .schedule = nullptr, .process_name = input, .tiles = {}, .phases = {}}),
                  trace);
  CHECK(trace.process_name == read_back);
  const auto& slice = trace.slices[3].at(0);
  CHECK(slice.name == read_back);  // the kernel's name
  CHECK(slice.operation == read_back);
  std::string_view kernel;
  std::string_view value;
  std::string_view keyed;
  REQUIRE(slice.args["kernel"].get(kernel) == simdjson::SUCCESS);
  REQUIRE(slice.args["v"].get(value) == simdjson::SUCCESS);
  // The key is looked up by its read-back form, so metadata keys are cleaned the same way as
  // values.
  REQUIRE(slice.args[read_back].get(keyed) == simdjson::SUCCESS);
  CHECK(kernel == read_back);
  CHECK(value == read_back);
  CHECK(keyed == read_back);
}

TEST_CASE("a special byte at any position of a text of any length is escaped") {
  // Texts of 0 to 24 bytes with one byte to escape at each position, so that
  // every word boundary of the writer's eight-byte checks is crossed.
  std::vector<std::string> texts;
  // 25 lengths with 1 + 5 x length texts each make 1525 texts in all.
  for (std::size_t length = 0; length <= 24; ++length) {
    texts.emplace_back(length, 'a');
    for (std::size_t position = 0; position < length; ++position) {
      // The quote, backslash, newline and 0x01 must be escaped. The lone 0x80 is an invalid byte
      // and must be replaced.
      for (const char special : {'"', '\\', '\n', '\x01', '\x80'}) {
        texts.emplace_back(length, 'a');
        texts.back()[position] = special;
      }
    }
  }
  tessel_package::TileProfile profile{.physical_tile = 1, .samples = {}};
  // Step i runs from cycle i to i + 1, so the slices follow one another without overlap.
  for (std::uint32_t i = 0; i < texts.size(); ++i) {
    profile.samples.push_back(sample(i, 0, tessel_package::ProfileStepKind::Compute, texts[i], i, i + 1));
  }
  ParsedTrace trace;
  parse_and_check(trace_text({.clock_hz = CLOCK_HZ, .tiles = {profile}}), trace);
  const auto& slices = trace.slices[1];
  REQUIRE(slices.size() == texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string expected = texts[i];
    // Each text holds at most one special byte, so replacing the first 0x80 builds the whole
    // expected text.
    if (const auto high = expected.find('\x80'); high != std::string::npos) expected.replace(high, 1, "\xEF\xBF\xBD");
    CAPTURE(texts[i]);
    CHECK(slices[i].operation == expected);
  }
}

// The metadata has "layer" three times, and "phase" also names a field the writer already emits.
TEST_CASE("metadata names that repeat or shadow a step field are numbered") {
  auto step = sample(4, 2, tessel_package::ProfileStepKind::Compute, "op", 0, 10,
                     {{"layer", "1"}, {"phase", "p"}, {"layer", "2"}, {"layer", "3"}}, "k");
  const ProfileReport report{.clock_hz = CLOCK_HZ, .tiles = {{.physical_tile = 1, .samples = {step}}}};
  const auto text = trace_text(report);
  // Metadata keeps its order after the step fields. A repeat of "layer" gets #2 and #3, and
  // "phase" gets #2 because the step's own phase already used the plain name.
  CHECK(text.find(R"("args":{"operation":"op","kernel":"k","phase":2,"epoch":0,"index":4,"layer":"1","phase#2":"p","layer#2":"2","layer#3":"3"})") !=
        std::string::npos);
  ParsedTrace trace;
  parse_and_check(text, trace);
}

TEST_CASE("tiles that no logical tile maps to are named by their position") {
  // Only physical tile 130 has a logical tile (0); physical tile 200 has none.
  tessel_exchange::Topology topology{.logical_to_physical = {130}};
  const ProfileReport report{.clock_hz = CLOCK_HZ, .tiles = {tile(130, {{0, 1}}), tile(200, {{0, 1}})}};
  ParsedTrace trace;
  parse_and_check(trace_text(report, {.topology = topology, .schedule = nullptr, .process_name = "board", .tiles = {}, .phases = {}}), trace);
  // The expected rows and columns fit 64 tiles a row: 130 = 2 x 64 + 2 and 200 = 3 x 64 + 8.
  CHECK(trace.thread_names[130] == "tile 0 (physical 130, row 2, column 2)");
  CHECK(trace.thread_names[200] == "physical tile 200 (row 3, column 8)");
  CHECK(trace.process_name == "board");
}

TEST_CASE("export fails on a zero clock rate and on a failing stream") {
  std::ostringstream out;
  // A zero clock rate is rejected before anything is written, so the stream stays empty.
  CHECK_THAT(write_chrome_trace(out, ProfileReport{.clock_hz = 0, .tiles = {}}), fails_with("profile clock rate is zero"));
  CHECK(out.str().empty());

  // A stream built on a null buffer starts out failed, so every write fails and the export must
  // report it.
  std::ostream broken(nullptr);
  CHECK_THAT(write_chrome_trace(broken, two_tile_report()), fails_with("trace output failed"));
}

// (ph, id, tid, ts in ticks, name) of every flow event of `trace`.
using Flow = std::tuple<std::string, std::uint64_t, std::uint64_t, std::uint64_t, std::string>;
// The ts is turned into ticks so flows compare exactly. A missing field or a wrong type makes the
// simdjson conversion throw, which fails the test.
std::vector<Flow> flows_of(ParsedTrace& trace) {
  std::vector<Flow> flows;
  for (auto event : trace.flows) {
    flows.emplace_back(std::string(std::string_view(event["ph"])), std::uint64_t(event["id"]), std::uint64_t(event["tid"]),
                       ticks_of(double(event["ts"])), std::string(std::string_view(event["name"])));
  }
  return flows;
}

// Logical tiles 0 and 1 on physical 0 and 2, each a sync and an exchange in
// phases 0 and 2, compute in phases 1 and 3 and a last sync; tile 1's clock
// runs `skew` cycles off tile 0's. At 1.024 GHz a cycle is a trace tick.
ProfileReport skewed_exchanges(std::int64_t skew) {
  using tessel_package::ProfileStepKind;
  // `o` is the tile's starting reading. The steps are back to back from o to o + 220: exchanges at
  // o + 10 to o + 40 (phase 0) and o + 100 to o + 160 (phase 2), compute from o + 40 and from o +
  // 160.
  const auto exchange_tile = [](std::uint32_t physical, std::uint32_t o) {
    return tessel_package::TileProfile{
        .physical_tile = physical,
        .samples = {sample(0, 0, ProfileStepKind::Synchronization, "sync", o, o + 10),
                    sample(1, 0, ProfileStepKind::Exchange, "exchange", o + 10, o + 40),
                    sample(2, 1, ProfileStepKind::Compute, "compute", o + 40, o + 90),
                    sample(3, 2, ProfileStepKind::Synchronization, "sync", o + 90, o + 100),
                    sample(4, 2, ProfileStepKind::Exchange, "exchange", o + 100, o + 160),
                    sample(5, 3, ProfileStepKind::Compute, "compute", o + 160, o + 210),
                    sample(6, 4, ProfileStepKind::Synchronization, "sync", o + 210, o + 220)}};
  };
  // Physical 2, which carries logical tile 1, starts `skew` cycles after physical 0. Both start
  // from 1000, so a skew down to -1000 keeps every reading non-negative.
  return {.clock_hz = 1'024'000'000, .tiles = {exchange_tile(2, static_cast<std::uint32_t>(1000 + skew)), exchange_tile(0, 1000)}};
}

// Phases 0 to 3 of the skewed report: tile 0 sends tensor 10 to tile 1 in
// phase 0 (beside a transfer to itself and one to the unprofiled tile 2), tile
// 1 sends tensor 13 to tile 0 in phase 2.
tessel_compiler::Schedule skewed_schedule() {
  // Transfers from logical tile 1 to itself and to tile 2 give no arrows in any expected case
  // below.
  return tessel_testing::schedule(
      3, {tessel_testing::exchange_phase({transfer(0, 1, 10, 16), transfer(1, 1, 11, 16), transfer(1, 2, 12, 16)}),
          tessel_testing::compute_phase(1), tessel_testing::exchange_phase({transfer(1, 0, 13, 16)}),
          tessel_testing::compute_phase(1)});
}

TEST_CASE("flows leave the sender's exchange at its end and never enter the receiver back in time") {
  // Each arrow leaves the sender's exchange on its last tick and enters the
  // receiver's first slice, from its exchange on, that starts when the
  // sender's exchange has ended; none when the receiver has no such slice.
  const std::string t10 = "tensor 10 (16 bytes)";
  const std::string t13 = "tensor 13 (16 bytes)";
  // Flow ids count from 1 in the order arrows are written. With the receiver ahead by 5, tile 2
  // sends tensor 13 from its exchange ending at 1165, so the arrow leaves at 1164. Tile 0's
  // compute starts at 1160, before that, so the arrow enters tile 0's sync at 1210. At -1000 tile
  // 2 has finished by cycle 220, long before tile 0 sends at 1039. So tensor 10 gets no arrow, and
  // tensor 13 takes id 1.
  const auto [name, skew, expected] = GENERATE_REF(table<std::string, std::int64_t, std::vector<Flow>>({
      {"clocks agree", 0, {{"s", 1, 0, 1039, t10}, {"f", 1, 2, 1040, t10}, {"s", 2, 2, 1159, t13}, {"f", 2, 0, 1160, t13}}},
      {"receiver ahead a little", 5,
       {{"s", 1, 0, 1039, t10}, {"f", 1, 2, 1045, t10}, {"s", 2, 2, 1164, t13}, {"f", 2, 0, 1210, t13}}},
      {"receiver behind a little", -5,
       {{"s", 1, 0, 1039, t10}, {"f", 1, 2, 1085, t10}, {"s", 2, 2, 1154, t13}, {"f", 2, 0, 1160, t13}}},
      {"tile 1 ends before tile 0 sends", -1000, {{"s", 1, 2, 159, t13}, {"f", 1, 0, 1100, t13}}},
  }));
  CAPTURE(name);
  const auto schedule = skewed_schedule();
  ParsedTrace trace;
  parse_and_check(trace_text(skewed_exchanges(skew), {.topology = tessel_exchange::Topology::slate(),
                                                      .schedule = &schedule,
                                                      .process_name = "slate",
                                                      .tiles = {},
                                                      .phases = {}}),
                  trace);
  CHECK(flows_of(trace) == expected);
}

TEST_CASE("a whole machine's planned profile exports the cycles written into its buffer") {
  // Both granularities are tried, each with and without boundary samples, for four runs in all.
  const auto granularity = GENERATE(tessel_runtime::ProfileGranularity::Step, tessel_runtime::ProfileGranularity::Phase);
  const auto boundary = GENERATE(true, false);
  CAPTURE(granularity, boundary);
  const auto workload = tessel_workload::make_workload({.allocations = 1472 * 4 * 3, .tile_count = 1472, .seed = 5});
  const auto topology = tessel_exchange::Topology::slate();
  const auto buffer = tessel_runtime::plan_profile_buffer(workload.graph.schedule, workload.programs, granularity,
                                                          topology, {.boundary_samples = boundary, .output_offset = 64, .regions = {}})
                          .value();
  // The report is decoded from a synthetic host result, so the expected cycles are those written
  // into the buffer.
  const auto report = buffer.layout.decode(tessel_workload::synthetic_host_result(buffer), CLOCK_HZ).value();

  ParsedTrace trace;
  parse_and_check(trace_text(report, {.topology = topology, .schedule = &workload.graph.schedule, .process_name = "slate", .tiles = {}, .phases = {}}),
                  trace);
  REQUIRE(trace.slices.size() == 1472);
  std::size_t mismatches = 0;
  for (std::size_t t = 0; t < buffer.layout.tiles.size(); ++t) {
    const auto& tile = buffer.layout.tiles[t];
    // Step i runs from cycles[i] to cycles[i + 1], so this needs one more reading than there are
    // steps.
    const auto cycles = tessel_workload::synthetic_cycles(t, tile.steps.size());
    const auto& slices = trace.slices[tile.physical_tile];
    REQUIRE(slices.size() == tile.steps.size());
    for (std::size_t i = 0; i < slices.size(); ++i) {
      const bool same = slices[i].start == at_1_5_ghz(cycles[i]) &&
                        slices[i].start + slices[i].duration == at_1_5_ghz(cycles[i + 1]) &&
                        slices[i].operation == tile.steps[i].operation;
      // Mismatches are counted, so the thousands of comparisons report as a single check.
      if (!same) ++mismatches;
    }
  }
  CHECK(mismatches == 0);
  // Every busy tile receives its neighbour's output: one flow per transfer.
  CHECK(trace.flows.size() % 2 == 0);
  CHECK_FALSE(trace.flows.empty());
}

TEST_CASE("a viewer's ts + dur lands exactly on the end, whatever the clock, over a random run") {
  // Random steps of 0 to 5000 cycles, gaps or shared readings between them,
  // and counters that wrap; read back as doubles, as a viewer reads them.
  // At 1 kHz the counts reach about 4.4 x 10^15 ticks, near the 2^53 where exactness ends.
  const std::uint64_t clock_hz = GENERATE(1'500'000'000ULL, 1'000'000'000ULL, 933'333'333ULL, 1'000ULL, 2'500'000'001ULL);
  CAPTURE(clock_hz);
  // Seeding with the clock rate gives each rate its own repeatable run.
  std::mt19937_64 random(clock_hz);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> readings;
  std::vector<bool> shares_end;  // whether sample i starts at the reading sample i - 1 ended on
  // Starting 2^20 cycles below the wrap makes the counter wrap early in the run.
  std::uint32_t now = 0xFFF0'0000;
  for (int i = 0; i < 2000; ++i) {
    // Half the samples start on the reading the previous sample ended on. The rest start after a
    // gap of 0 to 299 cycles.
    const bool shared = random() % 2 == 0;
    if (!shared) now += static_cast<std::uint32_t>(random() % 300);
    const std::uint32_t start = now;
    now += static_cast<std::uint32_t>(random() % 5001);
    readings.emplace_back(start, now);
    // The first sample has no previous sample to share a reading with.
    shares_end.push_back(shared && i > 0);
  }
  ParsedTrace trace;
  parse_and_check(trace_text({.clock_hz = clock_hz, .tiles = {tile(7, readings)}}), trace);
  const auto& slices = trace.slices[7];
  REQUIRE(slices.size() == readings.size());
  std::size_t inexact = 0;
  for (std::size_t i = 1; i < slices.size(); ++i) {
    // The end of a slice is the next slice's start, to the bit, where they share a reading.
    if (shares_end[i] && slices[i - 1].ts + slices[i - 1].dur != slices[i].ts) ++inexact;
  }
  CHECK(inexact == 0);
}

TEST_CASE("a trace keeps the tiles and phases asked for") {
  // (tid, step index) of each slice, and the flows.
  using Slices = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  const std::string t10 = "tensor 10 (16 bytes)";
  const std::string t13 = "tensor 13 (16 bytes)";
  // Tiles are logical numbers; tid 0 and tid 2 are logical tiles 0 and 1. With only tile 0 kept,
  // the receiver is gone, so there are no arrows. Phases 0-1 keep steps 0 to 2, so only the phase
  // 0 transfer survives. In the last case, numbers with no tile or phase, 7 to 9 and 40, are
  // simply absent from the trace.
  const auto [tiles, phases, expected_slices, expected_flows] =
      GENERATE_REF(table<std::string, std::string, Slices, std::vector<Flow>>({
          {"0-1", "0-4",
           {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {2, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}},
           {{"s", 1, 0, 1039, t10}, {"f", 1, 2, 1040, t10}, {"s", 2, 2, 1159, t13}, {"f", 2, 0, 1160, t13}}},
          {"0", "0-4", {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}}, {}},
          {"0-1", "0-1", {{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 1}, {2, 2}}, {{"s", 1, 0, 1039, t10}, {"f", 1, 2, 1040, t10}}},
          // The receiver's slices after its exchange are left out, so no arrow enters one.
          {"0-1", "2", {{0, 3}, {0, 4}, {2, 3}, {2, 4}}, {}},
          {"1,7-9", "2-3,40", {{2, 3}, {2, 4}, {2, 5}}, {}},
      }));
  CAPTURE(tiles, phases);
  const auto schedule = skewed_schedule();
  const auto text = trace_text(skewed_exchanges(0), {.topology = tessel_exchange::Topology::slate(),
                                                     .schedule = &schedule,
                                                     .process_name = "slate",
                                                     .tiles = tessel_inspect::parse_number_set(tiles, 65535).value(),
                                                     .phases = tessel_inspect::parse_number_set(phases, 100).value()});
  ParsedTrace trace;
  parse_and_check(text, trace);
  Slices slices;
  for (const auto& [tid, list] : trace.slices) {
    // The step index in the args shows which steps survived the selection.
    for (const auto& slice : list) slices.emplace_back(tid, std::uint64_t(slice.args["index"]));
  }
  CHECK(slices == expected_slices);
  CHECK(flows_of(trace) == expected_flows);
  std::size_t named = 0;
  // Only the kept tiles, tids 0 and 2, may be named, so a name for any other tile breaks the
  // equality.
  for (const auto& entry : trace.thread_names) named += entry.first == 0 || entry.first == 2 ? 1 : 0;
  CHECK(named == trace.thread_names.size());
}

TEST_CASE("tile and phase lists read numbers and ranges and name the first item they cannot read") {
  using Ranges = std::vector<tessel::Range<std::uint64_t>>;
  // Ranges are half open, sorted and merged: "3,3,2-4,5" becomes 2 up to 6, because 5 joins 2-4.
  // The limit 65535 is inclusive, so its range ends at 65536.
  const auto [text, expected] = GENERATE(table<std::string, Ranges>({
      {"0-15,40", {{0, 16}, {40, 41}}},
      {"40,0-15", {{0, 16}, {40, 41}}},
      {"3,3,2-4,5", {{2, 6}}},
      {"7-7", {{7, 8}}},
      {"0,65535", {{0, 1}, {65535, 65536}}},
  }));
  CAPTURE(text);
  const auto set = tessel_inspect::parse_number_set(text, 65535);
  REQUIRE(set.has_value());
  CHECK(set->ranges == expected);
  // contains must agree with the expected ranges for every value from 0 to 69, including values
  // between and after the ranges.
  for (std::uint64_t value = 0; value < 70; ++value) {
    const bool inside = std::ranges::any_of(expected, [&](const auto& range) { return range.start <= value && value < range.end; });
    CHECK(set->contains(value) == inside);
  }

  // A bad item is named on its own, as "15-0" after a good "0-3". An empty item names the whole
  // text, as "1,,2" and "3," show. Signs, spaces, hex, values over the limit and overflowing
  // numbers are all rejected.
  const auto [bad, found] = GENERATE(table<std::string, std::string>({
      {"15-0", "15-0"},
      {"0-3,15-0", "15-0"},
      {"1,,2", "1,,2"},
      {"", ""},
      {"3,", "3,"},
      {"-3", "-3"},
      {"3-", "3-"},
      {"1-2-3", "1-2-3"},
      {"0x10", "0x10"},
      {"+1", "+1"},
      {" 1", " 1"},
      {"65536", "65536"},
      {"0-65536", "0-65536"},
      {"99999999999999999999999", "99999999999999999999999"},
  }));
  CAPTURE(bad);
  CHECK_THAT(tessel_inspect::parse_number_set(bad, 65535),
             fails_with("expected numbers and ranges from 0 to 65535 such as 0-15,40, found " + found));
}

TEST_CASE("a trace straight from a run is the trace of its decoded report") {
  const bool boundary = GENERATE(true, false);
  const auto phases = GENERATE(std::optional<std::string>{}, std::optional<std::string>{"1-3"});
  CAPTURE(boundary, phases);
  const auto workload = tessel_workload::make_workload({.allocations = 16 * 4 * 3, .tile_count = 16, .seed = 3});
  const auto topology = tessel_exchange::Topology::slate();
  const auto buffer = tessel_runtime::plan_profile_buffer(workload.graph.schedule, workload.programs,
                                                          tessel_runtime::ProfileGranularity::Step, topology,
                                                          {.boundary_samples = boundary, .output_offset = 24, .regions = {}})
                          .value();
  const auto host_result = tessel_workload::synthetic_host_result(buffer);
  TraceOptions options{.topology = topology,
                       .schedule = &workload.graph.schedule,
                       .process_name = "slate",
                       .tiles = tessel_inspect::parse_number_set("0-11", 65535).value(),
                       .phases = {}};
  if (phases) options.phases = tessel_inspect::parse_number_set(*phases, 100).value();
  std::ostringstream from_run;
  // This overload decodes the layout and the host result itself and writes the trace straight from
  // them.
  REQUIRE(write_chrome_trace(from_run, buffer.layout, host_result, CLOCK_HZ, options).has_value());
  const auto report = buffer.layout.decode(host_result, CLOCK_HZ).value();
  // Its output must match, byte for byte, the trace of the report decoded from the same result.
  CHECK(from_run.str() == trace_text(report, options));

  // A host result cut short fails as decoding it does, before a byte is written.
  std::ostringstream cut;
  // Four bytes short of the host result the layout expects.
  const std::span<const std::uint8_t> short_result(host_result.data(), host_result.size() - 4);
  CHECK_THAT(write_chrome_trace(cut, buffer.layout, short_result, CLOCK_HZ, options),
             fails_with("profile tile range exceeds host result"));
  CHECK_THAT(write_chrome_trace(cut, buffer.layout, host_result, 0, options), fails_with("profile clock rate is zero"));
  // Neither failing call writes to the stream.
  CHECK(cut.str().empty());
}
