/*
 * Lowers a vision-transformer encoder into a Workload: a schedule of alternating exchange and
 * compute phases, one lowered program per tile, and a cycle estimate for every program step.
 * Lowering::run first places the residual stream and then every layer's weight shards and
 * parameters as resident tensors on the least-filled tiles. Next it builds each layer in phase
 * order: LayerNorm, QKV GEMM, attention, projection GEMM, gather with bias, residual add, then the
 * same for the MLP. Each MLP residual add is deferred into the next LayerNorm. TileMemory assigns
 * addresses while allocations arrive in phase order, and release later shortens lifetimes once the
 * consumers exist. check_fit rejects any tile overflow, and lower_programs turns the phases into
 * per-tile steps with noisy cycle costs.
 */
#include "tessel_workload/models.hpp"

#include <algorithm>
#include <cassert>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tessel_compiler/gemm.hpp"
#include "tessel_compiler/schedule.hpp"
#include "tessel_exchange/instruction.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_package/tile_memory.hpp"
#include "tessel_runtime/siglip/gemm_output_blocks.hpp"
#include "tessel_runtime/siglip/residual_deferral.hpp"

namespace tessel_workload {

// Linear search of MODELS by exact name; returns the address of the matching entry, or null when
// no name matches.
const ModelConfig* find_model(std::string_view name) {
  for (const auto& model : MODELS) {
    if (model.name == name) return &model;
  }
  return nullptr;
}

// GEMM rows (batch x tokens) must fit in 16 bits, so the floor of 65535 / tokens is the largest
// batch; for example, 196 tokens give 334.
std::uint32_t largest_batch(const ModelConfig& model) {
  return std::numeric_limits<std::uint16_t>::max() / model.tokens;
}

tessel::Result<void> check_batch(const ModelConfig& model, std::uint32_t batch) {
  // Widened to 64 bits so that batch x tokens cannot wrap before the comparison; 335 images of 196
  // tokens give 65660 rows and fail.
  const std::uint64_t rows = std::uint64_t{batch} * model.tokens;
  if (rows <= std::numeric_limits<std::uint16_t>::max()) return {};
  return tessel::fail("batch {} gives {} GEMM rows, more than 65535; the largest batch of {} is {}", batch, rows,
                      model.description, largest_batch(model));
}

// Counts only the four weight matrices of each layer: QKV (width x 3 width), output projection
// (width x width) and the MLP up and down matrices (width x mlp_width each). F8 weights take one
// byte per element and the others two; biases and norm parameters are not included.
std::uint64_t weight_bytes(const ModelConfig& model, WeightType weights) {
  const std::uint64_t width = model.width;
  const std::uint64_t per_layer = width * 3 * width + width * width + 2 * width * model.mlp_width;
  return per_layer * model.layers * (weights == WeightType::F8 ? 1 : 2);
}

namespace {

using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::KernelCommand;
using tessel_compiler::LIVE_TO_END;
using tessel_compiler::LoweredComputeCommand;
using tessel_compiler::LoweredTileStep;
using tessel_compiler::Metadata;
using tessel_compiler::OpId;
using tessel_compiler::Phase;
using tessel_compiler::SpecializationKey;
using tessel_compiler::TensorId;
using tessel_compiler::Transfer;

constexpr std::uint32_t TILES = 1472;
// One past the last byte of tile memory, held in 64 bits so that address + size sums in TileMemory
// cannot wrap.
constexpr std::uint64_t TILE_END = std::uint64_t{tessel_package::TILE_MEMORY_BASE} + tessel_package::TILE_MEMORY_SIZE;
constexpr std::uint32_t F16_BYTES = 2;
constexpr std::uint32_t F32_BYTES = 4;
constexpr std::uint8_t WORKERS = 6;
// How many of the worst-overflowing tiles check_fit names in its error.
constexpr std::size_t REPORTED_OVERFLOWS = 5;

// Rounds up, so 100 / 64 gives 2; the divisor must be nonzero.
std::uint64_t ceil_div(std::uint64_t value, std::uint64_t divisor) { return (value + divisor - 1) / divisor; }

// Rounds a byte count up to a whole number of DATA_ALIGNMENT units, which is the size every
// allocation records.
std::uint32_t aligned_size(std::uint64_t bytes) {
  const std::uint64_t size = ceil_div(bytes, DATA_ALIGNMENT) * DATA_ALIGNMENT;
  assert(size <= std::numeric_limits<std::uint32_t>::max() && "allocation sizes are far below 4 GiB");
  return static_cast<std::uint32_t>(size);
}

// Tile memory of every tile, handed out first-fit. Requests come in
// nondecreasing `from` order, so a range that ended before a request starts
// never matters again and is dropped. A range placed while its end is not
// known yet lives to the end until `release` gives its end; requests made in
// between keep clear of it.
class TileMemory {
 public:
  // One list of live ranges, one resident byte count and one overflow count per tile, all starting
  // empty or zero.
  TileMemory() : tiles_(TILES), resident_(TILES, 0), overflow_(TILES, 0) {}

  // An address for `size` bytes on `tile` over [from, until), from the top of
  // tile memory when `high`, else from DATA_BASE up. A request that does not
  // fit is placed past the end of tile memory and counted as overflow.
  std::uint32_t place(std::uint16_t tile, std::uint32_t size, std::uint64_t from, std::uint64_t until, bool high,
                      std::size_t allocation) {
    auto& ranges = tiles_[tile];
    // Requests never go back in phase order, so a range whose `until` is at or before this
    // request's `from` can never conflict again and is removed for good. This is also how a
    // `release` that shortens a range frees its bytes.
    std::erase_if(ranges, [&](const Range& range) { return range.until <= from; });
    std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;
    taken.reserve(ranges.size());
    for (const auto& range : ranges) taken.emplace_back(range.address, range.end);
    // Ranges are sorted by start address so that both searches below can scan the occupied
    // intervals in order.
    std::sort(taken.begin(), taken.end());
    std::uint64_t address = 0;
    bool placed = false;
    if (high) {
      std::uint64_t limit = TILE_END;
      placed = true;
      // High placement scans from the highest start downward, and `limit` tracks the lowest start
      // seen so far. The scan stops at the first range whose end leaves `size` bytes below
      // `limit`. For example, with one range [E-100, E) and size 50, `limit` becomes E-100 and the
      // address is E-150. With no ranges the address is TILE_END - size.
      for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        if (it->second + size <= limit) break;
        limit = std::min(limit, it->first);
      }
      // When no gap above DATA_BASE fits, the request falls back to the low first-fit search
      // below.
      if (limit < std::uint64_t{DATA_BASE} + size) placed = false;
      address = limit - size;
    }
    if (!placed) {
      // Low placement starts at DATA_BASE and jumps past each range that overlaps the candidate.
      // It stops at the first range starting far enough above the candidate to leave `size` bytes.
      address = DATA_BASE;
      for (const auto& [start, end] : taken) {
        if (start >= address + size) break;
        address = std::max(address, end);
      }
    }
    // A request that cannot fit is still placed, past TILE_END, so lowering can continue; only the
    // largest excess per tile is kept, for check_fit to report.
    if (address + size > TILE_END) overflow_[tile] = std::max(overflow_[tile], address + size - TILE_END);
    ranges.push_back(Range{address, address + size, until, allocation});
    return static_cast<std::uint32_t>(address);
  }

  // Ends the range of allocation `allocation` on `tile` at phase `until`.
  void release(std::uint16_t tile, std::size_t allocation, std::uint64_t until) {
    // Matches on the allocation's position in the schedule. Only the allocation's own range
    // carries that position, so aliases (never placed here) are unaffected.
    for (auto& range : tiles_[tile]) {
      if (range.allocation == allocation) range.until = until;
    }
  }

  [[nodiscard]] std::uint64_t resident(std::uint16_t tile) const { return resident_[tile]; }
  // Resident counts are kept apart from `place`, so callers can charge a tile for more bytes than
  // it allocates, as the residual stream does.
  void add_resident(std::uint16_t tile, std::uint64_t bytes) { resident_[tile] += bytes; }
  [[nodiscard]] const std::vector<std::uint64_t>& overflow() const { return overflow_; }

 private:
  struct Range {
    std::uint64_t address;
    // One past the last byte of the range.
    std::uint64_t end;
    // The phase from which the range is free again: LIVE_TO_END until released, and exclusive,
    // because a request whose `from` equals it may reuse the bytes.
    std::uint64_t until;
    std::size_t allocation;  // position in the schedule's allocations
  };
  std::vector<std::vector<Range>> tiles_;
  std::vector<std::uint64_t> resident_;  // bytes of resident tensors per tile
  std::vector<std::uint64_t> overflow_;  // bytes past tile memory per tile
};

// A tensor's bytes on one tile.
struct Placed {
  TensorId tensor;
  std::uint16_t tile = 0;
  std::uint32_t address = 0;
  std::size_t allocation = 0;  // position in the schedule's allocations
  // Set only for aliases. Releasing the alias also ends the source's range, because an alias has
  // no memory of its own.
  std::optional<std::size_t> backing;  // an alias's source allocation, released with it
};

// What the lowering needs of a command besides the schedule's record.
struct CommandLowering {
  std::uint32_t output_address = 0;
  std::vector<std::uint32_t> input_addresses;
  std::uint64_t cycles = 0;  // from the cost model, before overhead and noise
};

// The shape of one weight GEMM, fixed before any phase is built.
struct GemmPlan {
  std::string name;              // "qkv", "attention output", "mlp up", "mlp down"
  std::uint32_t inner = 0;       // K: inner (reduction) length
  std::uint32_t columns = 0;     // N: output columns
  std::uint32_t padded = 0;      // N rounded up to a multiple of 64
  std::uint32_t width = 0;       // output block columns
  std::uint32_t column_blocks = 0;
  // Blocks are numbered column-major: block = column block x row_blocks_ + row block. So the row
  // blocks of one output column block sit on consecutive tiles.
  std::uint32_t blocks = 0;      // column blocks x row blocks
  std::uint32_t step_columns = 0;  // inner columns per step
  std::uint32_t steps = 0;
  std::uint32_t first_tile = 0;  // block b runs on tile (first_tile + b) mod TILES
  TensorId weights;
  // Each shard is the weight slice of one output column block over one step's inner columns,
  // placed as a resident tensor.
  std::vector<std::vector<Placed>> shards;  // [column block][step]

  [[nodiscard]] std::uint16_t tile_of(std::uint64_t block) const {
    // Wraps around the board, so a GEMM with more blocks than tiles reuses tiles from the start.
    return static_cast<std::uint16_t>((first_tile + block) % TILES);
  }
};

struct LayerPlan {
  GemmPlan qkv, projection, up, down;
  // Each layer's weights are planned and placed before any phase is built, so the LayerPlan
  // carries them from placement to lowering.
  Placed norm1, norm2, projection_bias, down_bias;  // resident parameters
};

class Lowering {
 public:
  explicit Lowering(const ModelOptions& options)
      : model_(*options.model),
        options_(options),
        data_type_(options.weights == WeightType::F8
                       ? tessel_compiler::GemmDataType{tessel_compiler::GemmDataType::F16F8Weights{0}}
                       : tessel_compiler::GemmDataType{tessel_compiler::GemmDataType::F16{}}),
        weight_bytes_(data_type_.weight_element_bytes()),
        rows_(std::uint64_t{options.batch} * model_.tokens),
        row_blocks_(static_cast<std::uint32_t>(ceil_div(rows_, ROW_BLOCK_ROWS))),
        layers_(options.layers == 0 ? model_.layers : std::min(options.layers, model_.layers)),
        head_width_(model_.width / model_.heads),
        token_blocks_(static_cast<std::uint32_t>(ceil_div(model_.tokens, ROW_BLOCK_ROWS))),
        random_(options.seed),
        topology_(tessel_exchange::Topology::slate()) {
    schedule().tile_count = TILES;
  }

  tessel::Result<Workload> run();

 private:
  tessel_compiler::Schedule& schedule() { return workload_.graph.schedule; }
  [[nodiscard]] std::uint32_t rows_of(std::uint64_t row_block) const {
    // Full blocks have ROW_BLOCK_ROWS rows and the last has what remains; for example, 200 rows in
    // blocks of 64 give 64, 64, 64 and 8.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ROW_BLOCK_ROWS, rows_ - row_block * ROW_BLOCK_ROWS));
  }
  // The tile of a row block's residual stream: spread evenly over the
  // board, and round-robin when there are more row blocks than tiles.
  [[nodiscard]] std::uint16_t row_tile(std::uint64_t row_block) const {
    // With 4 row blocks the tiles are 0, 368, 736 and 1104 (row block x 1472 / 4). With 2000 row
    // blocks, block 1472 wraps back to tile 0.
    return static_cast<std::uint16_t>(row_blocks_ <= TILES ? row_block * TILES / row_blocks_ : row_block % TILES);
  }
  [[nodiscard]] std::string weight_name() const { return options_.weights == WeightType::F8 ? "f8" : "f16"; }
  [[nodiscard]] std::string gemm_kernel() const {
    return options_.weights == WeightType::F8 ? "gemm_f16_f8w_accumulate" : "gemm_f16_accumulate";
  }

  TensorId new_tensor() { return TensorId(next_tensor_++); }

  Placed allocate(TensorId tensor, std::uint16_t tile, std::uint64_t bytes, std::uint64_t from,
                  std::uint64_t until, AllocationKind kind, bool high = true) {
    // The allocation's position in the schedule is recorded in TileMemory too, so a later release
    // can find the range. Allocations default to the top of memory; only staging buffers ask for
    // the low end.
    const std::uint32_t size = aligned_size(bytes);
    const std::size_t index = schedule().allocations.size();
    const std::uint32_t address = memory_.place(tile, size, from, until, high, index);
    schedule().allocations.push_back(Allocation{tensor, tile, address, size, from, until, std::move(kind)});
    return Placed{tensor, tile, address, index, {}};
  }
  // An alias of `source` over the front of its bytes; takes no memory of its own.
  Placed alias(const Placed& source, std::uint64_t bytes, std::uint64_t from) {
    // The alias gets its own tensor and a schedule entry at the source's address, but no
    // TileMemory range, so it adds no occupancy.
    const std::size_t index = schedule().allocations.size();
    const TensorId tensor = new_tensor();
    schedule().allocations.push_back(Allocation{tensor, source.tile, source.address, aligned_size(bytes), from,
                                                LIVE_TO_END, AllocationKind::HomeAlias{source.tensor}});
    return Placed{tensor, source.tile, source.address, index, source.allocation};
  }
  // Ends a tensor's lifetime (and its alias source's) at phase `until`.
  void release(const Placed& placed, std::uint64_t until) {
    // An alias has no range of its own in TileMemory, so only its schedule lifetime changes; its
    // source is ended through `backing` below.
    if (!schedule().allocations[placed.allocation].kind.is<AllocationKind::HomeAlias>()) {
      memory_.release(placed.tile, placed.allocation, until);
    }
    schedule().allocations[placed.allocation].live_until = until;
    if (placed.backing) {
      memory_.release(placed.tile, *placed.backing, until);
      schedule().allocations[*placed.backing].live_until = until;
    }
  }
  void release(const std::vector<Placed>& tensors, std::uint64_t until) {
    for (const auto& placed : tensors) release(placed, until);
  }
  // A resident tensor on the least-filled tile of `candidates` (the lowest
  // such tile on a tie), or of the whole board when there are none or when
  // it would take that tile past `resident_budget_`.
  Placed resident(TensorId tensor, std::uint64_t bytes, const std::vector<std::uint16_t>& candidates) {
    // `best` starts at a candidate, or at tile 0 when there are none. So when the budget forces
    // the full-board scan, the global least-filled tile wins, and candidates take part on equal
    // terms.
    std::uint16_t best = candidates.empty() ? 0 : candidates.front();
    const auto consider = [&](std::uint16_t tile) {
      if (memory_.resident(tile) < memory_.resident(best) ||
          (memory_.resident(tile) == memory_.resident(best) && tile < best)) {
        best = tile;
      }
    };
    for (const auto tile : candidates) consider(tile);
    if (candidates.empty() || memory_.resident(best) + bytes > resident_budget_) {
      for (std::uint32_t tile = 0; tile < TILES; ++tile) consider(static_cast<std::uint16_t>(tile));
    }
    // Resident tensors are allocated from the top of memory at phase 0 and live to the end, before
    // any transient tensor exists.
    auto placed = allocate(tensor, best, bytes, 0, LIVE_TO_END, AllocationKind::Home{}, true);
    memory_.add_resident(best, bytes);
    // Each resident tensor becomes one slice of the host weights buffer, at the running offset.
    // The buffer is therefore the concatenation of resident tensors in the order resident is
    // called.
    weight_slices_.push_back({topology_.physical(best).value(), placed.address, weight_offset_, bytes});
    weight_offset_ += bytes;
    return placed;
  }

  std::uint64_t add_exchange() {
    // Phases and lowering_ grow together, so lowering_[phase] always exists for the phase just
    // added and stays index-aligned with schedule().phases.
    schedule().phases.emplace_back(Phase::Exchange{});
    lowering_.emplace_back();
    return schedule().phases.size() - 1;
  }
  std::uint64_t add_compute(OpId op) {
    schedule().phases.emplace_back(Phase::Compute{op, {}});
    lowering_.emplace_back();
    return schedule().phases.size() - 1;
  }
  void transfer(std::uint64_t phase, std::uint16_t source, const Placed& staged, std::uint64_t bytes) {
    // The phase must be an exchange phase. The transfer carries the destination's tensor, tile and
    // staged address, with the source tile given separately.
    schedule().phases[phase].get_if<Phase::Exchange>()->transfers.push_back(
        Transfer{source, staged.tile, staged.tensor, static_cast<std::uint32_t>(bytes), staged.address});
  }
  // `input` as the compute phase after `exchange` reads it on `tile`: in
  // place when it lives there, else staged by a transfer of `bytes`.
  std::uint32_t stage(std::uint64_t exchange, std::uint16_t tile, const Placed& input, std::uint64_t bytes) {
    // A tensor already on the reading tile is used in place, with no copy.
    if (input.tile == tile) return input.address;
    const auto staged =
        allocate(input.tensor, tile, bytes, exchange, exchange + 2, AllocationKind::ExchangeStaging{exchange}, false);
    transfer(exchange, input.tile, staged, bytes);
    return staged.address;
  }
  void command(std::uint64_t phase, KernelCommand command, CommandLowering lowering) {
    // The command and its lowering are pushed together so that lowering_[phase][i] describes
    // commands[i], which lower_programs depends on.
    schedule().phases[phase].get_if<Phase::Compute>()->commands.push_back(std::move(command));
    lowering_[phase].push_back(std::move(lowering));
  }
  Metadata metadata(std::uint32_t layer, std::string label) const {
    // Every command's metadata carries its label and its layer number.
    return Metadata{{"label", std::move(label)}, {"layer", std::to_string(layer)}};
  }

  GemmPlan plan_gemm(std::string name, std::uint32_t inner, std::uint32_t columns);
  void place_shards(GemmPlan& gemm);
  // Builds the GEMM's phases; `input(row_block, inner_column)` is where that
  // part of its input lives. Returns the f16 output block of every block, in
  // block order, live until released.
  template <class Input>
  std::vector<Placed> gemm(std::uint32_t layer, const GemmPlan& gemm, Input input);
  std::vector<Placed> layer_norm(std::uint32_t layer, const Placed& parameters, std::string label);
  template <class Norm>
  std::vector<Placed> defer_into(const std::vector<Placed>& branch, Norm norm);
  std::vector<Placed> attention(std::uint32_t layer, const GemmPlan& qkv, const std::vector<Placed>& qkv_out);
  // Gathers a branch's output blocks onto the row tiles and adds its bias.
  std::vector<Placed> gather(std::uint32_t layer, const GemmPlan& gemm, const std::vector<Placed>& blocks,
                             const Placed& bias, std::string label);
  void residual_add(std::uint32_t layer, const std::vector<Placed>& branch, std::string label);
  void lower_programs();
  tessel::Result<void> check_fit() const;

  const ModelConfig& model_;
  ModelOptions options_;
  tessel_compiler::GemmDataType data_type_;
  std::uint32_t weight_bytes_;
  std::uint64_t rows_;         // GEMM rows: batch x tokens
  std::uint32_t row_blocks_;
  std::uint32_t layers_;       // layers lowered
  std::uint32_t head_width_;
  std::uint32_t token_blocks_;  // query blocks per image
  std::mt19937_64 random_;
  tessel_exchange::Topology topology_;

  Workload workload_;
  TileMemory memory_;
  std::vector<std::vector<CommandLowering>> lowering_;  // per phase, per command
  std::vector<Placed> residual_;                         // per row block
  std::vector<tessel_package::RegionSlice> weight_slices_;
  std::uint64_t weight_offset_ = 0;
  std::uint64_t resident_budget_ = 0;  // resident bytes a tile takes before shards go elsewhere
  std::uint64_t next_tensor_ = 0;
  std::uint64_t next_op_ = 0;
  std::uint64_t next_first_tile_ = 0;
};

GemmPlan Lowering::plan_gemm(std::string name, std::uint32_t inner, std::uint32_t columns) {
  GemmPlan gemm;
  gemm.name = std::move(name);
  gemm.inner = inner;
  gemm.columns = columns;
  // Output columns are padded up to a multiple of 64; for example, 4304 becomes 4352, and 2304
  // stays as it is.
  gemm.padded = static_cast<std::uint32_t>(ceil_div(columns, 64) * 64);
  const auto width = tessel_runtime::siglip::choose_gemm_output_block_columns(
      static_cast<std::uint16_t>(rows_), ROW_BLOCK_ROWS, INNER_BLOCK_COLUMNS, static_cast<std::uint16_t>(gemm.padded),
      TILES, data_type_, 0);
  assert(width && "every model's padded GEMM columns are a multiple of 64 below 65536");
  gemm.width = *width;
  // The chosen block width divides the padded columns, giving whole column blocks.
  gemm.column_blocks = gemm.padded / gemm.width;
  gemm.blocks = gemm.column_blocks * row_blocks_;
  // Bytes that one INNER_BLOCK_COLUMNS slice of a block needs staged: ROW_BLOCK_ROWS f16 input
  // rows plus `width` weight columns.
  const std::uint32_t block_bytes = INNER_BLOCK_COLUMNS * (ROW_BLOCK_ROWS * F16_BYTES + gemm.width * weight_bytes_);
  // Each step takes as many inner blocks as fit in STEP_STAGING_BYTES, but at least one. The step
  // count then rounds the inner length up over those steps.
  gemm.step_columns = INNER_BLOCK_COLUMNS * std::max<std::uint32_t>(1, STEP_STAGING_BYTES / block_bytes);
  gemm.steps = static_cast<std::uint32_t>(ceil_div(inner, gemm.step_columns));
  gemm.first_tile = static_cast<std::uint32_t>(next_first_tile_);
  // Successive GEMMs start where the previous one ended, so consecutive ops spread over the whole
  // board rather than always loading the first tiles.
  next_first_tile_ = (next_first_tile_ + gemm.blocks) % TILES;
  gemm.weights = new_tensor();
  return gemm;
}

void Lowering::place_shards(GemmPlan& gemm) {
  std::vector<std::uint16_t> candidates;
  std::vector<std::uint16_t> holders;
  gemm.shards.resize(gemm.column_blocks);
  for (std::uint32_t column = 0; column < gemm.column_blocks; ++column) {
    candidates.clear();
    // Candidates are the tiles that will compute this column block, one per row block, so each
    // shard tends to be resident where it is used.
    for (std::uint32_t row = 0; row < row_blocks_; ++row) candidates.push_back(gemm.tile_of(column * std::uint64_t{row_blocks_} + row));
    for (std::uint32_t step = 0; step < gemm.steps; ++step) {
      // The last step may cover fewer inner columns; step x step_columns is below `inner`, so the
      // subtraction cannot wrap.
      const std::uint32_t columns = std::min(gemm.step_columns, gemm.inner - step * gemm.step_columns);
      gemm.shards[column].push_back(resident(gemm.weights, std::uint64_t{columns} * gemm.width * weight_bytes_, candidates));
      holders.push_back(gemm.shards[column].back().tile);
    }
  }
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  // The weight tensor's layout lists each tile that holds a shard, once and in ascending order,
  // and is sharded by columns.
  schedule().layouts.push_back({gemm.weights, std::move(holders), tessel_compiler::Sharding::Columns, DATA_ALIGNMENT});
}


template <class Input>
std::vector<Placed> Lowering::gemm(std::uint32_t layer, const GemmPlan& gemm, Input input) {
  const OpId op(next_op_++);
  std::vector<Placed> results(gemm.blocks);
  std::vector<Placed> accumulators(gemm.blocks);
  // Blocks are processed in waves of at most one block per tile. Each wave repeats every inner
  // step, and each step adds one exchange and one compute phase.
  const auto waves = static_cast<std::uint32_t>(ceil_div(gemm.blocks, TILES));
  for (std::uint32_t wave = 0; wave < waves; ++wave) {
    const std::uint32_t first = wave * TILES;
    const std::uint32_t last = std::min(gemm.blocks, first + TILES);
    for (std::uint32_t step = 0; step < gemm.steps; ++step) {
      const std::uint64_t exchange = add_exchange();
      const std::uint64_t compute = add_compute(op);
      const std::uint32_t inner_first = step * gemm.step_columns;
      const std::uint32_t columns = std::min(gemm.step_columns, gemm.inner - inner_first);
      for (std::uint32_t block = first; block < last; ++block) {
        const std::uint16_t tile = gemm.tile_of(block);
        const std::uint32_t row_block = block % row_blocks_;
        const std::uint32_t column_block = block / row_blocks_;
        const std::uint32_t rows = rows_of(row_block);
        // The input callback picks the tensor holding this row block's columns from `inner_first`.
        // The input is then staged with just this step's columns.
        const Placed source = input(row_block, inner_first);
        const std::uint32_t input_address = stage(exchange, tile, source, std::uint64_t{rows} * columns * F16_BYTES);
        const std::uint32_t weight_address = stage(exchange, tile, gemm.shards[column_block][step],
                                                   std::uint64_t{columns} * gemm.width * weight_bytes_);
        if (step == 0) {
          // The f32 accumulator is allocated in the first step's compute phase. It lives to the
          // end until the f16 result aliasing it is released, which releases it too.
          accumulators[block] = allocate(new_tensor(), tile, std::uint64_t{rows} * gemm.width * F32_BYTES, compute,
                                         LIVE_TO_END, AllocationKind::Home{});
        }
        const Placed& accumulator = accumulators[block];
        // On the last step the f16 result aliases the front of the accumulator, at half its byte
        // size.
        if (step + 1 == gemm.steps) results[block] = alias(accumulator, std::uint64_t{rows} * gemm.width * F16_BYTES, compute);
        auto data = metadata(layer, fmt::format("layer {} {} block {}x{}", layer, gemm.name, row_block, column_block));
        data["output_block_row"] = std::to_string(row_block);
        data["output_block_column"] = std::to_string(column_block);
        data["inner_step"] = fmt::format("{}/{}", step + 1, gemm.steps);
        if (gemm.padded != gemm.columns) {
          data["columns"] = std::to_string(gemm.columns);
          data["padded_columns"] = std::to_string(gemm.padded);
        }
        // Multiply-accumulates of this block's step; their cost is the MAC count divided by
        // MACS_PER_CYCLE and rounded up.
        const std::uint64_t macs = std::uint64_t{rows} * columns * gemm.width;
        command(compute,
                KernelCommand{tile,
                              accumulator.tensor,
                              {source.tensor, gemm.weights},
                              {rows, columns, gemm.width, step},
                              SpecializationKey{gemm_kernel(), {ROW_BLOCK_ROWS, columns, gemm.width}, WORKERS,
                                                "inner-block", DATA_ALIGNMENT},
                              std::move(data)},
                CommandLowering{accumulator.address, {input_address, weight_address}, ceil_div(macs, MACS_PER_CYCLE)});
      }
    }
  }
  return results;
}

std::vector<Placed> Lowering::layer_norm(std::uint32_t layer, const Placed& parameters, std::string label) {
  const OpId op(next_op_++);
  const std::uint64_t exchange = add_exchange();
  const std::uint64_t compute = add_compute(op);
  std::vector<Placed> outputs;
  outputs.reserve(row_blocks_);
  for (std::uint32_t row_block = 0; row_block < row_blocks_; ++row_block) {
    const std::uint16_t tile = row_tile(row_block);
    const std::uint32_t rows = rows_of(row_block);
    const std::uint32_t parameters_address =
        stage(exchange, tile, parameters, std::uint64_t{2} * model_.width * F16_BYTES);
    const auto output =
        allocate(new_tensor(), tile, std::uint64_t{rows} * model_.width * F16_BYTES, compute, LIVE_TO_END, AllocationKind::Home{});
    const Placed& residual = residual_[row_block];
    command(compute,
            KernelCommand{tile,
                          output.tensor,
                          {residual.tensor, parameters.tensor},
                          {rows, model_.width},
                          SpecializationKey{"layer_norm_affine_f16", {ROW_BLOCK_ROWS, model_.width}, WORKERS, "", 8},
                          metadata(layer, fmt::format("{} rows {}", label, row_block))},
            CommandLowering{output.address, {residual.address, parameters_address},
                            ceil_div(std::uint64_t{rows} * model_.width * 4, ELEMENTS_PER_CYCLE)});
    outputs.push_back(output);
  }
  return outputs;
}

std::vector<Placed> Lowering::attention(std::uint32_t layer, const GemmPlan& qkv, const std::vector<Placed>& qkv_out) {
  const OpId scores_op(next_op_++);
  const OpId values_op(next_op_++);
  // One block per image, head and query block. Query blocks vary fastest, then heads, then images;
  // block 0 is image 0, head 0, query block 0.
  const std::uint32_t blocks = options_.batch * model_.heads * token_blocks_;
  const std::uint32_t first_tile = static_cast<std::uint32_t>(next_first_tile_);
  next_first_tile_ = (next_first_tile_ + blocks) % TILES;
  const auto part = [&](std::uint32_t section, std::uint32_t head, std::uint64_t row) -> const Placed& {
    // Finds the QKV output block holding a section's first column for this head (section 0
    // queries, 1 keys, 2 values), at the row block of `row`.
    const std::uint32_t column = (section * model_.width + head * head_width_) / qkv.width;
    return qkv_out[column * std::uint64_t{row_blocks_} + row / ROW_BLOCK_ROWS];
  };
  const std::uint64_t head_bytes = std::uint64_t{model_.tokens} * head_width_ * F16_BYTES;
  std::vector<Placed> outputs(blocks);
  // Each wave of up to TILES blocks gets four phases: scores exchange, scores compute, values
  // exchange, values compute.
  for (std::uint32_t first = 0; first < blocks; first += TILES) {
    const std::uint32_t last = std::min(blocks, first + TILES);
    const std::uint64_t scores_exchange = add_exchange();
    const std::uint64_t scores_compute = add_compute(scores_op);
    const std::uint64_t values_exchange = add_exchange();
    const std::uint64_t values_compute = add_compute(values_op);
    for (std::uint32_t block = first; block < last; ++block) {
      const auto tile = static_cast<std::uint16_t>((first_tile + block) % TILES);
      const std::uint32_t query_block = block % token_blocks_;
      const std::uint32_t head = block / token_blocks_ % model_.heads;
      const std::uint32_t image = block / token_blocks_ / model_.heads;
      const std::uint32_t rows = std::min(ROW_BLOCK_ROWS, model_.tokens - query_block * ROW_BLOCK_ROWS);
      // First GEMM row of this image; for example, image 1 with 196 tokens starts at row 196.
      const std::uint64_t image_row = std::uint64_t{image} * model_.tokens;
      const Placed& queries = part(0, head, image_row + query_block * ROW_BLOCK_ROWS);
      // Keys and values come from the block holding the image's first row and are staged with
      // head_bytes, every token of the image for this head.
      const Placed& keys = part(1, head, image_row);
      const Placed& values = part(2, head, image_row);
      auto label = fmt::format("layer {} attention image {} head {} tokens {}", layer, image, head, query_block);
      auto data = metadata(layer, fmt::format("{} scores", label));
      data["head"] = std::to_string(head);
      const std::uint32_t queries_address =
          stage(scores_exchange, tile, queries, std::uint64_t{rows} * head_width_ * F16_BYTES);
      const std::uint32_t keys_address = stage(scores_exchange, tile, keys, head_bytes);
      const auto scores = allocate(new_tensor(), tile, std::uint64_t{rows} * model_.tokens * F16_BYTES,
                                   scores_compute, values_compute + 1, AllocationKind::Home{});
      const std::uint64_t score_count = std::uint64_t{rows} * model_.tokens;
      command(scores_compute,
              KernelCommand{tile,
                            scores.tensor,
                            {queries.tensor, keys.tensor},
                            {rows, model_.tokens, head_width_},
                            SpecializationKey{"attention_scores_softmax_f16",
                                              {ROW_BLOCK_ROWS, model_.tokens, head_width_}, WORKERS, "head", 8},
                            data},
              CommandLowering{scores.address, {queries_address, keys_address},
                              ceil_div(score_count * head_width_, MACS_PER_CYCLE) +
                                  ceil_div(score_count * 4, ELEMENTS_PER_CYCLE)});
      const std::uint32_t values_address = stage(values_exchange, tile, values, head_bytes);
      const auto output = allocate(new_tensor(), tile, std::uint64_t{rows} * head_width_ * F16_BYTES, values_compute,
                                   LIVE_TO_END, AllocationKind::Home{});
      // The scores command copied this metadata, so the same map is relabelled and moved into the
      // values command.
      data["label"] = fmt::format("{} values", label);
      command(values_compute,
              KernelCommand{tile,
                            output.tensor,
                            {scores.tensor, values.tensor},
                            {rows, model_.tokens, head_width_},
                            SpecializationKey{"attention_values_f16", {ROW_BLOCK_ROWS, model_.tokens, head_width_},
                                              WORKERS, "head", 8},
                            std::move(data)},
              CommandLowering{output.address, {scores.address, values_address},
                              ceil_div(score_count * head_width_, MACS_PER_CYCLE)});
      outputs[block] = output;
    }
  }
  return outputs;
}

std::vector<Placed> Lowering::gather(std::uint32_t layer, const GemmPlan& gemm, const std::vector<Placed>& blocks,
                                     const Placed& bias, std::string label) {
  const OpId op(next_op_++);
  const std::uint64_t exchange = add_exchange();
  const std::uint64_t compute = add_compute(op);
  std::vector<Placed> gathered;
  gathered.reserve(row_blocks_);
  for (std::uint32_t row_block = 0; row_block < row_blocks_; ++row_block) {
    const std::uint16_t tile = row_tile(row_block);
    const std::uint32_t rows = rows_of(row_block);
    const std::uint64_t block_bytes = std::uint64_t{rows} * gemm.width * F16_BYTES;
    // One staging buffer per row tile holds every column block side by side; column block c starts
    // at c x block_bytes.
    const auto target = allocate(new_tensor(), tile, block_bytes * gemm.column_blocks, exchange, LIVE_TO_END,
                                 AllocationKind::ExchangeStaging{exchange});
    for (std::uint32_t column = 0; column < gemm.column_blocks; ++column) {
      const Placed& block = blocks[column * std::uint64_t{row_blocks_} + row_block];
      if (block.tile == tile) continue;  // already in place
      const Placed part{block.tensor, tile, static_cast<std::uint32_t>(target.address + column * block_bytes), 0, {}};
      transfer(exchange, block.tile, part, block_bytes);
    }
    // The bias is copied to each row tile that does not hold it, and is added in place to the
    // gathered buffer.
    const std::uint32_t bias_address = stage(exchange, tile, bias, std::uint64_t{model_.width} * F16_BYTES);
    command(compute,
            KernelCommand{tile,
                          target.tensor,
                          {target.tensor, bias.tensor},
                          {rows, model_.width},
                          SpecializationKey{"add_bias_f16", {ROW_BLOCK_ROWS, model_.width}, WORKERS, "", 8},
                          metadata(layer, fmt::format("layer {} {} bias rows {}", layer, label, row_block))},
            CommandLowering{target.address, {target.address, bias_address},
                            ceil_div(std::uint64_t{rows} * model_.width, ELEMENTS_PER_CYCLE)});
    gathered.push_back(target);
  }
  // The source blocks are needed only by this exchange, so their bytes are free from the compute
  // phase on.
  release(blocks, exchange + 1);
  return gathered;
}

void Lowering::residual_add(std::uint32_t layer, const std::vector<Placed>& branch, std::string label) {
  const OpId op(next_op_++);
  // The empty exchange phase comes before an in-place addition on each residual tile; defer_into
  // relies on this shape.
  add_exchange();
  const std::uint64_t compute = add_compute(op);
  for (std::uint32_t row_block = 0; row_block < row_blocks_; ++row_block) {
    const Placed& residual = residual_[row_block];
    const std::uint32_t rows = rows_of(row_block);
    // The branch is read at its own address on the residual's tile, so the branch must already sit
    // on the row tile, as gather places it.
    command(compute,
            KernelCommand{residual.tile,
                          residual.tensor,
                          {residual.tensor, branch[row_block].tensor},
                          {rows * model_.width},
                          SpecializationKey{"add_f16", {std::uint64_t{ROW_BLOCK_ROWS} * model_.width}, WORKERS, "", 8},
                          metadata(layer, fmt::format("layer {} {} rows {}", layer, label, row_block))},
            CommandLowering{residual.address, {residual.address, branch[row_block].address},
                            ceil_div(std::uint64_t{rows} * model_.width, ELEMENTS_PER_CYCLE)});
  }
  // The branch is freed after the addition. The layer loop may extend this when the addition is
  // later fused into a LayerNorm.
  release(branch, compute + 1);
}

// Defers the terminal addition just built and fuses it into the LayerNorm
// built next by `norm`, which returns that LayerNorm's outputs.
template <class Norm>
std::vector<Placed> Lowering::defer_into(const std::vector<Placed>& branch, Norm norm) {
  // Takes the residual addition just built (its empty exchange and compute phases) out of the
  // schedule; the assertion expects this to succeed.
  auto deferred = tessel_runtime::siglip::defer_terminal_residual_add(schedule());
  assert(deferred && *deferred && "the layer ends with an empty exchange and in-place additions");
  // The deferral can change the phase count, so lowering_ is trimmed to match before new phases
  // are added.
  lowering_.resize(schedule().phases.size());
  // The LayerNorm built next takes this index for its exchange phase and the index after it for
  // its compute phase.
  const std::uint64_t exchange = schedule().phases.size();
  auto outputs = norm();
  // Folds the deferred addition into the LayerNorm's compute commands.
  const auto fused = tessel_runtime::siglip::fuse_deferred_residual_into_layer_norm(schedule(), exchange, std::move(**deferred));
  assert(fused && "every row tile holds its residual and its branch");
  (void)fused;
  for (std::uint32_t row_block = 0; row_block < row_blocks_; ++row_block) {
    auto& lowered = lowering_[exchange + 1][row_block];
    // LayerNorm commands are pushed one per row block in row-block order, so entry i is row block
    // i. The branch becomes the second input, after the residual, and its addition cost is added.
    lowered.input_addresses.insert(lowered.input_addresses.begin() + 1, branch[row_block].address);
    lowered.cycles += ceil_div(std::uint64_t{rows_of(row_block)} * model_.width, ELEMENTS_PER_CYCLE);
  }
  return outputs;
}

tessel::Result<void> Lowering::check_fit() const {
  std::vector<std::pair<std::uint64_t, std::uint16_t>> over;
  for (std::uint32_t tile = 0; tile < TILES; ++tile) {
    if (memory_.overflow()[tile] > 0) over.emplace_back(memory_.overflow()[tile], static_cast<std::uint16_t>(tile));
  }
  if (over.empty()) return {};
  // Sorted by overflow descending, then by tile ascending, so the worst tiles are named first in a
  // stable order.
  std::sort(over.begin(), over.end(), [](const auto& left, const auto& right) {
    return left.first != right.first ? left.first > right.first : left.second < right.second;
  });
  std::string worst;
  for (std::size_t i = 0; i < std::min(over.size(), REPORTED_OVERFLOWS); ++i) {
    worst += fmt::format("{}tile {} by {} bytes", i == 0 ? "" : ", ", over[i].second, over[i].first);
  }
  return tessel::fail("{} with {} weights at batch {} does not fit tile memory: {} of {} tiles overflow; the worst: {}",
                      model_.description, weight_name(), options_.batch, over.size(), TILES, worst);
}

void Lowering::lower_programs() {
  const auto& phases = schedule().phases;
  // Exchange rows: sans(1) for tiles that send or receive in a phase and sans(0) for the rest.
  const auto active_row = tessel_compiler::make_row({tessel_exchange::sans(1)});
  const auto inactive_row = tessel_compiler::make_row({tessel_exchange::sans(0)});
  auto& programs = workload_.programs;
  auto& cycles = workload_.step_cycles;
  programs.resize(TILES);
  cycles.resize(TILES);
  for (std::uint32_t tile = 0; tile < TILES; ++tile) {
    programs[tile].tile = static_cast<std::uint16_t>(tile);
    programs[tile].steps.reserve(phases.size());
    cycles[tile].reserve(phases.size());
  }
  // Every noisy step is scaled by a factor between 0.95 and 1.05, drawn in phase, tile and command
  // order from the seeded generator. For example, base plus overhead of 2000 with a factor of 1.03
  // gives 2060, truncated.
  std::uniform_real_distribution<double> noise(0.95, 1.05);
  const auto with_noise = [&](std::uint64_t base) {
    return static_cast<std::uint32_t>(static_cast<double>(base + STEP_OVERHEAD_CYCLES) * noise(random_));
  };
  std::vector<std::uint64_t> sent(TILES);
  std::vector<std::uint64_t> received(TILES);
  std::vector<std::uint32_t> order;
  for (std::uint64_t phase = 0; phase < phases.size(); ++phase) {
    if (const auto* exchange = phases[phase].get_if<Phase::Exchange>()) {
      std::fill(sent.begin(), sent.end(), 0);
      std::fill(received.begin(), received.end(), 0);
      for (const auto& moved : exchange->transfers) {
        sent[moved.source_tile] += moved.bytes;
        received[moved.destination_tile] += moved.bytes;
      }
      for (std::uint32_t tile = 0; tile < TILES; ++tile) {
        // An exchange step lasts as long as the larger of the bytes a tile sends and receives.
        // Tiles that do neither take SYNC_CYCLES, with no noise.
        const std::uint64_t bytes = std::max(sent[tile], received[tile]);
        programs[tile].steps.emplace_back(LoweredTileStep::Exchange{phase, 0, bytes > 0 ? active_row : inactive_row});
        cycles[tile].push_back(bytes > 0 ? with_noise(ceil_div(bytes, EXCHANGE_BYTES_PER_CYCLE)) : SYNC_CYCLES);
      }
      continue;
    }
    const auto& compute = *phases[phase].get_if<Phase::Compute>();
    order.resize(compute.commands.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Command indices are sorted by tile rather than the commands themselves, so
    // lowering_[phase][index] still matches. The stable sort keeps a tile's commands in build
    // order.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t left, std::uint32_t right) {
      return compute.commands[left].tile < compute.commands[right].tile;
    });
    std::size_t next = 0;
    for (std::uint32_t tile = 0; tile < TILES; ++tile) {
      auto& program = programs[tile];
      // A tile with no command in this phase gets an idle step, so every tile has at least one
      // step per phase and stays in step with the phase sequence.
      if (next == order.size() || compute.commands[order[next]].tile != tile) {
        program.steps.emplace_back(LoweredTileStep::IdleCompute{compute.op, phase});
        cycles[tile].push_back(SYNC_CYCLES);
        continue;
      }
      // A tile with several commands gets one compute step for each, so a program can hold more
      // steps than there are phases.
      for (; next < order.size() && compute.commands[order[next]].tile == tile; ++next) {
        const auto& command = compute.commands[order[next]];
        const auto& lowered = lowering_[phase][order[next]];
        program.steps.emplace_back(LoweredTileStep::Compute{LoweredComputeCommand{
            compute.op, phase, command.output, command.inputs, lowered.output_address, lowered.input_addresses,
            command.arguments, command.specialization, command.metadata}});
        cycles[tile].push_back(with_noise(lowered.cycles));
      }
    }
  }
}

tessel::Result<Workload> Lowering::run() {
  TESSEL_TRY_VOID(check_batch(model_, options_.batch));
  if (options_.layers > model_.layers) {
    return tessel::fail("{} has {} layers, not {}", model_.description, model_.layers, options_.layers);
  }
  // Resident tensors go first: the residual stream, then every layer's weights and parameters.
  // Nothing transient is in their way.
  const std::uint32_t width = model_.width;
  // Resident first: the residual stream, then every layer's weights and
  // parameters, so that nothing transient is in their way.
  tessel_package::Binding embeddings{"embeddings", "f16", {static_cast<std::uint32_t>(rows_), width}, {}};
  for (std::uint32_t row_block = 0; row_block < row_blocks_; ++row_block) {
    const std::uint64_t bytes = std::uint64_t{rows_of(row_block)} * width * F16_BYTES;
    residual_.push_back(allocate(new_tensor(), row_tile(row_block), bytes, 0, LIVE_TO_END, AllocationKind::Home{}));
    const auto& residual = residual_.back();
    // A row tile also holds its rows' LayerNorm output and a gathered
    // branch, so it counts as that much fuller when weights are shared out.
    memory_.add_resident(residual.tile, 3 * bytes);
    embeddings.slices.push_back({topology_.physical(residual.tile).value(), residual.address,
                                 std::uint64_t{row_block} * ROW_BLOCK_ROWS * width * F16_BYTES, bytes});
    schedule().layouts.push_back({residual.tensor, {residual.tile}, tessel_compiler::Sharding::Rows, DATA_ALIGNMENT});
  }
  std::vector<LayerPlan> plans;
  plans.reserve(layers_);
  const std::uint64_t norm_bytes = std::uint64_t{2} * width * F16_BYTES;
  const std::uint64_t bias_bytes = std::uint64_t{width} * F16_BYTES;
  const std::uint32_t mlp_padded = static_cast<std::uint32_t>(ceil_div(model_.mlp_width, 64) * 64);
  // All GEMMs are planned before any is placed or built, so their starting tiles rotate through
  // qkv, projection, up and down of each layer in turn. Attention later continues the rotation
  // from where the plans left it.
  for (std::uint32_t layer = 0; layer < layers_; ++layer) {
    LayerPlan plan{plan_gemm("qkv", width, 3 * width), plan_gemm("attention output", width, width),
                   plan_gemm("mlp up", width, model_.mlp_width), plan_gemm("mlp down", mlp_padded, width),
                   {}, {}, {}, {}};
    plans.push_back(std::move(plan));
  }
  // The budget applies only to resident; the residual stream above was allocated without it, only
  // charging the counts.
  resident_budget_ = TILE_END - DATA_BASE - TRANSIENT_RESERVE_BYTES;
  for (auto& plan : plans) {
    for (auto* gemm : {&plan.qkv, &plan.projection, &plan.up, &plan.down}) place_shards(*gemm);
    plan.norm1 = resident(new_tensor(), norm_bytes, {});
    plan.norm2 = resident(new_tensor(), norm_bytes, {});
    plan.projection_bias = resident(new_tensor(), bias_bytes, {});
    plan.down_bias = resident(new_tensor(), bias_bytes, {});
  }
  const Placed final_norm = resident(new_tensor(), norm_bytes, {});

  std::vector<Placed> branch;  // the previous layer's MLP branch, deferred
  for (std::uint32_t layer = 0; layer < layers_; ++layer) {
    const auto& plan = plans[layer];
    const auto norm1 = [&] { return layer_norm(layer, plan.norm1, fmt::format("layer {} LayerNorm 1", layer)); };
    // From layer 1 on, the previous layer's MLP residual addition is fused into this LayerNorm.
    const auto normalized = layer == 0 ? norm1() : defer_into(branch, norm1);
    // Keeps the branch live until the fused LayerNorm has read it, overriding the earlier end set
    // by residual_add.
    release(branch, schedule().phases.size());

    const auto qkv = gemm(layer, plan.qkv, [&](std::uint32_t row_block, std::uint32_t) { return normalized[row_block]; });
    // Each later request starts at a later phase, so the normalized rows' bytes are reusable by
    // every phase built from here on.
    release(normalized, schedule().phases.size() - 1);
    const auto heads = attention(layer, plan.qkv, qkv);
    release(qkv, schedule().phases.size() - 1);
    const auto projected = gemm(layer, plan.projection, [&](std::uint32_t row_block, std::uint32_t column) {
      // Maps a projection input (row block, inner column) to its attention output block. The image
      // comes from the row, the head from the column (head_width 64 and column 128 give head 2),
      // and the query block from the row within the image.
      const std::uint64_t row = std::uint64_t{row_block} * ROW_BLOCK_ROWS;
      const std::uint64_t image = row / model_.tokens;
      const std::uint64_t query_block = row % model_.tokens / ROW_BLOCK_ROWS;
      return heads[(image * model_.heads + column / head_width_) * token_blocks_ + query_block];
    });
    release(heads, schedule().phases.size() - 1);
    const auto attended = gather(layer, plan.projection, projected, plan.projection_bias, "attention");
    residual_add(layer, attended, "attention residual add");

    const auto normalized2 = layer_norm(layer, plan.norm2, fmt::format("layer {} LayerNorm 2", layer));
    const auto up = gemm(layer, plan.up, [&](std::uint32_t row_block, std::uint32_t) { return normalized2[row_block]; });
    release(normalized2, schedule().phases.size() - 1);
    const auto down = gemm(layer, plan.down, [&](std::uint32_t row_block, std::uint32_t column) {
      // The up GEMM's output column block holding this inner column, at the same row block.
      return up[column / plan.up.width * std::uint64_t{row_blocks_} + row_block];
    });
    release(up, schedule().phases.size() - 1);
    branch = gather(layer, plan.down, down, plan.down_bias, "mlp");
    residual_add(layer, branch, "mlp residual add");
  }
  // The last layer's MLP addition is fused into the final LayerNorm, labelled with layer number
  // layers_.
  const auto outputs = defer_into(branch, [&] {
    return layer_norm(layers_, final_norm, "final LayerNorm");
  });
  release(branch, schedule().phases.size());
  // Overflow is checked only after every allocation exists. Any overflowing tile fails the whole
  // case, before bindings or programs are built.
  TESSEL_TRY_VOID(check_fit());

  tessel_package::Binding output{"output", "f16", {static_cast<std::uint32_t>(rows_), width}, {}};
  for (std::uint32_t row_block = 0; row_block < row_blocks_; ++row_block) {
    // The output is the final LayerNorm's row blocks, with offsets laid out as in the embeddings
    // binding.
    output.slices.push_back({topology_.physical(outputs[row_block].tile).value(), outputs[row_block].address,
                             std::uint64_t{row_block} * ROW_BLOCK_ROWS * width * F16_BYTES,
                             std::uint64_t{rows_of(row_block)} * width * F16_BYTES});
  }
  workload_.graph.host_inputs.push_back(std::move(embeddings));
  workload_.graph.outputs.push_back(std::move(output));
  workload_.graph.host_weights.push_back(
      tessel_package::Binding{"weights", "u8", {static_cast<std::uint32_t>(weight_offset_)}, std::move(weight_slices_)});
  workload_.layers = layers_;
  // Programs are lowered last, from the finished schedule and lowering_.
  lower_programs();
  return std::move(workload_);
}

}  // namespace

tessel::Result<Workload> make_model_workload(const ModelOptions& options) {
  // Each call runs a fresh Lowering, so no state is shared between cases.
  assert(options.model != nullptr && options.batch > 0 && "a model and at least one image");
  return Lowering(options).run();
}

}  // namespace tessel_workload
