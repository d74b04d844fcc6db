#include "tessel_inspect/trace/chrome_trace.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "json_writer.hpp"
#include "tessel_inspect/trace/profile_timeline.hpp"

namespace tessel_inspect {

using tessel_package::ProfileReport;
using tessel_package::ProfileStep;
using tessel_package::ProfileStepKind;
using tessel_package::TileProfile;

std::string_view trace_category(ProfileStepKind kind) noexcept {
  switch (kind) {
    case ProfileStepKind::Exchange: return "exchange";
    case ProfileStepKind::Compute: return "compute";
    case ProfileStepKind::Synchronization: return "synchronization";
    case ProfileStepKind::Idle: return "idle";
  }
  return "unknown";
}

namespace {

// Names the trace gives a step's own fields in "args", ahead of its metadata.
constexpr std::array<std::string_view, 4> STEP_ARGUMENTS = {"kernel", "phase", "epoch", "index"};

// A bit standing for `name` in a 64-bit set: equal names have equal bits, so
// a name whose bit is not yet set was not used before.
std::uint64_t name_bit(std::string_view name) noexcept {
  if (name.empty()) return 1;
  const std::size_t hash = name.size() * 7 + std::size_t{static_cast<unsigned char>(name.front())} * 3 +
                           static_cast<unsigned char>(name.back());
  return std::uint64_t{1} << (hash & 63U);
}

const std::uint64_t STEP_ARGUMENT_BITS = [] {
  std::uint64_t bits = 0;
  for (const auto name : STEP_ARGUMENTS) bits |= name_bit(name);
  return bits;
}();

// How many times `name` was used before metadata entry `index` of `step`:
// by the step's own fields or by an earlier entry.
std::size_t earlier_uses(const ProfileStep& step, std::size_t index) {
  const std::string_view name = step.metadata[index].name;
  std::size_t uses = static_cast<std::size_t>(std::count(STEP_ARGUMENTS.begin(), STEP_ARGUMENTS.end(), name));
  for (std::size_t earlier = 0; earlier < index; ++earlier) {
    if (step.metadata[earlier].name == name) ++uses;
  }
  return uses;
}

class TraceWriter {
 public:
  TraceWriter(std::ostream& out, const ProfileReport& report, const TraceOptions& options)
      : json_(out), report_(report), options_(options), places_(TilePlaces::of(options.topology)) {}

  void write() {
    json_.raw("{\"traceEvents\":[\n");
    process_name();
    for (const auto& tile : report_.tiles) {
      thread_names(tile);
      samples(tile);
    }
    if (options_.schedule != nullptr) flows(*options_.schedule);
    json_.raw("\n],\"displayTimeUnit\":\"ns\",\"otherData\":{\"clock_hz\":");
    json_.number(report_.clock_hz);
    json_.raw("}}\n");
    json_.flush();
  }

 private:
  void process_name() {
    json_.raw(R"({"ph":"M","ts":0,"pid":0,"tid":0,"name":"process_name","args":{"name":)");
    json_.string(options_.process_name);
    json_.raw("}}");
  }

  void thread_names(const TileProfile& tile) {
    const auto place = places_.place(tile.physical_tile);
    json_.raw(",\n{\"ph\":\"M\",\"ts\":0,\"pid\":0,\"tid\":");
    json_.number(tile.physical_tile);
    json_.raw(R"(,"name":"thread_name","args":{"name":)");
    if (place.logical) {
      json_.string(fmt::format("tile {} (physical {}, row {}, column {})", *place.logical, place.physical, place.row,
                               place.column));
    } else {
      json_.string(fmt::format("physical tile {} (row {}, column {})", place.physical, place.row, place.column));
    }
    json_.raw("}},\n{\"ph\":\"M\",\"ts\":0,\"pid\":0,\"tid\":");
    json_.number(tile.physical_tile);
    json_.raw(R"(,"name":"thread_sort_index","args":{"sort_index":)");
    json_.number(tile.physical_tile);
    json_.raw("}}");
  }

  void samples(const TileProfile& tile) {
    CycleUnwrapper counter;
    // The previous end, reused when the next sample starts there (always with
    // boundary samples).
    std::uint64_t end_cycles = 0;
    std::uint64_t end = 0;
    for (const auto& sample : tile.samples) {
      const auto start_cycles = counter.next(sample.start_cycle);
      const auto start = start_cycles == end_cycles ? end : cycles_to_nanoseconds(start_cycles, report_.clock_hz);
      end_cycles = counter.next(sample.end_cycle);
      end = cycles_to_nanoseconds(end_cycles, report_.clock_hz);
      const auto& step = sample.step;
      json_.raw(",\n{\"ph\":\"X\",\"ts\":");
      json_.microseconds(start);
      json_.raw(",\"dur\":");
      json_.microseconds(end - start);
      json_.raw(",\"pid\":0,\"tid\":");
      json_.number(tile.physical_tile);
      json_.raw(",\"name\":");
      json_.string(step.operation);
      json_.raw(",\"cat\":\"");
      json_.raw(trace_category(step.kind));
      json_.raw("\",\"args\":{\"kernel\":");
      json_.string(step.kernel);
      json_.raw(",\"phase\":");
      json_.number(step.phase);
      json_.raw(",\"epoch\":");
      json_.number(step.epoch);
      json_.raw(",\"index\":");
      json_.number(step.local_index);
      std::uint64_t names_used = STEP_ARGUMENT_BITS;
      for (std::size_t i = 0; i < step.metadata.size(); ++i) {
        const auto& entry = step.metadata[i];
        const auto bit = name_bit(entry.name);
        const auto uses = (names_used & bit) == 0 ? 0 : earlier_uses(step, i);
        names_used |= bit;
        json_.raw(',');
        if (uses == 0) {
          json_.string(entry.name);
        } else {
          json_.string(fmt::format("{}#{}", entry.name, uses + 1));
        }
        json_.raw(':');
        json_.string(entry.value);
      }
      json_.raw("}}");
    }
  }

  // The start, in nanoseconds, of each tile's first exchange sample of each
  // phase, sorted by phase.
  using ExchangeStarts = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

  ExchangeStarts exchange_starts(const TileProfile& tile) const {
    ExchangeStarts starts;
    CycleUnwrapper counter;
    for (const auto& sample : tile.samples) {
      const auto start = counter.next(sample.start_cycle);
      static_cast<void>(counter.next(sample.end_cycle));
      if (sample.step.kind == ProfileStepKind::Exchange) {
        starts.emplace_back(sample.step.phase, cycles_to_nanoseconds(start, report_.clock_hz));
      }
    }
    std::stable_sort(starts.begin(), starts.end(), [](const auto& left, const auto& right) { return left.first < right.first; });
    return starts;
  }

  void flows(const tessel_compiler::Schedule& schedule) {
    // Report position of each physical tile (the first, should one repeat),
    // sorted by physical tile: a report may name any 32-bit tile, so nothing
    // is sized by the numbers it holds.
    std::vector<std::pair<std::uint32_t, std::size_t>> tile_of_physical;
    tile_of_physical.reserve(report_.tiles.size());
    std::vector<ExchangeStarts> starts(report_.tiles.size());
    for (std::size_t t = 0; t < report_.tiles.size(); ++t) {
      tile_of_physical.emplace_back(report_.tiles[t].physical_tile, t);
      starts[t] = exchange_starts(report_.tiles[t]);
    }
    std::ranges::sort(tile_of_physical);
    // The exchange start of logical `tile` in `phase`, if it was profiled.
    const auto start_of = [&](std::uint16_t tile, std::uint32_t phase) -> const std::uint64_t* {
      const auto physical = options_.topology.physical(tile);
      if (!physical) return nullptr;
      const auto first = std::ranges::lower_bound(tile_of_physical, *physical, std::ranges::less{},
                                                  [](const auto& entry) { return entry.first; });
      if (first == tile_of_physical.end() || first->first != *physical) return nullptr;
      const auto& tile_starts = starts[first->second];
      const auto found = std::lower_bound(tile_starts.begin(), tile_starts.end(), phase,
                                          [](const auto& entry, std::uint32_t value) { return entry.first < value; });
      return found != tile_starts.end() && found->first == phase ? &found->second : nullptr;
    };

    std::uint64_t id = 0;
    for (std::size_t phase = 0; phase < schedule.phases.size(); ++phase) {
      const auto* exchange = schedule.phases[phase].get_if<tessel_compiler::Phase::Exchange>();
      if (exchange == nullptr) continue;
      // Steps hold the low 32 bits of their phase.
      const auto step_phase = static_cast<std::uint32_t>(phase);
      for (const auto& transfer : exchange->transfers) {
        if (transfer.source_tile == transfer.destination_tile) continue;
        const auto* sent = start_of(transfer.source_tile, step_phase);
        const auto* received = start_of(transfer.destination_tile, step_phase);
        if (sent == nullptr || received == nullptr) continue;
        const auto name = fmt::format("tensor {} ({} bytes)", transfer.tensor.index, transfer.bytes);
        ++id;
        flow_event('s', id, options_.topology.logical_to_physical[transfer.source_tile], *sent, name);
        flow_event('f', id, options_.topology.logical_to_physical[transfer.destination_tile], *received, name);
      }
    }
  }

  void flow_event(char phase, std::uint64_t id, std::uint32_t tid, std::uint64_t nanoseconds, const std::string& name) {
    json_.raw(",\n{\"ph\":\"");
    json_.raw(phase);
    json_.raw(phase == 'f' ? "\",\"bp\":\"e\",\"id\":" : "\",\"id\":");
    json_.number(id);
    json_.raw(",\"ts\":");
    json_.microseconds(nanoseconds);
    json_.raw(",\"pid\":0,\"tid\":");
    json_.number(tid);
    json_.raw(",\"cat\":\"transfer\",\"name\":");
    json_.string(name);
    json_.raw('}');
  }

  json::Writer json_;
  const ProfileReport& report_;
  const TraceOptions& options_;
  TilePlaces places_;
};

}  // namespace

tessel::Result<void> write_chrome_trace(std::ostream& out, const ProfileReport& report, const TraceOptions& options) {
  if (report.clock_hz == 0) return tessel::fail("profile clock rate is zero");
  TraceWriter(out, report, options).write();
  if (!out) return tessel::fail("trace output failed");
  return {};
}

}  // namespace tessel_inspect
