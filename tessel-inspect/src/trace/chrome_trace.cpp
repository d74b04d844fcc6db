/*
 * Writes a tile profile as JSON in the Chrome trace event format. It emits one record naming the
 * process, a named thread per traced tile, and a complete slice for each sample whose phase is
 * kept. Samples come from a decoded ProfileReport or straight from a run's raw host result read
 * through a ProfileLayout. Both source classes offer the same clock_hz, tile_count and tile
 * interface, so TraceWriter is a template over them. With a schedule, writing each tile also
 * records its slice starts and first exchange per phase; flow arrows from a transfer's sending
 * exchange to the receiver's next slice follow after all tiles.
 */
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
using tessel_runtime::ProfileLayout;

// Values outside the four listed kinds fall through the switch to "unknown".
std::string_view trace_category(ProfileStepKind kind) noexcept {
  switch (kind) {
    case ProfileStepKind::Exchange: return "exchange";
    case ProfileStepKind::Compute: return "compute";
    case ProfileStepKind::Synchronization: return "synchronization";
    case ProfileStepKind::Idle: return "idle";
  }
  return "unknown";
}

// A compute step with an empty kernel, like every other kind, is named by its category.
std::string_view trace_slice_name(const ProfileStep& step) noexcept {
  if (step.kind == ProfileStepKind::Compute && !step.kernel.empty()) return step.kernel;
  return trace_category(step.kind);
}

namespace {

// Names the trace gives a step's own fields in "args", ahead of its metadata.
constexpr std::array<std::string_view, 5> STEP_ARGUMENTS = {"operation", "kernel", "phase", "epoch", "index"};

// A bit standing for `name` in a 64-bit set: equal names have equal bits, so
// a name whose bit is not yet set was not used before.
std::uint64_t name_bit(std::string_view name) noexcept {
  // The bit comes from the length and the first and last bytes, so different names can share a
  // bit: a clear bit proves a name is new, while a set bit only says it might repeat. "phase"
  // gives 5*7 + 112*3 + 101 = 472, and 472 & 63 = 24, so bit 24. An empty name uses bit 0.
  if (name.empty()) return 1;
  const std::size_t hash = name.size() * 7 + std::size_t{static_cast<unsigned char>(name.front())} * 3 +
                           static_cast<unsigned char>(name.back());
  return std::uint64_t{1} << (hash & 63U);
}

// The five fixed argument names are marked used from the start, so a metadata entry named like one
// of them is counted and renamed.
const std::uint64_t STEP_ARGUMENT_BITS = [] {
  std::uint64_t bits = 0;
  for (const auto name : STEP_ARGUMENTS) bits |= name_bit(name);
  return bits;
}();

// How many times `name` was used before metadata entry `index` of `step`:
// by the step's own fields or by an earlier entry.
std::size_t earlier_uses(const ProfileStep& step, std::size_t index) {
  const std::string_view name = step.metadata[index].name;
  // A fixed name counts once, then each earlier entry with the same name adds one; slice computes
  // this exact count only when the name's bit is already set.
  std::size_t uses = static_cast<std::size_t>(std::count(STEP_ARGUMENTS.begin(), STEP_ARGUMENTS.end(), name));
  for (std::size_t earlier = 0; earlier < index; ++earlier) {
    if (step.metadata[earlier].name == name) ++uses;
  }
  return uses;
}

// The samples of a decoded report, tile by tile.
class ReportSource {
 public:
  // The report is held by reference, so it must outlive the source and every Tile taken from it.
  explicit ReportSource(const ProfileReport& report) noexcept : report_(report) {}

  // A view of one TileProfile whose readings are the start and end cycle values stored in each
  // sample.
  class Tile {
   public:
    explicit Tile(const TileProfile& tile) noexcept : tile_(tile) {}
    [[nodiscard]] std::uint32_t physical() const noexcept { return tile_.physical_tile; }
    [[nodiscard]] std::size_t size() const noexcept { return tile_.samples.size(); }
    [[nodiscard]] const ProfileStep& step(std::size_t i) const noexcept { return tile_.samples[i].step; }
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> readings(std::size_t i) const noexcept {
      return {tile_.samples[i].start_cycle, tile_.samples[i].end_cycle};
    }

   private:
    const TileProfile& tile_;
  };

  [[nodiscard]] std::uint64_t clock_hz() const noexcept { return report_.clock_hz; }
  [[nodiscard]] std::size_t tile_count() const noexcept { return report_.tiles.size(); }
  [[nodiscard]] Tile tile(std::size_t t) const noexcept { return Tile(report_.tiles[t]); }

 private:
  const ProfileReport& report_;
};

// The samples of a run read from its host result through its layout, as
// `ProfileLayout::decode` reads them, without copying a step.
class LayoutSource {
 public:
  // readings holds one byte span per layout tile, indexed like layout.tiles; the layout and the
  // bytes those spans view must outlive the source.
  LayoutSource(const ProfileLayout& layout, std::vector<std::span<const std::uint8_t>> readings,
               std::uint64_t clock_hz) noexcept
      : layout_(layout), readings_(std::move(readings)), clock_hz_(clock_hz) {}

  class Tile {
   public:
    Tile(const tessel_runtime::ProfileTileLayout& tile, std::span<const std::uint8_t> values) noexcept
        : tile_(tile), values_(values) {}
    [[nodiscard]] std::uint32_t physical() const noexcept { return tile_.physical_tile; }
    [[nodiscard]] std::size_t size() const noexcept { return tile_.steps.size(); }
    [[nodiscard]] const ProfileStep& step(std::size_t i) const noexcept { return tile_.steps[i]; }
    [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> readings(std::size_t i) const noexcept {
      // The layout tile itself reads step i's start and end values out of this tile's bytes.
      return tile_.readings(values_, i);
    }

   private:
    const tessel_runtime::ProfileTileLayout& tile_;
    std::span<const std::uint8_t> values_;
  };

  [[nodiscard]] std::uint64_t clock_hz() const noexcept { return clock_hz_; }
  [[nodiscard]] std::size_t tile_count() const noexcept { return layout_.tiles.size(); }
  [[nodiscard]] Tile tile(std::size_t t) const noexcept { return Tile(layout_.tiles[t], readings_[t]); }

 private:
  const ProfileLayout& layout_;
  std::vector<std::span<const std::uint8_t>> readings_;  // per layout tile
  std::uint64_t clock_hz_ = 0;                            // hertz
};

// What the flows need of one traced tile, gathered while its slices are
// written: 8 bytes per kept sample and a few per exchange phase.
struct FlowTimes {
  // The first exchange slice of one phase.
  struct Exchange {
    std::uint32_t phase = 0;     // the step's phase
    // position lets the receiver's search for the slice a flow enters begin at its own exchange
    // slice instead of the tile's first slice.
    std::size_t position = 0;    // its place in `starts`
    std::uint64_t start = 0;     // trace ticks
    std::uint64_t end = 0;       // trace ticks
  };
  std::vector<std::uint64_t> starts;  // start of each kept slice, in order (never decreasing), trace ticks
  std::vector<Exchange> exchanges;    // sorted by phase, the first of each phase
};

// Writes the whole JSON document in one pass over the source through write. Source must provide
// clock_hz, tile_count and tile(t), returning a view with physical, size, step and readings, as
// both source classes do.
template <class Source>
class TraceWriter {
 public:
  // TilePlaces built from the topology supplies each physical tile's row, column and logical
  // number, if it has one.
  TraceWriter(std::ostream& out, const Source& source, const TraceOptions& options)
      : json_(out), source_(source), options_(options), places_(TilePlaces::of(options.topology)) {}

  void write() {
    json_.raw("{\"traceEvents\":[\n");
    process_name();
    // Flow times are gathered only when a schedule is given, since only flows read them.
    const bool with_flows = options_.schedule != nullptr;
    for (std::size_t t = 0; t < source_.tile_count(); ++t) {
      const auto tile = source_.tile(t);
      const auto place = places_.place(tile.physical());
      // With a tile filter, a tile without a logical number or with an unlisted one is left out
      // entirely: no thread name, slices or flow times.
      if (options_.tiles && !(place.logical && options_.tiles->contains(*place.logical))) continue;
      thread_names(place);
      FlowTimes* times = nullptr;
      if (with_flows) {
        // The pointer into flow_times_ is used only by the samples call that follows, before the
        // next emplace_back can move the vector's storage.
        traced_.emplace_back(tile.physical(), flow_times_.size());
        times = &flow_times_.emplace_back();
      }
      samples(tile, times);
    }
    // Flows are written after every tile, so each receiver's slice starts are already known.
    if (with_flows) flows(*options_.schedule);
    json_.raw("\n],\"displayTimeUnit\":\"ns\",\"otherData\":{\"clock_hz\":");
    json_.number(source_.clock_hz());
    json_.raw("}}\n");
    json_.flush();
  }

 private:
  void process_name() {
    // This first record has no leading comma; every later record starts with ",\n", so the event
    // array stays valid JSON.
    json_.raw(R"({"ph":"M","ts":0,"pid":0,"tid":0,"name":"process_name","args":{"name":)");
    json_.string(options_.process_name);
    json_.raw("}}");
  }

  // The thread id and sort index are both the physical tile number, so threads are listed in
  // physical order.
  void thread_names(const TilePlace& place) {
    json_.raw(",\n{\"ph\":\"M\",\"ts\":0,\"pid\":0,\"tid\":");
    json_.number(place.physical);
    json_.raw(R"(,"name":"thread_name","args":{"name":)");
    if (place.logical) {
      json_.string(fmt::format("tile {} (physical {}, row {}, column {})", *place.logical, place.physical, place.row,
                               place.column));
    } else {
      json_.string(fmt::format("physical tile {} (row {}, column {})", place.physical, place.row, place.column));
    }
    json_.raw("}},\n{\"ph\":\"M\",\"ts\":0,\"pid\":0,\"tid\":");
    json_.number(place.physical);
    json_.raw(R"(,"name":"thread_sort_index","args":{"sort_index":)");
    json_.number(place.physical);
    json_.raw("}}");
  }

  // Without a phase filter every phase is kept.
  bool keeps_phase(std::uint32_t phase) const noexcept { return !options_.phases || options_.phases->contains(phase); }

  void samples(const typename Source::Tile& tile, FlowTimes* times) {
    const auto clock_hz = source_.clock_hz();
    CycleUnwrapper counter;
    // The previous end, reused when the next sample starts there (always with
    // boundary samples).
    std::uint64_t end_cycles = 0;
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < tile.size(); ++i) {
      const auto [start_reading, end_reading] = tile.readings(i);
      const auto start_cycles = counter.next(start_reading);
      const auto start = start_cycles == end_cycles ? end : cycles_to_trace_ticks(start_cycles, clock_hz);
      end_cycles = counter.next(end_reading);
      end = cycles_to_trace_ticks(end_cycles, clock_hz);
      const auto& step = tile.step(i);
      // The filter is applied only after both readings have been passed to the counter, so every
      // sample's readings reach it in order, including those of dropped samples.
      if (!keeps_phase(step.phase)) continue;
      if (times != nullptr) {
        // An exchange records its position before its start is pushed, so position indexes its own
        // entry in starts.
        if (step.kind == ProfileStepKind::Exchange) {
          times->exchanges.push_back({.phase = step.phase, .position = times->starts.size(), .start = start, .end = end});
        }
        times->starts.push_back(start);
      }
      slice(tile.physical(), step, start, end);
    }
    if (times != nullptr) {
      // The first exchange of each phase (steps come in phase order, but a
      // report need not).
      std::ranges::stable_sort(times->exchanges, std::ranges::less{}, &FlowTimes::Exchange::phase);
      // The stable sort keeps sample order within a phase, so unique keeps the earliest exchange
      // of each phase; exchange_of binary-searches the result.
      const auto repeated = std::unique(times->exchanges.begin(), times->exchanges.end(),
                                        [](const auto& left, const auto& right) { return left.phase == right.phase; });
      times->exchanges.erase(repeated, times->exchanges.end());
    }
  }

  // Emits a complete ("X") event on thread tid; its duration is end minus start in trace ticks.
  void slice(std::uint32_t tid, const ProfileStep& step, std::uint64_t start, std::uint64_t end) {
    json_.raw(",\n{\"ph\":\"X\",\"ts\":");
    json_.trace_time(start);
    json_.raw(",\"dur\":");
    json_.trace_time(end - start);
    json_.raw(",\"pid\":0,\"tid\":");
    json_.number(tid);
    json_.raw(",\"name\":");
    json_.string(trace_slice_name(step));
    json_.raw(",\"cat\":\"");
    json_.raw(trace_category(step.kind));
    // Without slice_args the event closes right after the category.
    if (!options_.slice_args) {
      json_.raw("\"}");
      return;
    }
    json_.raw("\",\"args\":{\"operation\":");
    json_.string(step.operation);
    json_.raw(",\"kernel\":");
    json_.string(step.kernel);
    json_.raw(",\"phase\":");
    json_.number(step.phase);
    json_.raw(",\"epoch\":");
    json_.number(step.epoch);
    json_.raw(",\"index\":");
    json_.number(step.local_index);
    // Metadata names become keys beside the fixed fields, so a repeat of a fixed name or of an
    // earlier entry gets "#n", with n its use count. A metadata entry named "phase" becomes
    // "phase#2", and two entries named "x" become "x" and "x#2". The bit set skips the exact count
    // when a name's bit is clear.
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

  // The flow times of the traced tile on `physical` (the first, should one
  // repeat), or null.
  const FlowTimes* times_of(std::uint32_t physical) const {
    // Binary search over traced_, which flows sorts by physical tile before any lookup; the stable
    // sort puts the first entry of a repeated tile where lower_bound lands.
    const auto found = std::ranges::lower_bound(traced_, physical, std::ranges::less{},
                                                [](const auto& entry) { return entry.first; });
    if (found == traced_.end() || found->first != physical) return nullptr;
    return &flow_times_[found->second];
  }

  // The first exchange of `times` in `phase`, or null.
  static const FlowTimes::Exchange* exchange_of(const FlowTimes& times, std::uint32_t phase) {
    // exchanges is already sorted by phase with one entry per phase, as samples leaves it.
    const auto found = std::ranges::lower_bound(times.exchanges, phase, std::ranges::less{}, &FlowTimes::Exchange::phase);
    return found != times.exchanges.end() && found->phase == phase ? &*found : nullptr;
  }

  void flows(const tessel_compiler::Schedule& schedule) {
    // Sorted by physical tile, stably so that the first of a repeated tile
    // is found: a report may name any 32-bit tile, so nothing is sized by the
    // numbers it holds.
    std::ranges::stable_sort(traced_, std::ranges::less{}, [](const auto& entry) { return entry.first; });
    const auto& topology = options_.topology;
    std::uint64_t id = 0;
    // Schedule phase indices stand for step phases; phases that hold no exchange or that the
    // filter drops produce no flows.
    for (std::size_t phase = 0; phase < schedule.phases.size(); ++phase) {
      const auto* exchange = schedule.phases[phase].get_if<tessel_compiler::Phase::Exchange>();
      if (exchange == nullptr) continue;
      // Steps hold the low 32 bits of their phase.
      const auto step_phase = static_cast<std::uint32_t>(phase);
      if (!keeps_phase(step_phase)) continue;
      for (const auto& transfer : exchange->transfers) {
        // Transfers within one tile, tiles the topology cannot place, untraced tiles and tiles
        // without an exchange slice in this phase give no arrow.
        if (transfer.source_tile == transfer.destination_tile) continue;
        const auto source = topology.physical(transfer.source_tile);
        const auto destination = topology.physical(transfer.destination_tile);
        if (!source || !destination) continue;
        const auto* sender = times_of(*source);
        const auto* receiver = times_of(*destination);
        if (sender == nullptr || receiver == nullptr) continue;
        const auto* sent = exchange_of(*sender, step_phase);
        const auto* received = exchange_of(*receiver, step_phase);
        if (sent == nullptr || received == nullptr) continue;
        // The arrow enters the receiver's first kept slice, from its own exchange slice on, that
        // starts at or after the sender's exchange ends; starts never decrease, so lower_bound
        // applies. A sender exchange from 100 to 140 and receiver starts 120 (its exchange), 150,
        // 160 give an arrow from tick 139 to 150. With no such slice the transfer is skipped.
        const auto entered = std::lower_bound(receiver->starts.begin() + static_cast<std::ptrdiff_t>(received->position),
                                              receiver->starts.end(), sent->end);
        if (entered == receiver->starts.end()) continue;
        const auto name = fmt::format("tensor {} ({} bytes)", transfer.tensor.index, transfer.bytes);
        // Ids count up from 1, and each start event shares its id with its finish event.
        ++id;
        // The start is placed one tick before the sending slice ends so that it falls inside that
        // slice; a zero-length slice uses its start.
        flow_event('s', id, *source, sent->end > sent->start ? sent->end - 1 : sent->start, name);
        flow_event('f', id, *destination, *entered, name);
      }
    }
  }

  void flow_event(char phase, std::uint64_t id, std::uint32_t tid, std::uint64_t ticks, const std::string& name) {
    json_.raw(",\n{\"ph\":\"");
    json_.raw(phase);
    // Only finish events carry "bp":"e", which binds them to the slice enclosing their time.
    json_.raw(phase == 'f' ? "\",\"bp\":\"e\",\"id\":" : "\",\"id\":");
    json_.number(id);
    json_.raw(",\"ts\":");
    json_.trace_time(ticks);
    json_.raw(",\"pid\":0,\"tid\":");
    json_.number(tid);
    json_.raw(",\"cat\":\"transfer\",\"name\":");
    json_.string(name);
    json_.raw('}');
  }

  json::Writer json_;
  // source_ and options_ are references, so both must outlive the writer.
  const Source& source_;
  const TraceOptions& options_;
  TilePlaces places_;
  std::vector<std::pair<std::uint32_t, std::size_t>> traced_;  // (physical tile, index in flow_times_) of traced tiles
  std::vector<FlowTimes> flow_times_;                          // per traced tile, with a schedule only
};

template <class Source>
tessel::Result<void> write_trace(std::ostream& out, const Source& source, const TraceOptions& options) {
  // write ends by flushing the JSON writer, after which the stream's state tells whether output
  // failed.
  TraceWriter<Source>(out, source, options).write();
  if (!out) return tessel::fail("trace output failed");
  return {};
}

}  // namespace

tessel::Result<void> write_chrome_trace(std::ostream& out, const ProfileReport& report, const TraceOptions& options) {
  // A zero clock rate is refused before anything is written.
  if (report.clock_hz == 0) return tessel::fail("profile clock rate is zero");
  return write_trace(out, ReportSource(report), options);
}

tessel::Result<void> write_chrome_trace(std::ostream& out, const ProfileLayout& layout,
                                        std::span<const std::uint8_t> host_result, std::uint64_t clock_hz,
                                        const TraceOptions& options) {
  if (clock_hz == 0) return tessel::fail("profile clock rate is zero");
  // The per-tile spans are read out of the host result through the layout and then moved into the
  // source.
  TESSEL_TRY(readings, layout.tile_readings(host_result));
  return write_trace(out, LayoutSource(layout, std::move(readings), clock_hz), options);
}

}  // namespace tessel_inspect
