// The model-shaped cases: valid by construction, lowered with the library's
// block-width choice and residual deferral, uneven over the tiles, refused
// whole when they do not fit, and profiled by their cost model.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tessel_compiler/program_consistency.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_package/tile_memory.hpp"
#include "tessel_runtime/record_checks.hpp"
#include "tessel_testing/matchers.hpp"
#include "tessel_workload/models.hpp"

using tessel_compiler::AllocationKind;
using tessel_compiler::LIVE_TO_END;
using tessel_compiler::Phase;
using tessel_testing::fails_with;
using tessel_testing::fails_starting_with;
using tessel_testing::is_ok;
using tessel_workload::make_model_workload;
using tessel_workload::ModelOptions;
using tessel_workload::WeightType;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

const tessel_workload::ModelConfig& model(std::string_view name) { return *tessel_workload::find_model(name); }

// Per tile, the live bytes of every phase (aliases take no bytes of their
// own), by a direct sum over the allocations.
std::vector<std::vector<std::uint64_t>> live_bytes(const tessel_workload::Workload& workload) {
  const auto& schedule = workload.graph.schedule;
  const std::uint64_t phases = schedule.phases.size();
  std::vector<std::vector<std::uint64_t>> live(schedule.tile_count, std::vector<std::uint64_t>(phases + 1, 0));
  for (const auto& allocation : schedule.allocations) {
    if (allocation.kind.is<AllocationKind::HomeAlias>()) continue;
    const std::uint64_t until = std::min(allocation.live_until, phases);
    auto& tile = live[allocation.tile];
    tile[allocation.live_from] += allocation.size;
    tile[until] -= allocation.size;
  }
  for (auto& tile : live) {
    for (std::uint64_t phase = 1; phase <= phases; ++phase) tile[phase] += tile[phase - 1];
    tile.pop_back();
  }
  return live;
}

std::size_t commands_named(const tessel_compiler::Schedule& schedule, std::string_view kernel) {
  std::size_t count = 0;
  for (const auto& phase : schedule.phases) {
    if (const auto* compute = phase.get_if<Phase::Compute>()) {
      for (const auto& command : compute->commands) count += command.specialization.operation == kernel;
    }
  }
  return count;
}

}  // namespace

TEST_CASE("every model case is a valid plan of the whole machine", "[models]") {
  const auto [name, weights, batch] = GENERATE(table<std::string_view, WeightType, std::uint32_t>({
      {"siglip-base-16-224", WeightType::F16, 1},
      {"siglip-base-16-224", WeightType::F8, 2},
      {"vit-large-14-224", WeightType::F8, 1},
      {"siglip-so400m-14-384", WeightType::F8, 1},
  }));
  if (SANITIZED && (batch > 1 || name != "siglip-base-16-224")) return;  // Base at batch 1 only under sanitizers
  CAPTURE(name, weights, batch);
  const auto& config = model(name);
  const auto workload = make_model_workload({.model = &config, .batch = batch, .weights = weights});
  REQUIRE_THAT(workload, is_ok());
  const auto& schedule = workload->graph.schedule;

  CHECK_THAT(schedule.validate_allocations(), is_ok());
  CHECK(tessel_runtime::check_executable_graph(workload->graph, tessel_exchange::Topology::slate()).empty());
  CHECK(tessel_compiler::check_tile_programs(schedule, workload->programs).empty());
  const auto outside = std::count_if(schedule.allocations.begin(), schedule.allocations.end(), [](const auto& allocation) {
    return allocation.address < tessel_workload::DATA_BASE ||
           std::uint64_t{allocation.address} + allocation.size >
               std::uint64_t{tessel_package::TILE_MEMORY_BASE} + tessel_package::TILE_MEMORY_SIZE;
  });
  CHECK(outside == 0);

  // Every layer's terminal addition went into the next LayerNorm: no layer
  // ends with its own addition, and only the attention additions remain.
  const std::uint64_t row_blocks = (std::uint64_t{batch} * config.tokens + 31) / 32;
  CHECK(commands_named(schedule, "add_layer_norm_affine_f16") == config.layers * row_blocks);
  CHECK(commands_named(schedule, "layer_norm_affine_f16") == (config.layers + 1) * row_blocks);
  CHECK(commands_named(schedule, "add_f16") == config.layers * row_blocks);
  CHECK(schedule.phases.back().get_if<Phase::Compute>()->commands.front().specialization.operation ==
        "add_layer_norm_affine_f16");

  // Only So400m's MLP width (4304) is not a multiple of 64.
  std::set<std::string> padded;
  for (const auto& phase : schedule.phases) {
    if (const auto* compute = phase.get_if<Phase::Compute>()) {
      for (const auto& command : compute->commands) {
        if (command.metadata.contains("padded_columns")) {
          padded.insert(command.metadata.at("columns") + " -> " + command.metadata.at("padded_columns"));
        }
      }
    }
  }
  CHECK(padded == (name == "siglip-so400m-14-384" ? std::set<std::string>{"4304 -> 4352"} : std::set<std::string>{}));

  // One Layout per weight matrix (four per layer) with the tiles that hold it.
  std::size_t column_layouts = 0;
  for (const auto& layout : schedule.layouts) column_layouts += layout.sharding == tessel_compiler::Sharding::Columns;
  CHECK(column_layouts == 4 * config.layers);
  CHECK(workload->step_cycles.size() == workload->programs.size());
}

TEST_CASE("GEMM blocks take the width chosen for their weights", "[models]") {
  // At batch 12, Base's QKV GEMM has 74 row blocks: width 64 needs two waves,
  // width 128 one saturated wave, but fits one transfer only with 8-bit weights.
  const auto [weights, width] = GENERATE(table<WeightType, std::uint64_t>({{WeightType::F16, 64}, {WeightType::F8, 128}}));
  CAPTURE(weights);
  if (SANITIZED) return;  // Base at batch 1 only under sanitizers
  const auto workload = make_model_workload({.model = &model("siglip-base-16-224"), .batch = 12, .weights = weights});
  REQUIRE_THAT(workload, is_ok());
  const auto& first = workload->graph.schedule.phases.at(3).get_if<Phase::Compute>()->commands.front();
  CHECK(first.metadata.at("label") == "layer 0 qkv block 0x0");
  CHECK(first.specialization.shape.at(2) == width);
}

TEST_CASE("tiles of a model case differ in what they hold and when they peak", "[models]") {
  const auto workload = make_model_workload({.model = &model("siglip-base-16-224")});
  REQUIRE_THAT(workload, is_ok());
  const auto live = live_bytes(*workload);
  std::set<std::uint64_t> peaks;
  std::set<std::uint64_t> peak_phases;
  for (const auto& tile : live) {
    const auto peak = std::max_element(tile.begin(), tile.end());
    peaks.insert(*peak);
    peak_phases.insert(static_cast<std::uint64_t>(peak - tile.begin()));
  }
  CHECK(peaks.size() > 5);
  CHECK(*peaks.rbegin() > 2 * *peaks.begin());
  CHECK(peak_phases.size() > 10);

  std::vector<bool> holds_weights(live.size(), false);
  for (const auto& allocation : workload->graph.schedule.allocations) {
    if (allocation.live_until == LIVE_TO_END && allocation.live_from == 0) holds_weights[allocation.tile] = true;
  }
  const auto with_weights = std::count(holds_weights.begin(), holds_weights.end(), true);
  CHECK(with_weights > 0);
  CHECK(with_weights < static_cast<std::ptrdiff_t>(live.size()));
}

TEST_CASE("a batch past the 16-bit GEMM rows is refused with the largest that fits", "[models]") {
  const auto [name, largest, message] = GENERATE(table<std::string_view, std::uint32_t, std::string>({
      {"siglip-base-16-224", 334,
       "batch 335 gives 65660 GEMM rows, more than 65535; the largest batch of SigLIP Base/16 at 224 px is 334"},
      {"siglip-so400m-14-384", 89,
       "batch 90 gives 65610 GEMM rows, more than 65535; the largest batch of SigLIP So400m/14 at 384 px is 89"},
      {"vit-large-14-224", 255,
       "batch 256 gives 65536 GEMM rows, more than 65535; the largest batch of ViT-L/14 at 224 px is 255"},
  }));
  CAPTURE(name);
  CHECK(tessel_workload::largest_batch(model(name)) == largest);
  CHECK_THAT(make_model_workload({.model = &model(name), .batch = largest + 1}), fails_with(message));
}

TEST_CASE("a model that does not fit names the tiles that overflow", "[models]") {
  if (SANITIZED) return;  // a whole So400m case is checked without sanitizers
  // The f16 weights alone take most of tile memory.
  const auto workload = make_model_workload({.model = &model("siglip-so400m-14-384"), .weights = WeightType::F16});
  REQUIRE_THAT(workload, fails_starting_with("SigLIP So400m/14 at 384 px with f16 weights at batch 1 does not fit "
                                             "tile memory: "));
  CAPTURE(workload.error().message);
  CHECK(workload.error().message.find("; the worst: tile ") != std::string::npos);
}

TEST_CASE("the profile of a model case runs phases in lockstep at the cost model's lengths", "[models]") {
  const auto& base = model("siglip-base-16-224");
  const auto first = make_model_workload({.model = &base, .seed = 1});
  const auto second = make_model_workload({.model = &base, .seed = 2});
  REQUIRE_THAT(first, is_ok());
  REQUIRE_THAT(second, is_ok());
  // The seed moves the cycles, not the plan.
  CHECK(first->graph == second->graph);
  CHECK(first->step_cycles != second->step_cycles);

  // The first 64 tiles hold a row tile and blocks of every kind; the whole
  // board only takes longer.
  auto some_tiles = *first;
  some_tiles.programs.resize(64);
  const auto profile = tessel_workload::make_workload_profile(some_tiles, tessel_runtime::ProfileGranularity::Step);
  const auto report = profile.layout.decode(profile.host_result, 1'000'000'000);
  REQUIRE_THAT(report, is_ok());
  std::map<std::uint32_t, std::uint64_t> phase_start;  // phase -> first sample's start
  std::map<std::string, std::set<std::uint64_t>> lengths;  // kernel -> step lengths
  std::size_t out_of_step = 0;
  for (const auto& tile : report->tiles) {
    std::uint32_t previous_phase = UINT32_MAX;
    for (const auto& sample : tile.samples) {
      if (sample.step.phase != previous_phase) {
        const auto [known, inserted] = phase_start.emplace(sample.step.phase, sample.start_cycle);
        if (known->second != sample.start_cycle) ++out_of_step;  // every tile starts a phase together
        previous_phase = sample.step.phase;
      }
      if (!sample.step.kernel.empty()) lengths[sample.step.kernel].insert(sample.end_cycle - sample.start_cycle);
    }
  }
  CHECK(out_of_step == 0);
  // A 32-row block of the QKV GEMM (768 inner x 64 columns) costs about
  // 24,576 cycles; an addition of 32 x 768 elements about 1,536.
  const auto& gemm = lengths.at("gemm_f16_accumulate");
  const auto& add = lengths.at("add_f16");
  CHECK(*gemm.rbegin() > 20'000);
  CHECK(*add.rbegin() < 2'000);
}
