/*
 * Checks the compiler's shared model types through their observable behaviour: the format texts of
 * ids, allocation kinds and compile errors, and how a CompileError reaches a tessel::Result
 * message. It also covers step phases and row sharing, call-interface equality and the grouping of
 * allocations by tile. Each test builds its values directly or through tessel_testing builders and
 * compares results without shared state between tests.
 */
#include <catch2/catch.hpp>

#include <unordered_set>

#include "tessel/error.hpp"
#include "tessel_compiler/allocations_by_tile.hpp"
#include "tessel_compiler/compiler.hpp"
#include "tessel_testing/builders.hpp"
#include "tessel_exchange/instruction.hpp"

using namespace tessel_compiler;
using tessel_exchange::ExchangeError;

TEST_CASE("identifier and allocation kind debug texts") {
  CHECK(fmt::format("{}", TensorId(7)) == "TensorId(7)");
  CHECK(fmt::format("{}", OpId(4)) == "OpId(4)");
  CHECK(fmt::format("{}", AllocationKind{AllocationKind::Home{}}) == "Home");
  CHECK(fmt::format("{}", AllocationKind{AllocationKind::HomeAlias{TensorId(3)}}) == "HomeAlias { source: TensorId(3) }");
  CHECK(fmt::format("{}", AllocationKind{AllocationKind::ExchangeStaging{2}}) == "ExchangeStaging { phase: 2 }");
}

TEST_CASE("tensor ids hash and compare by index") {
  // The initializer list holds TensorId(1) twice; a size of 2 shows that hashing and equality go
  // by the index alone, so the duplicate collapses.
  std::unordered_set<TensorId> seen{TensorId(1), TensorId(2), TensorId(1)};
  CHECK(seen.size() == 2);
  CHECK(TensorId(3) == TensorId(3));
  CHECK(TensorId(3) < TensorId(4));
}

TEST_CASE("compile error display, debug and source") {
  using Row = std::tuple<CompileError, std::string, std::string>;
  // Each row pairs an error with its {} text and its {:?} text; the graph row shows the debug text
  // escaping the quotes and the newline inside the payload.
  auto [error, display, debug] = GENERATE(table<CompileError, std::string, std::string>({
      Row{CompileError::memory("no arena can hold a 48-byte SRAM allocation"),
          "SRAM allocation failed: no arena can hold a 48-byte SRAM allocation",
          "Memory(\"no arena can hold a 48-byte SRAM allocation\")"},
      Row{CompileError::graph("tensor \"x\"\n"), "invalid graph: tensor \"x\"\n", "Graph(\"tensor \\\"x\\\"\\n\")"},
      Row{CompileError{CompileError::Exchange{ExchangeError::Tile{1500}}},
          "exchange lowering failed: logical tile 1500 is out of range", "Exchange(Tile(1500))"},
  }));
  CHECK(fmt::format("{}", error) == display);
  CHECK(fmt::format("{:?}", error) == debug);
  // Of the three rows only the Exchange one wraps an underlying error, so source() must be
  // non-null for exactly that row.
  CHECK((error.source() != nullptr) == (error.get_if<CompileError::Exchange>() != nullptr));
}

namespace {

// Returns address 0x1000 when fits is true, otherwise a memory CompileError that the callers below
// pass on.
tessel::Expected<std::uint32_t, CompileError> arena_address(bool fits) {
  if (!fits) return tessel::unexpected(CompileError::memory("no 48-byte region in SRAM arena"));
  return 0x1000U;
}

// A runtime-side operation passing a compiler error up as it is, and with
// context.
tessel::Result<std::uint32_t> placed_end(bool fits) {
  // TESSEL_TRY unwraps the value or returns the error at once, converted into the Result's error
  // whose message is the display text; on success 0x1000 + 48 gives 0x1030.
  TESSEL_TRY(address, arena_address(fits));
  return address + 48;
}
tessel::Result<std::uint32_t> placed_tile(std::uint16_t tile, bool fits) {
  // with_context puts the formatted context and a colon before the message, giving "while placing
  // tile 17: SRAM allocation failed: ..."; on success the address passes through unchanged as
  // 0x1000.
  TESSEL_TRY(end, tessel::with_context(arena_address(fits), "while placing tile {}", tile));
  return end;
}

}  // namespace

TEST_CASE("a compile error passes up through a Result as its display text") {
  CHECK(placed_end(true).value() == 0x1030U);
  CHECK(placed_end(false).error().message == "SRAM allocation failed: no 48-byte region in SRAM arena");
  CHECK(placed_tile(17, true).value() == 0x1000U);
  CHECK(placed_tile(17, false).error().message ==
        "while placing tile 17: SRAM allocation failed: no 48-byte region in SRAM arena");
  // The same conversion works for a Result<void>, so the message is the display text even with no
  // value type.
  const tessel::Result<void> failed = tessel::unexpected(CompileError::graph("cycle"));
  CHECK(failed.error().message == "invalid graph: cycle");
}

TEST_CASE("the source of an exchange lowering error is the exchange error") {
  const CompileError error{CompileError::Exchange{ExchangeError::Count{0}}};
  REQUIRE(error.source() != nullptr);
  // The source compares equal to the wrapped ExchangeError, so a caller can match on the exchange
  // variant through it.
  CHECK(*error.source() == ExchangeError{ExchangeError::Count{0}});
}

TEST_CASE("allocation kinds with a home address") {
  // Both home kinds report a home address; a staging buffer does not.
  CHECK(AllocationKind{AllocationKind::Home{}}.has_home_address());
  CHECK(AllocationKind{AllocationKind::HomeAlias{TensorId(1)}}.has_home_address());
  CHECK_FALSE(AllocationKind{AllocationKind::ExchangeStaging{0}}.has_home_address());
}

TEST_CASE("low arenas") {
  const auto arena = MemoryArena::low(0x88000, 0xE8000);
  CHECK(arena.base == 0x88000U);
  CHECK(arena.limit == 0xE8000U);
  CHECK(arena.placement == MemoryPlacement::Low);
}

TEST_CASE("copying an exchange step shares its row") {
  // Copying the step copies the row handle, not its words, so both steps point at one row and the
  // use count is 2.
  const LoweredTileStep step = LoweredTileStep::Exchange{3, 1, make_row({tessel_exchange::sans(1)})};
  const LoweredTileStep copy = step;  // NOLINT(performance-unnecessary-copy-initialization)
  const auto* original_row = step.get_if<LoweredTileStep::Exchange>();
  const auto* copied_row = copy.get_if<LoweredTileStep::Exchange>();
  REQUIRE(original_row != nullptr);
  REQUIRE(copied_row != nullptr);
  CHECK(original_row->row.get() == copied_row->row.get());
  CHECK(original_row->row.use_count() == 2);
  CHECK(copy == step);
  // A step built with its own but equal row also compares equal, so step equality does not rest on
  // sharing the row.
  CHECK(LoweredTileStep{LoweredTileStep::Exchange{3, 1, make_row({tessel_exchange::sans(1)})}} == step);
}

TEST_CASE("step phases and row activity") {
  LoweredComputeCommand command;
  command.phase = 5;
  // phase() reads the command's phase for Compute, the second field for IdleCompute and the first
  // field for Exchange.
  CHECK(LoweredTileStep{LoweredTileStep::Compute{command}}.phase() == 5);
  CHECK(LoweredTileStep{LoweredTileStep::IdleCompute{OpId(2), 7}}.phase() == 7);
  CHECK(LoweredTileStep{LoweredTileStep::Exchange{9, 0, make_row({})}}.phase() == 9);

  // A row whose first word is sans(0) is inactive whatever follows; a row starting with sans(1) is
  // active, and so is an empty row.
  CHECK_FALSE(row_is_active(make_row({tessel_exchange::sans(0)})));
  CHECK_FALSE(row_is_active(make_row({tessel_exchange::sans(0), tessel_exchange::sans(1)})));
  CHECK(row_is_active(make_row({tessel_exchange::sans(1)})));
  CHECK(row_is_active(make_row({})));
}

TEST_CASE("call interface compares kernel, addresses and arguments only") {
  LoweredComputeCommand left;
  left.specialization.operation = "add_u32";
  left.output_address = 0x60000;
  left.input_addresses = {0x61000};
  left.arguments = {64};
  // right differs from left only in phase, output and metadata, which the comparison ignores;
  // changing one argument from 64 to 65 then breaks the match.
  auto right = left;
  right.phase = 9;
  right.output = TensorId(99);
  right.metadata["label"] = "other";
  CHECK(same_call_interface(left, right));
  right.arguments = {65};
  CHECK_FALSE(same_call_interface(left, right));
}

TEST_CASE("allocations by tile keep allocation order and leave out tiles outside the schedule") {
  // The five allocations sit on tiles 2, 0, 7, 2 and 0 of a 3-tile schedule.
  const Schedule schedule = tessel_testing::schedule(
      3, {},
      {tessel_testing::home(1, 2, 0, 4, 0, 1), tessel_testing::home(2, 0, 0, 4, 0, 1),
       tessel_testing::home(3, 7, 0, 4, 0, 1), tessel_testing::home(4, 2, 0, 4, 0, 1),
       tessel_testing::home(5, 0, 0, 4, 0, 1)});
  // Indices stay in allocation order per tile: tile 0 gets 1 and 4, tile 2 gets 0 and 3, tile 1
  // none, and allocation 2 is dropped because tile 7 is not below 3.
  const AllocationsByTile tiles(schedule);
  REQUIRE(tiles.tile_count() == 3);
  CHECK(std::vector(tiles[0].begin(), tiles[0].end()) == std::vector<std::size_t>{1, 4});
  CHECK(tiles[1].empty());
  CHECK(std::vector(tiles[2].begin(), tiles[2].end()) == std::vector<std::size_t>{0, 3});
  CHECK(tiles[7].empty());  // tile 7 lies outside the 3-tile schedule
  // A default-built grouping has no tiles, and indexing any tile of it still gives an empty range
  // rather than failing.
  CHECK(AllocationsByTile().tile_count() == 0);
  CHECK(AllocationsByTile()[0].empty());
}
