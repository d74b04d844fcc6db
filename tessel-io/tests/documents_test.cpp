// Round trips of every document kind, and the written form of a small graph.

#include <catch2/catch.hpp>

#include "tessel_io/documents.hpp"
#include "tessel_runtime/profiling/memory_profile.hpp"
#include "tessel_testing/random_records.hpp"
#include "tessel_workload/workload.hpp"

namespace {

using namespace tessel_io;

// Reading what `write` wrote gives back `record`, and writing that again
// gives the same bytes.
template <class Record, class Write, class Read>
void check_round_trip(const Record& record, Write write, Read read) {
  // The text is written once and kept, so the second write below is compared with these exact
  // bytes.
  const std::string text = write(record);
  // A failing check then prints the whole document that was written.
  CAPTURE(text);
  auto back = read(text);
  // REQUIRE stops the test here, so `*back` is never read from a failed parse.
  REQUIRE(back.has_value());
  CHECK(*back == record);
  // This compares text, not records, so it also fails if the writer writes something that the
  // record's == does not compare, or writes a field in a different order.
  CHECK(write(*back) == text);
}

}  // namespace

// Each seed gives a fresh set of random records, and CAPTURE names the seed that failed so the
// case can be run again.
TEST_CASE("random records of every kind survive a round trip", "[io]") {
  const auto programs_writer = [](const std::vector<tessel_compiler::LoweredTileProgram>& programs) {
    return write_tile_programs(programs);
  };
  // Seeds 1 to 300 inclusive give 300 runs, and each run checks six document kinds.
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    CAPTURE(seed);
    testing::RandomRecords random(seed);
    check_round_trip(random.schedule(), write_schedule, read_schedule);
    check_round_trip(random.graph(), write_executable_graph, read_executable_graph);
    check_round_trip(random.programs(), programs_writer, read_tile_programs);
    check_round_trip(random.layout(), write_profile_layout, read_profile_layout);
    check_round_trip(random.report(), write_profile_report, read_profile_report);
    check_round_trip(random.memory_profile(), write_memory_profile, read_memory_profile);
  }
}

TEST_CASE("the whole-machine workload survives a round trip", "[io]") {
  // Two layers on all 1472 tiles.
  const auto workload = tessel_workload::make_workload({.allocations = 2 * 1472 * 4, .tile_count = 1472, .seed = 3});
  // The layer count is produced by make_workload, not passed in, so the test checks it before
  // relying on it.
  REQUIRE(workload.layers == 2);
  check_round_trip(workload.graph, write_executable_graph, read_executable_graph);
  // The schedule is also checked as a document of its own, apart from the copy that the graph
  // holds.
  check_round_trip(workload.graph.schedule, write_schedule, read_schedule);
  check_round_trip(
      workload.programs, [](const auto& programs) { return write_tile_programs(programs); }, read_tile_programs);

  // A profile at Step granularity makes the layout and host result that the report is decoded
  // from.
  const auto profile = tessel_workload::make_workload_profile(workload, tessel_runtime::ProfileGranularity::Step);
  check_round_trip(profile.layout, write_profile_layout, read_profile_layout);
  // Decoding can fail, so REQUIRE stops the test before a missing report is used.
  const auto report = profile.layout.decode(profile.host_result, 1'330'000'000);
  REQUIRE(report.has_value());
  check_round_trip(*report, write_profile_report, read_profile_report);
  // The report holds the layout's steps once and 8 bytes of cycles per
  // sample; its text stays within 1.2 times the layout's and 8 bytes more
  // per sample.
  std::size_t samples = 0;
  // Samples are counted over all tiles, because the size bound below grows with the total count.
  for (const auto& tile : report->tiles) samples += tile.samples.size();
  const auto report_bytes = static_cast<double>(write_profile_report(*report).size());
  const auto layout_bytes = static_cast<double>(write_profile_layout(profile.layout).size());
  CAPTURE(report_bytes, layout_bytes, samples);
  // For example, a layout of 100000 bytes and 5000 samples allow a report of up to 120000 + 40000
  // = 160000 bytes.
  CHECK(report_bytes <= 1.2 * layout_bytes + 8.0 * static_cast<double>(samples));

  // The memory profile is derived from the graph's allocations and can fail, hence the REQUIRE.
  const auto memory = tessel_runtime::allocator_memory_profile(workload.graph);
  REQUIRE(memory.has_value());
  check_round_trip(*memory, write_memory_profile, read_memory_profile);
}

TEST_CASE("a small graph is written one record per line", "[io]") {
  using namespace tessel_compiler;
  tessel_runtime::ExecutableGraph graph;
  graph.schedule.tile_count = 2;
  // One exchange transfers tensor 3 from tile 0 to tile 1 through staging address 0x60000, which
  // the text below shows in decimal as 393216.
  graph.schedule.phases.emplace_back(Phase::Exchange{{Transfer{0, 1, TensorId(3), 64, 0x60000}}});
  // The metadata value a"b checks that the writer escapes a quote inside a record written on one
  // line.
  graph.schedule.phases.emplace_back(Phase::Compute{
      OpId(4), {KernelCommand{1, TensorId(5), {TensorId(3)}, {}, {"add_f16", {64}, 1, "", 4}, {{"label", "a\"b"}}}}});
  // LIVE_TO_END as live_until is written as null, while the staging allocation's end, 2, is
  // written as a number.
  graph.schedule.allocations = {
      Allocation{TensorId(3), 1, 0x60000, 64, 0, 2, AllocationKind::ExchangeStaging{0}},
      Allocation{TensorId(5), 1, 0x61000, 64, 1, LIVE_TO_END, AllocationKind::Home{}},
  };
  // The output is 32 f16 values at 2 bytes each, which is the 64-byte slice on tile 2.
  graph.host_outputs = {{"out", "f16", {32}, {{2, 0x61000, 0, 64}}}};

  // The raw string has no leading newline but does end with one. Lists are spread over several
  // lines, each record sits on one line with ", " between members, and an empty list is written as
  // [].
  CHECK(write_executable_graph(graph) == R"({
  "kind": "executable_graph",
  "version": 2,
  "schedule": {
    "tile_count": 2,
    "layouts": [],
    "phases": [
      {
        "type": "exchange",
        "transfers": [
          {"source_tile": 0, "destination_tile": 1, "tensor": 3, "bytes": 64, "staging_address": 393216}
        ]
      },
      {
        "type": "compute",
        "op": 4,
        "commands": [
          {"tile": 1, "output": 5, "inputs": [3], "arguments": [], "specialization": {"operation": "add_f16", "shape": [64], "worker_count": 1, "role": "", "alignment": 4}, "metadata": {"label": "a\"b"}}
        ]
      }
    ],
    "allocations": [
      {"tensor": 3, "tile": 1, "address": 393216, "size": 64, "live_from": 0, "live_until": 2, "kind": {"type": "exchange_staging", "phase": 0}},
      {"tensor": 5, "tile": 1, "address": 397312, "size": 64, "live_from": 1, "live_until": null, "kind": {"type": "home"}}
    ],
    "peak_sram": []
  },
  "initial_buffers": [],
  "outputs": [],
  "host_weights": [],
  "host_inputs": [],
  "host_outputs": [
    {"name": "out", "dtype": "f16", "shape": [32], "slices": [{"tile": 2, "tile_address": 397312, "file_offset": 0, "size": 64}]}
  ]
}
)");
}

namespace {

// One record of every kind whose every text field (metadata names included)
// holds `text`.
struct EveryText {
  // One field per document kind that the test below reads back.
  tessel_runtime::ExecutableGraph graph;
  std::vector<tessel_compiler::LoweredTileProgram> programs;
  tessel_runtime::ProfileLayout layout;
  tessel_package::ProfileReport report;
  tessel_package::memory_profile::MemoryProfile memory;
};

// Every string field, and each metadata name and value, is set to `text`, so a single compare
// covers all the places where text is written.
EveryText every_text(const std::string& text) {
  using namespace tessel_compiler;
  // The text is both the operation name and the role of the specialization key.
  const SpecializationKey key{text, {1}, 1, text, 4};
  const Metadata metadata{{text, text}};
  EveryText out;
  out.graph.schedule.tile_count = 1;
  out.graph.schedule.phases.emplace_back(Phase::Compute{OpId(0), {KernelCommand{0, TensorId(1), {}, {}, key, metadata}}});
  out.graph.host_inputs.push_back({text, text, {1}, {}});
  out.programs.push_back({{LoweredTileStep::Compute{LoweredComputeCommand{OpId(0), 0, TensorId(1), {}, 0, {}, {}, key,
                                                                          metadata}}},
                          0});
  // The step's operation, kernel and metadata all hold the text.
  const tessel_package::ProfileStep step{0, 0, 0, text, tessel_package::ProfileStepKind::Compute, text,
                                         {{text, text}}};
  out.layout = {0, {{0, 0, {step}, false}}};
  out.report = {1, {{0, {{step, 1, 2}}}}};
  // The region's name and category both hold the text.
  out.memory = {0, 16, {{0, 0, {{0, 16, text, text, std::nullopt, 0, 1}}}}};
  return out;
}

}  // namespace

TEST_CASE("text that is not UTF-8 is written with U+FFFD and reads back replaced", "[io]") {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  // Each row gives the bytes as written and what they read back as. Each byte outside well-formed
  // UTF-8 becomes one U+FFFD, so the two-byte start of a three-byte sequence reads back as two.
  const auto [written, read_back] = GENERATE_REF(table<std::string, std::string>({
      {"plain \"quoted\" \\ text", "plain \"quoted\" \\ text"},
      {"controls \x01\b\f\n\r\t\x7f", "controls \x01\b\f\n\r\t\x7f"},
      {"valid é 漢 😀", "valid é 漢 😀"},
      {"a\x80z", "a" + R + "z"},                               // a stray continuation byte
      {"\xC0\xAF", R + R},                                     // an overlong '/'
      {"\xED\xA0\x80", R + R + R},                             // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},                     // past U+10FFFF
      {"cut \xE6\xBC", "cut " + R + R},                        // a sequence cut off at the end
      {"\xE6\xBC" "a", R + R + "a"},                           // ... and in the middle
      {"\xFF\xFE", R + R},                                     // bytes UTF-8 never holds
  }));
  CAPTURE(written);
  const EveryText bad = every_text(written);
  // The expected records are built by the same function, so any field that keeps raw bytes instead
  // of the replacement fails the compare.
  const EveryText expected = every_text(read_back);

  // Each record written with bad text reads back as the record with it replaced.
  const auto reads_back_as = [](const auto& written_record, const auto& expected_record, auto write, auto read) {
    // Unlike the round trip above, the text is not compared, because the bad bytes cannot come
    // back.
    const auto back = read(write(written_record));
    REQUIRE(back.has_value());
    CHECK(*back == expected_record);
  };
  reads_back_as(bad.graph, expected.graph, write_executable_graph, read_executable_graph);
  reads_back_as(
      bad.programs, expected.programs, [](const auto& programs) { return write_tile_programs(programs); },
      read_tile_programs);
  reads_back_as(bad.layout, expected.layout, write_profile_layout, read_profile_layout);
  reads_back_as(bad.report, expected.report, write_profile_report, read_profile_report);
  reads_back_as(bad.memory, expected.memory, write_memory_profile, read_memory_profile);
}

TEST_CASE("a version 1 report reads as the record its version 2 text holds", "[io]") {
  // In version 1, every sample carries its whole step inline.
  const std::string version_1 = R"({
  "kind": "profile_report",
  "version": 1,
  "clock_hz": 1000,
  "tiles": [
    {
      "physical_tile": 66,
      "samples": [
        {"start_cycle": 10, "end_cycle": 20, "step": {"local_index": 0, "phase": 1, "epoch": 0, "operation": "add", "kind": "compute", "kernel": "add_f16", "metadata": [{"name": "label", "value": "a"}]}},
        {"start_cycle": 20, "end_cycle": 25, "step": {"local_index": 1, "phase": 2, "epoch": 0, "operation": "sync before 3", "kind": "synchronization", "kernel": "", "metadata": []}}
      ]
    },
    {
      "physical_tile": 67,
      "samples": []
    }
  ]
}
)";
  // Version 2 lists each tile's steps once and writes samples as [start, end] pairs.
  const std::string version_2 = R"({
  "kind": "profile_report",
  "version": 2,
  "clock_hz": 1000,
  "tiles": [
    {
      "physical_tile": 66,
      "steps": [
        {"local_index": 0, "phase": 1, "epoch": 0, "operation": "add", "kind": "compute", "kernel": "add_f16", "metadata": [{"name": "label", "value": "a"}]},
        {"local_index": 1, "phase": 2, "epoch": 0, "operation": "sync before 3", "kind": "synchronization", "kernel": "", "metadata": []}
      ],
      "samples": [
        [10, 20],
        [20, 25]
      ]
    },
    {
      "physical_tile": 67,
      "steps": [],
      "samples": []
    }
  ]
}
)";
  const auto old = read_profile_report(version_1);
  REQUIRE(old.has_value());
  REQUIRE(old->tiles.size() == 2);
  // The second sample keeps its own step after the upgrade, not the first sample's.
  CHECK(old->tiles[0].samples[1].step.operation == "sync before 3");
  // Writing an upgraded record always gives the current version, here byte for byte the text
  // above.
  CHECK(write_profile_report(*old) == version_2);
  const auto today = read_profile_report(version_2);
  REQUIRE(today.has_value());
  // The old text and the new text give equal records.
  CHECK(*today == *old);
}

TEST_CASE("a version 1 memory profile reads as the record its version 2 text holds", "[io]") {
  const std::string version_1 = R"({
  "kind": "memory_profile",
  "version": 1,
  "memory_base": 311296,
  "memory_size": 638976,
  "tiles": [
    {
      "logical_tile": 0,
      "physical_tile": 0,
      "regions": [
        {"address": 393216, "size": 64, "category": "home", "name": "t3", "tensor": 3, "live_from": 1, "live_until": 18446744073709551615},
        {"address": 393280, "size": 64, "category": "exchange_staging", "name": "t4", "tensor": null, "live_from": 0, "live_until": 2}
      ]
    }
  ]
}
)";
  std::string version_2 = version_1;
  // The string "version": 1 with its quotes is 12 bytes, and the large number is 20 digits, so
  // each replace covers exactly the text it swaps.
  version_2.replace(version_2.find("\"version\": 1"), 12, "\"version\": 2");
  version_2.replace(version_2.find("18446744073709551615"), 20, "null");
  const auto old = read_memory_profile(version_1);
  REQUIRE(old.has_value());
  // The version 1 maximum reads as LIVE_TO_END, which version 2 then writes as null.
  CHECK(old->tiles[0].regions[0].live_until == tessel_compiler::LIVE_TO_END);
  CHECK(write_memory_profile(*old) == version_2);
  const auto today = read_memory_profile(version_2);
  REQUIRE(today.has_value());
  CHECK(*today == *old);
}
