/*
 * Takes a schedule's trailing residual-add phase out of the schedule, then later folds it into a
 * LayerNorm phase. `defer_terminal_residual_add` recognises a final compute phase made only of
 * `add_f16` commands, preceded by an exchange with no transfers. It records each command's
 * (output, residual) tensor pair and erases both phases. `fuse_deferred_residual_into_layer_norm`
 * takes those pairs and finds the first all-LayerNorm compute phase from `phase_start`. It
 * rewrites each command there into the fused kernel, with the residual inserted as second input,
 * and requires the residual to have an allocation live in that phase on the command's tile.
 */
#include "tessel_runtime/siglip/residual_deferral.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel_runtime::siglip {
namespace {

using tessel_compiler::KernelCommand;
using tessel_compiler::Phase;
using tessel_compiler::TensorId;

// Matched against `specialization.operation`; the last three values are written onto each fused
// command.
constexpr std::string_view RESIDUAL_ADD_KERNEL = "add_f16";
constexpr std::string_view LAYER_NORM_KERNEL = "layer_norm_affine_f16";
constexpr std::string_view FUSED_KERNEL = "add_layer_norm_affine_f16";
constexpr std::string_view FUSED_ROLE = "add-and-normalize";
constexpr std::string_view FUSED_LABEL = "fused residual add and LayerNorm";

// A compute phase with at least one command, every command running `kernel`.
const Phase::Compute* uniform_compute(const Phase& phase, std::string_view kernel) {
  const auto* compute = phase.get_if<Phase::Compute>();
  // A non-compute phase or a compute phase with no commands never matches.
  if (compute == nullptr || compute->commands.empty()) return nullptr;
  const bool uniform = std::ranges::all_of(
      compute->commands, [&](const KernelCommand& command) { return command.specialization.operation == kernel; });
  return uniform ? compute : nullptr;
}

bool is_empty_exchange(const Phase& phase) {
  const auto* exchange = phase.get_if<Phase::Exchange>();
  return exchange != nullptr && exchange->transfers.empty();
}

// The residual source of each first tensor: the second tensor of the first
// pair that holds it, found by binary search. Owns the pairs it indexes.
class SourceIndex {
 public:
  // Each entry carries its pair position, so duplicates of one first tensor sort by position and
  // the earliest pair comes first.
  explicit SourceIndex(std::vector<std::pair<TensorId, TensorId>> sources) : sources_(std::move(sources)) {
    entries_.reserve(sources_.size());
    for (std::size_t i = 0; i < sources_.size(); ++i) entries_.push_back({sources_[i].first, i});
    std::ranges::sort(entries_);
  }

  [[nodiscard]] std::optional<TensorId> source_of(TensorId first) const {
    // Searching for (first, 0) lands on the smallest entry with that tensor, since no position is
    // below 0.
    const auto entry = std::ranges::lower_bound(entries_, std::pair{first, std::size_t{0}});
    if (entry == entries_.end() || entry->first != first) return std::nullopt;
    return sources_[entry->second].second;
  }

 private:
  std::vector<std::pair<TensorId, TensorId>> sources_;     // the deferred pairs, in command order
  std::vector<std::pair<TensorId, std::size_t>> entries_;  // (first tensor, pair position), sorted
};

// The (tensor, tile) pairs of the residual sources with an allocation live in
// `phase`, from one pass over the allocations.
std::vector<std::pair<TensorId, std::uint16_t>> live_sources(const tessel_compiler::Schedule& schedule,
                                                             const DeferredResidualAdd& deferred, std::uint64_t phase) {
  // Sources are sorted so that each allocation's tensor can be found by binary search, instead of
  // scanning every pair per allocation.
  std::vector<TensorId> sources;
  sources.reserve(deferred.sources.size());
  for (const auto& pair : deferred.sources) sources.push_back(pair.second);
  std::ranges::sort(sources);
  std::vector<std::pair<TensorId, std::uint16_t>> live;
  for (const auto& allocation : schedule.allocations) {
    // `live_until` is exclusive: an allocation with live_from 3 and live_until 5 counts for phases
    // 3 and 4.
    if (allocation.live_from <= phase && phase < allocation.live_until &&
        std::ranges::binary_search(sources, allocation.tensor)) {
      live.emplace_back(allocation.tensor, allocation.tile);
    }
  }
  // Sorted by (tensor, tile) for the binary search in the fuse step.
  std::ranges::sort(live);
  return live;
}

}  // namespace

tessel::Result<std::optional<DeferredResidualAdd>> defer_terminal_residual_add(tessel_compiler::Schedule& schedule) {
  auto& phases = schedule.phases;
  // A schedule of the wrong shape yields no deferral (nullopt), not an error.
  if (phases.empty()) return std::nullopt;
  const Phase::Compute* additions = uniform_compute(phases.back(), RESIDUAL_ADD_KERNEL);
  if (additions == nullptr) return std::nullopt;
  // With a single phase the phase before the last is the last itself, a
  // compute phase, so nothing is deferred.
  const std::size_t before_last = phases.size() >= 2 ? phases.size() - 2 : 0;
  // For example, with 5 phases, phases[3] must be an empty exchange, and phases 3 and 4 are then
  // erased.
  if (!is_empty_exchange(phases[before_last])) return std::nullopt;

  DeferredResidualAdd deferred;
  deferred.sources.reserve(additions->commands.size());
  for (const KernelCommand& command : additions->commands) {
    // Once the shape matches, a command of another form is an error. Each add must write its first
    // input in place: inputs {x, r} with output x give the pair (x, r).
    if (command.inputs.size() != 2 || command.output != command.inputs[0]) {
      return tessel::fail("terminal residual add has an incompatible command ABI");
    }
    deferred.sources.emplace_back(command.output, command.inputs[1]);
  }
  // Erasing happens only after every command has passed, so a failure leaves the phases untouched.
  phases.erase(phases.begin() + static_cast<std::ptrdiff_t>(before_last), phases.end());
  return deferred;
}

tessel::Result<void> fuse_deferred_residual_into_layer_norm(tessel_compiler::Schedule& schedule,
                                                            std::uint64_t phase_start, DeferredResidualAdd deferred) {
  auto& phases = schedule.phases;
  std::uint64_t phase = phase_start;
  // The first uniform LayerNorm phase at or after `phase_start` is taken.
  for (; phase < phases.size(); ++phase) {
    if (uniform_compute(phases[phase], LAYER_NORM_KERNEL) != nullptr) break;
  }
  if (phase >= phases.size()) return tessel::fail("deferred residual add has no following affine LayerNorm");
  auto& commands = std::get<Phase::Compute>(phases[phase].value).commands;
  // One LayerNorm command is expected per deferred add.
  if (commands.size() != deferred.sources.size()) {
    return tessel::fail("deferred residual add and LayerNorm shard counts differ");
  }

  // Looked up per command instead of scanning the pairs and the allocations.
  const auto live = live_sources(schedule, deferred, phase);
  // `live` is built before the pairs are moved into the index, because `live_sources` reads
  // `deferred.sources`.
  const SourceIndex source_index(std::move(deferred.sources));
  for (KernelCommand& command : commands) {
    // A command with no inputs has no first tensor, so it fails the lookup.
    const auto found = command.inputs.empty() ? std::nullopt : source_index.source_of(command.inputs[0]);
    if (!found) return tessel::fail("deferred residual add has no source for a LayerNorm shard");
    const TensorId source = *found;
    // The residual must have an allocation on the command's own tile that is live in this phase.
    if (!std::ranges::binary_search(live, std::pair{source, command.tile})) {
      return tessel::fail("deferred residual source is not colocated with LayerNorm");
    }

    // For example, inputs {a, b} become {a, r, b}.
    command.inputs.insert(command.inputs.begin() + 1, source);
    command.specialization.operation = FUSED_KERNEL;
    command.specialization.role = FUSED_ROLE;
    command.metadata.insert_or_assign("label", std::string(FUSED_LABEL));
  }
  return {};
}

}  // namespace tessel_runtime::siglip
