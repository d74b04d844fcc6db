/*
 * Exercises Schedule::validate_allocations, which checks a memory plan of per-tile tensor
 * allocations and either succeeds or yields an error whose formatted text the tests compare in
 * full or by prefix. Small builders turn positional numbers into Home, HomeAlias and
 * ExchangeStaging allocations, and failure() collapses a result into one comparable string. Table
 * cases pin exact messages for overlaps, unbacked aliases, and tile and address errors. A seeded
 * random test checks the verdict against brute-force predicates and the tessel_testing alias
 * oracle. Further cases cover tensor_usage_text, alias chains and the truncated source listings in
 * alias messages.
 */
#include <catch2/catch.hpp>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tessel_compiler/allocation_validation.hpp"
#include "tessel_testing/oracles.hpp"

using namespace tessel_compiler;

namespace {

// Arguments follow Allocation's field order: tensor, tile, address, size, first live phase, end
// phase, kind. The cases below show that both the byte range and the phase range are half-open, so
// ranges that only touch never conflict.
Allocation allocation(std::uint64_t tensor, std::uint16_t tile, std::uint32_t address, std::uint32_t size,
                      std::uint64_t from, std::uint64_t until, AllocationKind kind = AllocationKind::Home{}) {
  return Allocation{TensorId(tensor), tile, address, size, from, until, kind};
}

// Aliases are always placed on tile 0, and source names the tensor whose allocation must contain
// this one.
Allocation alias(std::uint64_t tensor, std::uint64_t source, std::uint32_t address, std::uint32_t size,
                 std::uint64_t from, std::uint64_t until) {
  return allocation(tensor, 0, address, size, from, until, AllocationKind::HomeAlias{TensorId(source)});
}

Allocation staging(std::uint64_t tensor, std::uint32_t address, std::uint32_t size, std::uint64_t from,
                   std::uint64_t until) {
  // The staging phase is set to the first live phase, so messages print ExchangeStaging { phase: N
  // } with N equal to from.
  return allocation(tensor, 0, address, size, from, until, AllocationKind::ExchangeStaging{from});
}

// With tile_count 1, any allocation on a tile other than 0 is reported as outside the schedule.
Schedule one_tile(std::vector<Allocation> allocations) {
  Schedule schedule;
  schedule.allocations = std::move(allocations);
  schedule.tile_count = 1;
  return schedule;
}

const std::string VALID = "valid";

// The display text of the validation error, or VALID.
std::string failure(const Schedule& schedule) {
  // The result converts to true on success. On failure its error is formatted with fmt, so the
  // whole message, prefix included, can be compared.
  const auto result = schedule.validate_allocations();
  if (result) return VALID;
  return fmt::format("{}", result.error());
}

// The operation name and role become the kernel and role fields that tensor_usage_text prints as
// phase:kernel:role.
KernelCommand command(std::uint64_t output, std::vector<TensorId> inputs, std::string kernel, std::string role) {
  KernelCommand c;
  c.output = TensorId(output);
  c.inputs = std::move(inputs);
  c.specialization.operation = std::move(kernel);
  c.specialization.role = std::move(role);
  return c;
}

// Baseline home shared by most cases: tensor 1 on tile 0 at bytes 0x1000..0x1040 during phases
// 0..4.
const Allocation TENSOR_1 = allocation(1, 0, 0x1000, 0x40, 0, 4);
// Every validation message starts with this text, so expected messages are built as PREFIX plus
// the detail.
const std::string PREFIX = "SRAM allocation failed: ";

}  // namespace

// Each case runs validate_allocations on a one-tile schedule and compares the full message.
// Overlap messages name both tensors with their kind and usage text, then each byte range and
// phase span; in every shown case the later-listed tensor is named first. Worked example: tensor 2
// covers 0x1020..0x1060 in phases 2..6 and tensor 1 covers 0x1000..0x1040 in 0..4, so they share
// bytes 0x1020..0x1040 during phases 2..4.
TEST_CASE("validation reports the first failure of a memory plan") {
  struct Case {
    const char* name;
    std::vector<Allocation> allocations;
    std::string message;
  };
  // An alias is unbacked when it leaves its source's bytes or phases, as alias 3 does by living
  // until 5, past its source's 4. The message lists the source's allocations on the alias's tile
  // (local) and on every tile (global), and a staging source appears only globally. Aliases with
  // no bytes or an empty lifetime are not checked. 0xFFFFFFF0 + 0x20 passes 2^32 and overflows,
  // while 0xFFFFFFE0 + 0x20 ends exactly there and prints as 0x100000000. LIVE_TO_END prints as
  // the largest 64-bit value.
  const auto c = GENERATE(values<Case>({
      {"overlapping homes",
       {TENSOR_1, allocation(2, 0, 0x1020, 0x40, 2, 6)},
       PREFIX + "live tensors 2 (Home; ) and 1 (Home; ) overlap on tile 0: 0x1020..0x1060 at phases 2..6 and "
                "0x1000..0x1040 at phases 0..4"},
      {"a later start is compared with the next address above",
       {allocation(2, 0, 0x1020, 0x40, 0, 6), TENSOR_1},
       PREFIX + "live tensors 1 (Home; ) and 2 (Home; ) overlap on tile 0: 0x1000..0x1040 at phases 0..4 and "
                "0x1020..0x1060 at phases 0..6"},
      {"lifetimes that touch", {TENSOR_1, allocation(2, 0, 0x1020, 0x40, 4, 6)}, VALID},
      {"ranges that touch", {TENSOR_1, allocation(2, 0, 0x1040, 0x40, 2, 6)}, VALID},
      {"backed alias", {TENSOR_1, alias(3, 1, 0x1010, 0x10, 1, 3), allocation(4, 0, 0x1040, 0x10, 0, 4)}, VALID},
      {"alias outliving its source",
       {TENSOR_1, alias(3, 1, 0x1010, 0x10, 1, 5)},
       PREFIX + "tensor 3 alias 0x1010..0x1020@1..5 on tile 0 is not backed by source tensor 1 (local: "
                "0x1000..0x1040@0..4 Home; global: tile0:0x1000..0x1040@0..4 Home)"},
      {"alias without a source",
       {alias(3, 9, 0x1010, 0x10, 1, 5)},
       PREFIX + "tensor 3 alias 0x1010..0x1020@1..5 on tile 0 is not backed by source tensor 9 (local: ; global: )"},
      {"alias backed by an alias", {TENSOR_1, alias(3, 1, 0x1000, 0x20, 0, 4), alias(4, 3, 0x1010, 0x10, 1, 2)}, VALID},
      {"alias not backed by a staging buffer",
       {staging(1, 0x1000, 0x40, 0, 4), alias(3, 1, 0x1010, 0x10, 1, 3)},
       PREFIX + "tensor 3 alias 0x1010..0x1020@1..3 on tile 0 is not backed by source tensor 1 (local: ; global: "
                "tile0:0x1000..0x1040@0..4 ExchangeStaging { phase: 0 })"},
      {"unbacked empty alias occupies nothing", {alias(3, 9, 0x1010, 0, 1, 5), alias(4, 9, 0x1010, 4, 5, 5)}, VALID},
      {"tile outside the schedule, even when empty",
       {allocation(7, 1, 0x1000, 0, 0, 1)},
       PREFIX + "tensor 7 is allocated on tile 1, outside the 1-tile schedule"},
      {"address overflow",
       {allocation(5, 0, 0xFFFFFFF0, 0x20, 0, 1)},
       PREFIX + "tensor 5 allocation address overflows on tile 0"},
      {"end exactly at 2^32", {allocation(5, 0, 0xFFFFFFE0, 0x20, 0, 1)}, VALID},
      {"overlap at the top of the address space",
       {allocation(5, 0, 0xFFFFFFE0, 0x20, 0, 2), allocation(6, 0, 0xFFFFFFFF, 0x1, 1, 2)},
       PREFIX + "live tensors 6 (Home; ) and 5 (Home; ) overlap on tile 0: 0xffffffff..0x100000000 at phases 1..2 "
                "and 0xffffffe0..0x100000000 at phases 0..2"},
      {"alias ending at 2^32 inside its source",
       {allocation(1, 0, 0xFFFFFF00, 0x100, 0, 4), alias(3, 1, 0xFFFFFFF0, 0x10, 1, 2)},
       VALID},
      {"allocation errors come before overlaps",
       {TENSOR_1, allocation(2, 0, 0x1020, 0x40, 2, 6), allocation(5, 0, 0xFFFFFFF0, 0x20, 0, 1)},
       PREFIX + "tensor 5 allocation address overflows on tile 0"},
      {"empty allocations never overlap",
       {TENSOR_1, allocation(2, 0, 0x1000, 0, 0, 4), allocation(3, 0, 0x1000, 0x40, 3, 3),
        allocation(4, 0, 0x1000, 0x40, 4, 2)},
       VALID},
      {"staging buffers overlap like homes",
       {staging(1, 0x1000, 0x40, 0, 4), staging(2, 0x1020, 0x40, 1, 2)},
       PREFIX + "live tensors 2 (ExchangeStaging { phase: 1 }; ) and 1 (ExchangeStaging { phase: 0 }; ) overlap on "
                "tile 0: 0x1020..0x1060 at phases 1..2 and 0x1000..0x1040 at phases 0..4"},
      {"a staging buffer overlaps a home",
       {TENSOR_1, staging(2, 0x1000, 0x1, 3, 4)},
       PREFIX + "live tensors 2 (ExchangeStaging { phase: 3 }; ) and 1 (Home; ) overlap on tile 0: 0x1000..0x1001 "
                "at phases 3..4 and 0x1000..0x1040 at phases 0..4"},
      {"allocations live to the end keep conflicting",
       {allocation(1, 0, 0x1000, 0x40, 0, LIVE_TO_END), allocation(2, 0, 0x1000, 0x40, 100, 101)},
       PREFIX + "live tensors 2 (Home; ) and 1 (Home; ) overlap on tile 0: 0x1000..0x1040 at phases 100..101 and "
                "0x1000..0x1040 at phases 0..18446744073709551615"},
  }));
  CAPTURE(c.name);
  // Comparing the whole string also checks precedence: a tile outside the schedule is reported
  // even for a size-0 allocation, and tensor 5's overflow wins although it is listed after an
  // overlapping pair.
  CHECK(failure(one_tile(c.allocations)) == c.message);
}

TEST_CASE("alias messages list every allocation of the source") {
  // Source tensor 1 has a home on tile 1, plus two homes and a staging buffer on tile 0. None of
  // them contains the alias's bytes 0x1010..0x1020 for phases 1..5 on tile 0.
  Schedule schedule = one_tile({allocation(1, 1, 0x1000, 0x40, 0, 4), allocation(1, 0, 0x1000, 0x8, 0, 9),
                                allocation(1, 0, 0x2000, 0x40, 0, 9, AllocationKind::ExchangeStaging{2}),
                                allocation(1, 0, 0xFFFFFFF0, 0x10, 0, 9), alias(3, 1, 0x1010, 0x10, 1, 5)});
  // Raised after one_tile so the tile-1 home is accepted and validation reaches the alias check.
  schedule.tile_count = 2;
  // The local list keeps only the two tile-0 homes, dropping the tile-1 home and the staging
  // buffer, while the global list shows all four in list order with their tiles.
  CHECK(failure(schedule) ==
        PREFIX +
            "tensor 3 alias 0x1010..0x1020@1..5 on tile 0 is not backed by source tensor 1 (local: "
            "0x1000..0x1008@0..9 Home, 0xfffffff0..0xffffffff@0..9 Home; global: tile1:0x1000..0x1040@0..4 "
            "Home, tile0:0x1000..0x1008@0..9 Home, tile0:0x2000..0x2040@0..9 ExchangeStaging { phase: 2 }, "
            "tile0:0xfffffff0..0xffffffff@0..9 Home)");
}

TEST_CASE("overlap messages name how the compute phases use each tensor") {
  // Same overlapping pair as the first overlap case, now with phases whose commands mention the
  // tensors.
  Schedule schedule = one_tile({TENSOR_1, allocation(2, 0, 0x1020, 0x40, 2, 6)});
  // Phase indices count exchange phases too, so the copy command sits in phase 1 and the
  // four-command compute sits in phase 3.
  schedule.phases = {
      Phase::Exchange{},
      Phase::Compute{OpId(0), {command(5, {TensorId(2)}, "copy", "first")}},
      Phase::Exchange{},
      Phase::Compute{OpId(1),
                     {command(1, {}, "add_f16", ""), command(2, {TensorId(1), TensorId(1)}, "mul_f16", "inner"),
                      command(7, {TensorId(1)}, "gemm", "a"), command(8, {TensorId(1)}, "gemm", "b")}},
      Phase::Compute{OpId(2), {command(9, {TensorId(1)}, "late", "")}},
  };
  // Tensor 1 is named by five commands, as the add_f16 output and as an input in phases 3 and 4.
  // Yet the text stops after three entries in phase order, and the mul_f16 that reads it twice
  // appears once.
  CHECK(tensor_usage_text(schedule, TensorId(1)) == "3:add_f16:, 3:mul_f16:inner, 3:gemm:a");
  // A tensor that no command mentions gives empty text, which shows as nothing after "Home; " in
  // messages.
  CHECK(tensor_usage_text(schedule, TensorId(6)).empty());
  // Tensor 2 lists the copy in phase 1 although it is live only from phase 2, so usage is not
  // filtered by lifetime.
  CHECK(failure(schedule) == PREFIX +
                                 "live tensors 2 (Home; 1:copy:first, 3:mul_f16:inner) and 1 (Home; 3:add_f16:, "
                                 "3:mul_f16:inner, 3:gemm:a) overlap on tile 0: 0x1020..0x1060 at phases 2..6 and "
                                 "0x1000..0x1040 at phases 0..4");
}

namespace {

// Half-open byte ranges share a byte when the larger start is below the smaller end. For
// 0x1000..0x1040 and 0x1040..0x1080 that test is 0x1040 < 0x1040, which is false.
bool shares_a_byte(const Allocation& a, const Allocation& b) {
  return std::max(a.address, b.address) < std::min(a.address + a.size, b.address + b.size);
}

// Same rule for phase ranges, so a lifetime ending at 4 and one starting at 4 are never live
// together.
bool live_together(const Allocation& a, const Allocation& b) {
  return std::max(a.live_from, b.live_from) < std::min(a.live_until, b.live_until);
}

// Zero size, or a lifetime whose until is at or before from, occupies nothing and is exempt from
// both checks, matching the empty-allocation cases.
bool occupies(const Allocation& a) { return a.size > 0 && a.live_from < a.live_until; }

}  // namespace

TEST_CASE("validation matches a brute-force check on random plans") {
  // A fixed seed makes every round reproducible, and CAPTURE(round) identifies a failing plan.
  std::mt19937 random(6021);
  const auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  for (int round = 0; round < 500; ++round) {
    Schedule schedule;
    schedule.tile_count = 2;
    // Tensor ids equal their list positions, which lets the overlap check below index allocations
    // by the ids parsed from the message.
    const auto count = draw(1, 7);
    for (std::uint32_t tensor = 0; tensor < count; ++tensor) {
      // Tiles stay within the two-tile schedule, and addresses up to 120 plus sizes up to 40 stay
      // far below 2^32, so no tile or overflow error can arise.
      const auto tile = static_cast<std::uint16_t>(draw(0, 1));
      const auto from = draw(0, 5);
      // Roughly one lifetime in ten runs to LIVE_TO_END; otherwise until may land below from,
      // giving an empty lifetime.
      const auto until = draw(0, 9) == 0 ? LIVE_TO_END : std::uint64_t{draw(0, 7)};
      const auto kind_draw = draw(0, 4);
      // A kind draw of 0 makes an alias whose source id ranges over 0..count, so count itself
      // names a tensor with no allocation. A draw of 1 makes a staging buffer, and 2 to 4 make
      // homes.
      const AllocationKind kind = kind_draw == 0   ? AllocationKind{AllocationKind::HomeAlias{TensorId(draw(0, count))}}
                                  : kind_draw == 1 ? AllocationKind{AllocationKind::ExchangeStaging{from}}
                                                   : AllocationKind{AllocationKind::Home{}};
      schedule.allocations.push_back(allocation(tensor, tile, draw(0, 120), draw(0, 40), from, until, kind));
    }
    const auto& allocations = schedule.allocations;
    CAPTURE(round);

    // The expected unbacked alias is the first occupying alias in list order that the
    // tessel_testing oracle marks unbacked. Only its "tensor N alias" prefix is compared.
    std::optional<std::string> unbacked;
    const auto backed = tessel_testing::backed_aliases(allocations);
    for (std::size_t i = 0; i < allocations.size(); ++i) {
      const auto& a = allocations[i];
      if (a.kind.is<AllocationKind::HomeAlias>() && occupies(a) && !backed[i]) {
        unbacked = fmt::format("tensor {} alias", a.tensor.index);
        break;
      }
    }
    bool any_overlap = false;
    for (std::size_t i = 0; i < allocations.size(); ++i) {
      for (std::size_t j = i + 1; j < allocations.size(); ++j) {
        const auto& a = allocations[i];
        const auto& b = allocations[j];
        // Aliases are left out of the pairwise sweep, so an alias inside its source's home is not
        // an overlap; homes and staging buffers are compared with each other.
        const bool swept = !a.kind.is<AllocationKind::HomeAlias>() && !b.kind.is<AllocationKind::HomeAlias>();
        if (swept && a.tile == b.tile && occupies(a) && occupies(b) && shares_a_byte(a, b) && live_together(a, b)) {
          any_overlap = true;
        }
      }
    }

    const auto result = schedule.validate_allocations();
    // An unbacked alias is expected to take precedence over any overlap in the same plan.
    if (unbacked) {
      REQUIRE_FALSE(result.has_value());
      CHECK_THAT(fmt::format("{}", result.error()), Catch::StartsWith(PREFIX + *unbacked));
    } else if (any_overlap) {
      REQUIRE_FALSE(result.has_value());
      const std::string message = fmt::format("{}", result.error());
      CHECK_THAT(message, Catch::StartsWith(PREFIX + "live tensors "));
      // The two tensors named really do share a byte while both live.
      std::uint64_t first = 0;
      std::uint64_t second = 0;
      // %*[^)] skips the kind and usage text inside the parentheses, so the two %lu conversions
      // read the tensor ids. Only the named pair is checked, not which of several overlapping
      // pairs was chosen.
      REQUIRE(std::sscanf(message.c_str(), "SRAM allocation failed: live tensors %lu (%*[^)]) and %lu", &first,
                          &second) == 2);
      CHECK((shares_a_byte(allocations[first], allocations[second]) &&
             live_together(allocations[first], allocations[second])));
    } else {
      // With neither an unbacked alias nor an overlap, the plan must validate.
      CHECK(result.has_value());
    }
  }
}

TEST_CASE("an alias is backed only through a chain of aliases that ends in a home") {
  struct Case {
    const char* name;
    std::vector<Allocation> allocations;
    std::string message;
  };
  // Backing follows HomeAlias sources until it reaches a home. An alias of itself, or two aliases
  // naming each other, never reach one, so their messages list only alias allocations. In the
  // third case tensor 4 also has an alias of home tensor 1, which backs 4 and, through it, 3. The
  // reversed chain 5→4→3→1 validates, so list order does not matter. An alias of tensor 1 lying
  // inside tensor 1's own home is backed by it.
  const auto c = GENERATE(values<Case>({
      {"an alias of itself",
       {alias(3, 3, 0x1010, 0x10, 1, 3)},
       PREFIX + "tensor 3 alias 0x1010..0x1020@1..3 on tile 0 is not backed by source tensor 3 (local: "
                "0x1010..0x1020@1..3 HomeAlias { source: TensorId(3) }; global: tile0:0x1010..0x1020@1..3 HomeAlias "
                "{ source: TensorId(3) })"},
      {"two aliases naming each other",
       {alias(3, 4, 0x1010, 0x10, 1, 3), alias(4, 3, 0x1010, 0x10, 1, 3)},
       PREFIX + "tensor 3 alias 0x1010..0x1020@1..3 on tile 0 is not backed by source tensor 4 (local: "
                "0x1010..0x1020@1..3 HomeAlias { source: TensorId(3) }; global: tile0:0x1010..0x1020@1..3 HomeAlias "
                "{ source: TensorId(3) })"},
      {"a cycle that a home backs", {TENSOR_1, alias(3, 4, 0x1010, 0x10, 1, 3), alias(4, 3, 0x1010, 0x10, 1, 3),
                                     alias(4, 1, 0x1000, 0x20, 0, 4)}, VALID},
      {"a chain listed in reverse", {alias(5, 4, 0x1010, 0x8, 1, 2), alias(4, 3, 0x1010, 0x10, 1, 3),
                                     alias(3, 1, 0x1000, 0x20, 0, 4), TENSOR_1}, VALID},
      {"a home of the alias's own tensor backs it", {TENSOR_1, alias(1, 1, 0x1010, 0x10, 1, 3)}, VALID},
  }));
  CAPTURE(c.name);
  CHECK(failure(one_tile(c.allocations)) == c.message);
}

TEST_CASE("alias messages list at most twelve allocations of each kind and count the rest") {
  // Tensor 1 replicated on 20 tiles, and 14 short homes of it on tile 0.
  Schedule schedule;
  schedule.tile_count = 20;
  // One home per tile gives a single tile-0 entry and 19 entries on other tiles.
  for (std::uint16_t tile = 0; tile < 20; ++tile) schedule.allocations.push_back(allocation(1, tile, 0x1000, 0x40, 0, 1));
  // Thirteen more tile-0 homes at 0x1100, 0x1200 and so on make 14 local entries and 33 global
  // entries, all live only in phases 0..1.
  for (std::uint32_t i = 1; i < 14; ++i) schedule.allocations.push_back(allocation(1, 0, 0x1000 + 0x100 * i, 0x40, 0, 1));
  // The alias lives in phases 1..5, past every source lifetime, so it is unbacked.
  schedule.allocations.push_back(alias(3, 1, 0x1010, 0x10, 1, 5));
  std::string local;
  // The first twelve local entries are the home at 0x1000 from the first loop followed by eleven
  // from the second loop; 14 − 12 leaves "and 2 more".
  for (std::uint32_t i = 0; i < 12; ++i) {
    local += fmt::format("0x{:x}..0x{:x}@0..1 Home, ", 0x1000 + 0x100 * i, 0x1040 + 0x100 * i);
  }
  std::string global;
  // The global list keeps list order, so its first twelve entries are the homes on tiles 0 to 11,
  // and 33 − 12 leaves "and 21 more".
  for (std::uint32_t tile = 0; tile < 12; ++tile) global += fmt::format("tile{}:0x1000..0x1040@0..1 Home, ", tile);
  CHECK(failure(schedule) == PREFIX + "tensor 3 alias 0x1010..0x1020@1..5 on tile 0 is not backed by source tensor 1 "
                                      "(local: " + local + "... and 2 more; global: " + global + "... and 21 more)");

}
