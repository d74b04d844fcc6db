// check_executable_graph on random graphs whose tiles, addresses, lifetimes,
// staging phases, buffers and binding slices sit on both sides of every
// limit. Properties: each problem's path names a value of the written
// document (read back with simdjson); a limited check returns the first
// problems of the full one; the memory plan's own tile and overflow problems
// never appear in a graph the check passes, and each one it reports is
// located by the check at that allocation's tile or address.
#include <fuzzer/FuzzedDataProvider.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tessel_compiler/allocation_validation.hpp"
#include "tessel_io/documents.hpp"
#include "tessel_runtime/record_checks.hpp"
#include "tessel_testing/property.hpp"

namespace {

using namespace tessel_compiler;
using tessel_testing::require;

// Values on both sides of the limits the checks know.
constexpr std::array<std::uint32_t, 7> ADDRESSES{0, 0x4BFFF, 0x4C000, 0x60000, 0xE7FF0, 0xE8000, 0xFFFFFFFC};
constexpr std::array<std::uint16_t, 6> TILE_COUNTS{0, 1, 2, 3, 1472, 1473};
constexpr std::array<std::uint32_t, 6> PHYSICAL_TILES{0, 2, 64, 1471, 1472, 5000};

// Returns one of the boundary values in ADDRESSES on half the draws and an arbitrary 32-bit
// address otherwise, so addresses both on and off the listed edges are reached.
std::uint32_t address(FuzzedDataProvider& data) {
  return data.ConsumeBool() ? data.PickValueInArray(ADDRESSES) : data.ConsumeIntegral<std::uint32_t>();
}
// Logical tiles 0 to 4 only: with tile counts 0 to 3 some of them lie outside the schedule, while
// with 1472 or 1473 every one lies inside.
std::uint16_t tile(FuzzedDataProvider& data) { return data.ConsumeIntegralInRange<std::uint16_t>(0, 4); }
std::uint64_t phase(FuzzedDataProvider& data) {
  // A draw of 10 (one in eleven) gives LIVE_TO_END; the others give 0 to 6, which can name phases
  // past the at most five that random_graph makes.
  return data.ConsumeIntegralInRange<std::uint64_t>(0, 10) == 10 ? LIVE_TO_END
                                                                 : data.ConsumeIntegralInRange<std::uint64_t>(0, 6);
}

tessel_runtime::ExecutableGraph random_graph(FuzzedDataProvider& data) {
  tessel_runtime::ExecutableGraph graph;
  Schedule& schedule = graph.schedule;
  schedule.tile_count = data.PickValueInArray(TILE_COUNTS);
  const std::size_t phases = data.ConsumeIntegralInRange<std::size_t>(0, 5);
  for (std::size_t index = 0; index < phases; ++index) {
    if (data.ConsumeBool()) {
      Phase::Exchange exchange;
      for (std::size_t count = data.ConsumeIntegralInRange<std::size_t>(0, 2); count > 0; --count) {
        std::optional<std::uint32_t> staging;
        if (data.ConsumeBool()) staging = address(data);
        // A braced initializer evaluates its arguments left to right, so the fuzz bytes are
        // consumed in a fixed order and one input always rebuilds the same graph.
        exchange.transfers.push_back(Transfer{tile(data), tile(data), TensorId(1), data.ConsumeIntegral<std::uint32_t>(), staging});
      }
      schedule.phases.emplace_back(std::move(exchange));
    } else {
      // The compute phase's OpId is its position in the phase list.
      Phase::Compute compute{OpId(index), {}};
      for (std::size_t count = data.ConsumeIntegralInRange<std::size_t>(0, 2); count > 0; --count) {
        compute.commands.push_back(KernelCommand{tile(data), TensorId(2), {}, {}, {}, {}});
      }
      schedule.phases.emplace_back(std::move(compute));
    }
  }
  // The counter runs down from the drawn count to 1, so every allocation gets a different
  // TensorId.
  for (std::size_t count = data.ConsumeIntegralInRange<std::size_t>(0, 8); count > 0; --count) {
    // The size stays within 0 to 0x20 but the address can be 0xFFFFFFFC, where address plus size
    // passes 2^32 (0xFFFFFFFC + 0x20 = 0x1_0000_001C).
    Allocation allocation{TensorId(count), tile(data), address(data), data.ConsumeIntegralInRange<std::uint32_t>(0, 0x20),
                          phase(data), phase(data), AllocationKind::Home{}};
    // One draw in four turns the allocation into exchange staging for a random phase, which may
    // also be LIVE_TO_END.
    if (data.ConsumeIntegralInRange(0, 3) == 0) allocation.kind = AllocationKind::ExchangeStaging{phase(data)};
    schedule.allocations.push_back(allocation);
  }
  if (data.ConsumeBool()) schedule.peak_sram[tile(data)] = 64;
  if (data.ConsumeBool()) graph.initial_buffers.push_back({tile(data), address(data), {1, 2}});
  // Each binding list independently gets at most one binding with a single slice, whose physical
  // tile comes from PHYSICAL_TILES rather than from tile().
  for (auto* list : graph.binding_lists()) {
    if (!data.ConsumeBool()) continue;
    list->push_back({"b", "f32", {1}, {{data.PickValueInArray(PHYSICAL_TILES), address(data), 0, 4}}});
  }
  return graph;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const tessel_runtime::ExecutableGraph graph = random_graph(data);
  const auto topology = tessel_exchange::Topology::slate();
  const auto problems = tessel_runtime::check_executable_graph(graph, topology);

  // The graph is written and parsed again so that each problem path can be resolved as a JSON
  // pointer into the text the writer produces.
  const std::string text = tessel_io::write_executable_graph(graph);
  simdjson::dom::parser parser;
  simdjson::dom::element document;
  require(parser.parse(text).get(document) == simdjson::SUCCESS, "the written graph parses");
  for (const auto& problem : problems) {
    simdjson::dom::element value;
    require(document.at_pointer(problem.path).get(value) == simdjson::SUCCESS,
            fmt::format("the path {} names a value of the document", problem.path));
    require(!problem.message.empty(), "a problem has a message");
  }

  // The limit ranges from 0 to one more than the problem count, covering an empty result, an exact
  // cut and a limit larger than the list.
  const std::size_t limit = data.ConsumeIntegralInRange<std::size_t>(0, problems.size() + 1);
  const auto limited = tessel_runtime::check_executable_graph(graph, topology, {.limit = limit});
  // std::min covers a limit above the count, where the limited check must return the whole list.
  require(limited.size() == std::min(limit, problems.size()) &&
              std::equal(limited.begin(), limited.end(), problems.begin()),
          "a limited check returns the first problems");

  // The plan's problems come from the schedule alone; only the tile and overflow kinds are
  // matched, and each must appear in the full check at a path built from the allocation's
  // position, e.g. position 3 with a tile problem gives "/schedule/allocations/3/tile".
  for (const auto& plan : find_allocation_problems(graph.schedule)) {
    const bool tile = plan.kind == AllocationProblemKind::TileOutOfRange;
    if (!tile && plan.kind != AllocationProblemKind::AddressOverflow) continue;
    const std::string path =
        fmt::format("/schedule/allocations/{}/{}", plan.allocation.position, tile ? "tile" : "address");
    require(std::ranges::any_of(problems, [&](const tessel::Problem& problem) { return problem.path == path; }),
            fmt::format("the memory plan's {} problem is located at {}", tile ? "tile" : "overflow", path));
  }
  return 0;
}
