#include "tessel_compiler/allocation_validation.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tessel/integer.hpp"
#include "tessel/parallel.hpp"
#include "tessel_compiler/allocations_by_tile.hpp"

namespace tessel_compiler {
namespace {

constexpr std::size_t MAX_USAGE_ENTRIES = 3;
// Entries shown in each allocation list of the alias message; a tensor
// replicated over a whole machine would otherwise give one entry per tile.
constexpr std::size_t MAX_LISTED_ALLOCATIONS = 12;

using Key = std::uint64_t;  // tensor index

// Positions of one tile's allocations grouped by tensor: sorted by tensor,
// then position, so each tensor's positions are consecutive and in
// allocation order.
class PositionIndex {
 public:
  void add(Key key, std::size_t position) { entries_.push_back({key, position}); }
  void sort() { std::ranges::sort(entries_); }

  // The entries of `key`, in allocation order.
  [[nodiscard]] std::span<const std::pair<Key, std::size_t>> find(Key key) const {
    const auto first = std::ranges::lower_bound(entries_, std::pair{key, std::size_t{0}});
    const auto last = std::find_if(first, entries_.end(), [&](const auto& entry) { return entry.first != key; });
    return {first, last};
  }

 private:
  std::vector<std::pair<Key, std::size_t>> entries_;
};

// Ends of allocations are compared exactly: an allocation may end at 2^32,
// just past the last byte address.
constexpr std::uint64_t ADDRESS_SPACE_END = std::uint64_t{1} << 32;

std::uint64_t end_of(const Allocation& allocation) { return std::uint64_t{allocation.address} + allocation.size; }

// The end as the alias lists show it, saturating at 2^32 - 1.
std::uint32_t saturated_end(const Allocation& allocation) {
  return tessel::saturating_add(allocation.address, allocation.size);
}

bool occupies(const Allocation& allocation) { return allocation.size > 0 && allocation.live_from < allocation.live_until; }

bool contains(const Allocation& outer, const Allocation& inner) {
  return outer.address <= inner.address && end_of(inner) <= end_of(outer) && outer.live_from <= inner.live_from &&
         outer.live_until >= inner.live_until;
}

const TensorId* alias_source(const Allocation& allocation) {
  const auto* alias = allocation.kind.get_if<AllocationKind::HomeAlias>();
  return alias != nullptr ? &alias->source : nullptr;
}

// The tile and overflow tests, which need nothing but the allocation.
std::optional<AllocationProblemKind> placement_problem(const Schedule& schedule, const Allocation& allocation) {
  if (allocation.tile >= schedule.tile_count) return AllocationProblemKind::TileOutOfRange;
  if (end_of(allocation) > ADDRESS_SPACE_END) return AllocationProblemKind::AddressOverflow;
  return std::nullopt;
}

// Aliases that must be backed: they occupy bytes and pass the placement tests.
bool needs_backing(const Schedule& schedule, const Allocation& allocation) {
  return alias_source(allocation) != nullptr && occupies(allocation) && !placement_problem(schedule, allocation);
}

// What the checks of single allocations need: for each tile, the
// home-address allocations of every source tensor that an alias there names,
// and which aliases are backed. An alias is backed only by allocations of its
// own tile, so each tile is worked out from its own allocations alone, and
// ranges of tiles can go to threads that write only their own tiles' entries.
struct AliasBacking {
  std::vector<PositionIndex> homes;  // per tile: Home and HomeAlias allocations by tensor, for aliased tensors
  std::vector<std::uint8_t> backed;  // per allocation: 1 for an alias that is backed (bytes, so threads share no word)

  AliasBacking(const Schedule& schedule, const AllocationsByTile& tiles, std::size_t threads)
      : homes(tiles.tile_count()), backed(schedule.allocations.size(), 0) {
    tessel::for_each_range(tiles.tile_count(), threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t tile = begin; tile < end; ++tile) mark_tile(schedule, tiles[tile], homes[tile]);
    });
  }

  [[nodiscard]] bool is_backed(std::size_t position) const { return backed[position] != 0; }

 private:
  void mark_tile(const Schedule& schedule, std::span<const std::size_t> positions, PositionIndex& tile_homes) {
    const auto& allocations = schedule.allocations;
    std::vector<Key> sources;
    for (const std::size_t position : positions) {
      const Allocation& allocation = allocations[position];
      if (const TensorId* source = alias_source(allocation)) sources.push_back(source->index);
    }
    if (sources.empty()) return;
    std::ranges::sort(sources);
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    for (const std::size_t position : positions) {
      const Allocation& allocation = allocations[position];
      const Key tensor = allocation.tensor.index;
      if (allocation.kind.has_home_address() && std::ranges::binary_search(sources, tensor)) {
        tile_homes.add(tensor, position);
      }
    }
    tile_homes.sort();

    // Least fixed point: first the aliases a home contains, then, from each
    // alias found backed, the waiting aliases of its tensor that it contains.
    // Aliases that only back each other never enter the work list.
    std::vector<std::size_t> work;
    PositionIndex waiting;  // aliases no home contains, by source tensor
    bool any_waiting = false;
    for (const std::size_t position : positions) {
      const Allocation& alias = allocations[position];
      if (!needs_backing(schedule, alias)) continue;
      const Key source = alias_source(alias)->index;
      for (const auto& [key, candidate] : tile_homes.find(source)) {
        const Allocation& home = allocations[candidate];
        if (home.kind.is<AllocationKind::Home>() && contains(home, alias)) {
          backed[position] = 1;
          work.push_back(position);
          break;
        }
      }
      if (backed[position] == 0) {
        waiting.add(source, position);
        any_waiting = true;
      }
    }
    if (!any_waiting) return;
    waiting.sort();
    while (!work.empty()) {
      const Allocation& source = allocations[work.back()];
      work.pop_back();
      for (const auto& [key, position] : waiting.find(source.tensor.index)) {
        if (backed[position] != 0 || !contains(source, allocations[position])) continue;
        backed[position] = 1;
        work.push_back(position);
      }
    }
  }
};

// The problem of one allocation on its own, if any: tile, overflow, alias.
std::optional<AllocationProblemKind> allocation_problem(const Schedule& schedule, const AliasBacking& backing,
                                                        std::size_t position) {
  const Allocation& allocation = schedule.allocations[position];
  if (const auto problem = placement_problem(schedule, allocation)) return problem;
  if (needs_backing(schedule, allocation) && !backing.is_backed(position)) return AllocationProblemKind::UnbackedAlias;
  return std::nullopt;
}

// Whether an allocation takes part in the overlap sweep of its tile.
bool swept(const Schedule& schedule, const AliasBacking& backing, std::size_t position) {
  const Allocation& allocation = schedule.allocations[position];
  return occupies(allocation) && alias_source(allocation) == nullptr &&
         !allocation_problem(schedule, backing, position);
}

struct Event {
  std::uint64_t phase = 0;
  bool starts = false;  // false sorts first: ends before starts at equal phase
  std::size_t position = 0;
  auto operator<=>(const Event&) const = default;
};

// Sweeps the allocations of one tile (positions into the schedule) that
// `in_sweep(position)` accepts over time and calls `collide(a, b)` for each
// allocation `a` whose start meets a live allocation `b` sharing a byte (the
// lower neighbour first); `a` then stays out of the sweep. Stops when
// `collide` returns false.
template <class InSweep, class Collide>
void sweep_tile(const std::vector<Allocation>& allocations, std::span<const std::size_t> positions, InSweep in_sweep,
                std::vector<Event>& events, Collide collide) {
  events.clear();
  for (const std::size_t position : positions) {
    if (!in_sweep(position)) continue;
    const Allocation& allocation = allocations[position];
    events.push_back({allocation.live_from, true, position});
    if (allocation.live_until != LIVE_TO_END) events.push_back({allocation.live_until, false, position});
  }
  std::ranges::sort(events);

  // Active allocations keyed by (address, position); they never overlap.
  std::set<std::pair<std::uint32_t, std::size_t>> active;
  for (const Event& event : events) {
    const Allocation& a = allocations[event.position];
    const std::pair key{a.address, event.position};
    if (!event.starts) {
      active.erase(key);
      continue;
    }
    const auto next = active.upper_bound(key);
    std::optional<std::size_t> collision;
    if (next != active.begin() && end_of(allocations[std::prev(next)->second]) > a.address) {
      collision = std::prev(next)->second;
    } else if (next != active.end() && allocations[next->second].address < end_of(a)) {
      collision = next->second;
    }
    if (!collision) {
      active.insert(next, key);
    } else if (!collide(event.position, *collision)) {
      return;
    }
  }
}

// A list of at most MAX_LISTED_ALLOCATIONS entries out of `total`, joined by
// ", ", with "... and {n} more" for the rest.
std::string capped_list(const std::vector<std::string>& shown, std::size_t total) {
  if (total <= shown.size()) return fmt::format("{}", fmt::join(shown, ", "));
  if (shown.empty()) return fmt::format("... and {} more", total);
  return fmt::format("{}, ... and {} more", fmt::join(shown, ", "), total - shown.size());
}

// The texts that messages quote about other parts of the schedule, gathered
// in one pass for the tensors that the reported problems need.
class MessageTexts {
 public:
  MessageTexts(const Schedule& schedule, std::vector<std::uint64_t> used_tensors, std::vector<std::uint64_t> sources)
      : schedule_(schedule), used_(std::move(used_tensors)), sources_(std::move(sources)) {
    sort_unique(used_);
    sort_unique(sources_);
    usage_.resize(used_.size());
    gather_usage();
    listed_.resize(sources_.size());
    totals_.resize(sources_.size(), 0);
    for (std::size_t position = 0; position < schedule.allocations.size(); ++position) {
      const auto slot = slot_of(sources_, schedule.allocations[position].tensor.index);
      if (!slot) continue;
      if (listed_[*slot].size() < MAX_LISTED_ALLOCATIONS) listed_[*slot].push_back(position);
      ++totals_[*slot];
    }
  }

  [[nodiscard]] std::string usage(TensorId tensor) const {
    const auto slot = slot_of(used_, tensor.index);
    return slot ? fmt::format("{}", fmt::join(usage_[*slot], ", ")) : std::string{};
  }

  // Every allocation of `source`, as the global list of the alias message.
  [[nodiscard]] std::string global_list(TensorId source) const {
    const auto slot = slot_of(sources_, source.index);
    if (!slot) return {};
    std::vector<std::string> shown;
    for (const std::size_t position : listed_[*slot]) {
      const Allocation& other = schedule_.allocations[position];
      shown.push_back(fmt::format("tile{}:0x{:x}..0x{:x}@{}..{} {:?}", other.tile, other.address, saturated_end(other),
                                  other.live_from, other.live_until, other.kind));
    }
    return capped_list(shown, totals_[*slot]);
  }

 private:
  static void sort_unique(std::vector<std::uint64_t>& values) {
    std::ranges::sort(values);
    values.erase(std::unique(values.begin(), values.end()), values.end());
  }
  static std::optional<std::size_t> slot_of(const std::vector<std::uint64_t>& values, std::uint64_t value) {
    const auto it = std::ranges::lower_bound(values, value);
    if (it == values.end() || *it != value) return std::nullopt;
    return static_cast<std::size_t>(it - values.begin());
  }

  // Phases in order, commands in order: each command that writes or reads a
  // wanted tensor adds one entry to it, up to MAX_USAGE_ENTRIES.
  void gather_usage() {
    if (used_.empty()) return;
    std::vector<std::size_t> slots;
    for (std::size_t phase = 0; phase < schedule_.phases.size(); ++phase) {
      const auto* compute = schedule_.phases[phase].get_if<Phase::Compute>();
      if (compute == nullptr) continue;
      for (const KernelCommand& command : compute->commands) {
        slots.clear();
        if (const auto slot = slot_of(used_, command.output.index)) slots.push_back(*slot);
        for (const TensorId input : command.inputs) {
          if (const auto slot = slot_of(used_, input.index)) slots.push_back(*slot);
        }
        std::ranges::sort(slots);
        slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
        for (const std::size_t slot : slots) {
          if (usage_[slot].size() == MAX_USAGE_ENTRIES) continue;
          usage_[slot].push_back(
              fmt::format("{}:{}:{}", phase, command.specialization.operation, command.specialization.role));
        }
      }
    }
  }

  const Schedule& schedule_;
  std::vector<std::uint64_t> used_;                 // tensors whose usage text is wanted, sorted
  std::vector<std::vector<std::string>> usage_;     // per used tensor, its usage entries
  std::vector<std::uint64_t> sources_;              // alias sources whose global list is wanted, sorted
  std::vector<std::vector<std::size_t>> listed_;    // per source, the first positions of its allocations
  std::vector<std::size_t> totals_;                 // per source, the number of its allocations
};

// A problem as positions; the records and texts are filled in at the end.
struct Found {
  AllocationProblemKind kind;
  std::size_t position;                 // the allocation at fault
  std::size_t other = 0;                // Overlap: the allocation it collides with
};

std::string problem_message(const Schedule& schedule, const AliasBacking& backing, const MessageTexts& texts,
                            const Found& found) {
  const Allocation& a = schedule.allocations[found.position];
  switch (found.kind) {
    case AllocationProblemKind::TileOutOfRange:
      return fmt::format("tensor {} is allocated on tile {}, outside the {}-tile schedule", a.tensor.index, a.tile,
                         schedule.tile_count);
    case AllocationProblemKind::AddressOverflow:
      return fmt::format("tensor {} allocation address overflows on tile {}", a.tensor.index, a.tile);
    case AllocationProblemKind::UnbackedAlias: {
      const TensorId source = *alias_source(a);
      const auto homes = backing.homes[a.tile].find(source.index);
      std::vector<std::string> local;
      for (const auto& [key, position] : homes.first(std::min(homes.size(), MAX_LISTED_ALLOCATIONS))) {
        const Allocation& home = schedule.allocations[position];
        local.push_back(fmt::format("0x{:x}..0x{:x}@{}..{} {:?}", home.address, saturated_end(home), home.live_from,
                                    home.live_until, home.kind));
      }
      return fmt::format(
          "tensor {} alias 0x{:x}..0x{:x}@{}..{} on tile {} is not backed by source tensor {} (local: {}; global: {})",
          a.tensor.index, a.address, end_of(a), a.live_from, a.live_until, a.tile, source.index,
          capped_list(local, homes.size()), texts.global_list(source));
    }
    case AllocationProblemKind::Overlap: {
      const Allocation& b = schedule.allocations[found.other];
      return fmt::format(
          "live tensors {} ({:?}; {}) and {} ({:?}; {}) overlap on tile {}: 0x{:x}..0x{:x} at phases {}..{} and "
          "0x{:x}..0x{:x} at phases {}..{}",
          a.tensor.index, a.kind, texts.usage(a.tensor), b.tensor.index, b.kind, texts.usage(b.tensor), a.tile,
          a.address, end_of(a), a.live_from, a.live_until, b.address, end_of(b), b.live_from, b.live_until);
    }
  }
  return {};
}

MessageTexts texts_for(const Schedule& schedule, std::span<const Found> problems) {
  std::vector<std::uint64_t> used;
  std::vector<std::uint64_t> sources;
  for (const Found& found : problems) {
    if (found.kind == AllocationProblemKind::Overlap) {
      used.push_back(schedule.allocations[found.position].tensor.index);
      used.push_back(schedule.allocations[found.other].tensor.index);
    } else if (found.kind == AllocationProblemKind::UnbackedAlias) {
      sources.push_back(alias_source(schedule.allocations[found.position])->index);
    }
  }
  return MessageTexts(schedule, std::move(used), std::move(sources));
}

ProblemAllocation describe(const Schedule& schedule, std::size_t position) {
  const Allocation& a = schedule.allocations[position];
  return {position, a.tensor, a.kind, {a.address, end_of(a)}, {a.live_from, a.live_until}};
}

}  // namespace

std::string tensor_usage_text(const Schedule& schedule, TensorId tensor) {
  return MessageTexts(schedule, {tensor.index}, {}).usage(tensor);
}

std::string_view allocation_problem_kind_name(AllocationProblemKind kind) noexcept {
  switch (kind) {
    case AllocationProblemKind::TileOutOfRange: return "tile out of range";
    case AllocationProblemKind::AddressOverflow: return "address overflow";
    case AllocationProblemKind::UnbackedAlias: return "unbacked alias";
    case AllocationProblemKind::Overlap: return "overlap";
  }
  return "unknown";
}

tessel::Expected<void, CompileError> Schedule::validate_allocations() const {
  const AllocationsByTile tiles(*this);
  const AliasBacking backing(*this, tiles, 1);
  std::optional<Found> first;
  for (std::size_t position = 0; position < allocations.size() && !first; ++position) {
    if (const auto kind = allocation_problem(*this, backing, position)) first = Found{*kind, position};
  }
  if (!first) {
    std::vector<Event> events;
    const auto in_sweep = [&](std::size_t position) { return swept(*this, backing, position); };
    for (std::size_t tile = 0; tile < tiles.tile_count() && !first; ++tile) {
      sweep_tile(allocations, tiles[tile], in_sweep, events, [&](std::size_t a, std::size_t b) {
        first = Found{AllocationProblemKind::Overlap, a, b};
        return false;
      });
    }
  }
  if (!first) return {};
  const auto texts = texts_for(*this, std::span{&*first, 1});
  return tessel::unexpected(CompileError::memory(problem_message(*this, backing, texts, *first)));
}

std::vector<AllocationProblem> find_allocation_problems(const Schedule& schedule, const ValidationOptions& options) {
  const std::size_t limit = options.limit.value_or(schedule.allocations.size() + 1);
  const AllocationsByTile tiles(schedule);
  const AliasBacking backing(schedule, tiles, options.threads);

  // Each range of tiles collects the problems of its tiles, at most `limit`
  // in all: per tile, the problems of single allocations in allocation order,
  // then the overlaps. Joined in tile order and cut at the limit, they are
  // the problems one pass over every tile would find.
  std::vector<std::vector<Found>> found_by_tile(tiles.tile_count());
  tessel::for_each_range(tiles.tile_count(), options.threads, [&](std::size_t begin, std::size_t end) {
    std::vector<Event> events;
    std::size_t collected = 0;
    for (std::size_t tile = begin; tile < end && collected < limit; ++tile) {
      std::vector<Found>& found = found_by_tile[tile];
      for (const std::size_t position : tiles[tile]) {
        if (collected == limit) break;
        if (const auto kind = allocation_problem(schedule, backing, position)) {
          found.push_back({*kind, position});
          ++collected;
        }
      }
      if (collected == limit) break;
      const auto in_sweep = [&](std::size_t position) { return swept(schedule, backing, position); };
      sweep_tile(schedule.allocations, tiles[tile], in_sweep, events, [&](std::size_t a, std::size_t b) {
        found.push_back({AllocationProblemKind::Overlap, a, b});
        return ++collected < limit;
      });
    }
  });
  std::vector<Found> found;
  for (const auto& tile : found_by_tile) {
    const std::size_t taken = std::min(tile.size(), limit - found.size());
    found.insert(found.end(), tile.begin(), tile.begin() + static_cast<std::ptrdiff_t>(taken));
    if (found.size() == limit) break;
  }
  // Allocations on tiles outside the schedule come after every tile of it, by tile.
  std::vector<std::pair<std::uint16_t, std::size_t>> outside;
  for (std::size_t position = 0; position < schedule.allocations.size(); ++position) {
    const std::uint16_t tile = schedule.allocations[position].tile;
    if (tile >= schedule.tile_count) outside.push_back({tile, position});
  }
  std::ranges::stable_sort(outside, {}, &std::pair<std::uint16_t, std::size_t>::first);
  for (auto next = outside.begin(); next != outside.end() && found.size() < limit; ++next) {
    found.push_back({AllocationProblemKind::TileOutOfRange, next->second});
  }

  const auto texts = texts_for(schedule, found);
  std::vector<AllocationProblem> problems;
  problems.reserve(found.size());
  for (const Found& f : found) {
    AllocationProblem problem{f.kind, schedule.allocations[f.position].tile, describe(schedule, f.position),
                              std::nullopt, std::nullopt, problem_message(schedule, backing, texts, f)};
    if (f.kind == AllocationProblemKind::Overlap) problem.other = describe(schedule, f.other);
    if (f.kind == AllocationProblemKind::UnbackedAlias) problem.source = *alias_source(schedule.allocations[f.position]);
    problems.push_back(std::move(problem));
  }
  return problems;
}

}  // namespace tessel_compiler
