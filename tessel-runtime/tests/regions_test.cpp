/*
 * Exercises the tile-memory placement helpers: overflow-checked memory ends and allocation ranges,
 * and executable-code regions carved from whole 0x4000-byte elements between 0x58000 and 0x80000.
 * It also covers first-fit bases for an executable region on one tile or common to all tiles, and
 * packing of executable and static data objects into free gaps with maps from old to new
 * addresses. The lowest aligned base for a data region is checked too. Free space is what remains
 * after allocations, the runtime area and any extra ranges, and failures report the free bytes and
 * the largest gap.
 */
#include <catch2/catch.hpp>

#include <optional>
#include <string>
#include <vector>

#include "tessel_runtime/placement/regions.hpp"
#include "tessel_testing/builders.hpp"
#include "tessel_testing/matchers.hpp"

using namespace tessel_runtime;
using tessel_compiler::Allocation;
using tessel_compiler::TensorId;
using Ranges = std::vector<AddressRange>;
using tessel_testing::fails_with;
using tessel_testing::graph;
using tessel_testing::is_ok;
using tessel_testing::schedule;

namespace {

// A two-tile schedule with no exchange phases, holding only the given allocations.
ExecutableGraph graph_with(std::vector<Allocation> allocations) {
  return graph(schedule(2, {}, std::move(allocations)));
}

// Tensor 1's home during phase 0.
Allocation home(std::uint16_t tile, std::uint32_t address, std::uint32_t size) {
  return tessel_testing::home(1, tile, address, size, 0, 1);
}

}  // namespace

TEST_CASE("tile memory end and allocation ranges report overflow") {
  // 0x4C000 + 0x9C000 = 0xE8000. An end of exactly 2^32, as 0xFFFFF000 + 0x1000 gives, does not
  // fit and fails.
  CHECK(tile_memory_end(0x4C000, 0x9C000).value() == 0xE8000U);
  CHECK_THAT(tile_memory_end(0xFFFFF000, 0x1000), fails_with("tile memory range overflow"));
  CHECK(allocation_range(home(0, 0x60000, 4)).value() == AddressRange{0x60000, 0x60004});
  // 0xFFFFFFE0 + 0x20 ends exactly at 2^32, which already fails; a range reaching past it gives
  // the overflow message checked below.
  CHECK(allocation_range(home(0, 0xFFFFFFE0, 0x20)).has_value() == false);
  CHECK_THAT(allocation_range(home(0, 0xFFFFFFF0, 0x20)), fails_with("allocation address overflow"));
}

TEST_CASE("code regions are whole free elements below 0x80000") {
  struct Case {
    const char* name;
    Ranges allocations;
    std::uint32_t runtime_end;
    Ranges additional_reserved;
    Ranges expected;
  };
  // A runtime end of 0x5A000 rounds the runtime area up to 0x5C000. The allocation [0x60080,
  // 0x60100) takes its whole element [0x60000, 0x64000), and the one-byte reservation at 0x70000
  // takes [0x70000, 0x74000). A runtime end of 0 still leaves code starting at 0x58000.
  const auto c = GENERATE(values<Case>({
      {"nothing but the fixed layout", {}, 0x58000, {}, {{0x58000, 0x80000}}},
      {"a runtime end below its area reserves nothing", {}, 0, {}, {{0x58000, 0x80000}}},
      {"the runtime area is widened to elements", {}, 0x5A000, {}, {{0x5C000, 0x80000}}},
      {"allocations and further reservations",
       {{0x60080, 0x60100}},
       0x58000,
       {{0x70000, 0x70001}},
       {{0x58000, 0x60000}, {0x64000, 0x70000}, {0x74000, 0x80000}}},
      {"ranges above the code bounds do not matter", {{0x80000, 0xE8000}}, 0x58000, {}, {{0x58000, 0x80000}}},
  }));
  CAPTURE(c.name);
  CHECK(executable_regions_for_tile(c.allocations, c.runtime_end, c.additional_reserved) == c.expected);
}

TEST_CASE("executable region bases are first fit on whole elements") {
  const Ranges allocations{{0x60000, 0x60004}};
  // Free elements are [0x5C000, 0x60000) and [0x64000, 0x80000). 0x4001 bytes round up to two
  // elements (0x8000), too many for the first gap, so the base is 0x64000, while 0x4000 fits at
  // 0x5C000.
  CHECK(executable_region_base_for_tile(allocations, 5, 0x5A000, 0x4001, {}).value() == 0x64000U);
  CHECK(executable_region_base_for_tile(allocations, 5, 0x5A000, 0x4000, {}).value() == 0x5C000U);
  // The graph form gives the same base as the per-tile form when only tile 0 has an allocation.
  CHECK(executable_region_base(graph_with({home(0, 0x60000, 4)}), 0x5A000, 0x4001).value() == 0x64000U);
  // Allocations of every tile count for the common base.
  CHECK(executable_region_base(graph_with({home(0, 0x60000, 4), home(1, 0x64000, 4)}), 0x5A000, 0x4001).value() ==
        0x68000U);
}

TEST_CASE("executable region failures name the tile or say common and print the rounded size") {
  const Ranges one_allocation{{0x60000, 0x60004}};
  const Ranges everything{{0, 0xFFFFFFFF}};
  // The tails of the message with one allocation, and with nothing free.
  const std::string one_gap = " bytes of executable code: 131072 executable bytes free, 114688-byte largest gap";
  const std::string no_gap = " bytes of executable code: 0 executable bytes free, 0-byte largest gap";
  // The message prints the size rounded up to whole 0x4000-byte elements. 0x1C001 needs eight
  // elements, 131072 bytes; 1 needs one, 16384; and 0 stays 0. 0xFFFFC001 and 0xFFFFFFFF both
  // round to 2^32, which only a 64-bit value holds. An absent tile prints as common.
  const auto [name, allocations, tile, required_size, expected] =
      GENERATE_REF(table<const char*, Ranges, std::optional<std::uint16_t>, std::uint32_t, std::string>({
          {"a tile", one_allocation, 5, 0x1C001, "no tile 5 tile-memory interval can hold 131072" + one_gap},
          {"no tile", one_allocation, {}, 0x1C001, "no common tile-memory interval can hold 131072" + one_gap},
          {"nothing free", everything, 5, 1, "no tile 5 tile-memory interval can hold 16384" + no_gap},
          {"nothing free, nothing asked", everything, {}, 0, "no common tile-memory interval can hold 0" + no_gap},
          // Rounding up to whole elements is exact in 64 bits.
          {"the last element below 2^32", one_allocation, 5, 0xFFFFC000,
           "no tile 5 tile-memory interval can hold 4294950912" + one_gap},
          {"rounding just past 2^32", one_allocation, 5, 0xFFFFC001,
           "no tile 5 tile-memory interval can hold 4294967296" + one_gap},
          {"the largest size", one_allocation, {}, 0xFFFFFFFF,
           "no common tile-memory interval can hold 4294967296" + one_gap},
      }));
  CAPTURE(name);
  CHECK_THAT(executable_region_base_for_tile(allocations, tile, 0x5A000, required_size, {}), fails_with(expected));
}

TEST_CASE("a common executable region base reports an overflowing allocation") {
  // The common base takes the range of every allocation, so one ending past 2^32 fails the whole
  // call.
  CHECK_THAT(executable_region_base(graph_with({home(0, 0xFFFFFFF0, 0x20)}), 0x5A000, 1),
             fails_with("allocation address overflow"));
}

TEST_CASE("executable objects occupy whole elements") {
  const Ranges objects{{0x1000, 0x1080}, {0x2000, 0x2080}};
  // The allocation takes the element [0x60000, 0x64000), so code space starts at 0x58000. The two
  // 0x80-byte objects go back to back at 0x58000 and 0x58080, keyed in relocations by their old
  // starts. Their storage merges into one range, and the element list rounds it out to [0x58000,
  // 0x5C000).
  const auto packed = pack_executable_objects_for_tile({{{0x60080, 0x60100}}}, 0, 0x58000, objects, {}, {});
  REQUIRE_THAT(packed, is_ok());
  CHECK(packed->relocations == std::map<std::uint32_t, std::uint32_t>{{0x1000, 0x58000}, {0x2000, 0x58080}});
  CHECK(packed->storage == Ranges{{0x58000, 0x58100}});
  CHECK(packed->elements == Ranges{{0x58000, 0x5C000}});

  SECTION("objects in neighbouring elements merge into one element range") {
    const Ranges large{{0x1000, 0x1000 + 0x4000}, {0x9000, 0x9100}};
    // Allocations fill [0x58000, 0x60000), so packing starts at 0x60000. The 0x4000-byte object
    // ends at 0x64000 and the 0x100-byte one follows it, so the two elements they touch merge into
    // [0x60000, 0x68000).
    const auto spread = pack_executable_objects_for_tile({{{0x58000, 0x60000}}}, 0, 0x58000, large, {}, {});
    REQUIRE_THAT(spread, is_ok());
    CHECK(spread->storage == Ranges{{0x60000, 0x64100}});
    CHECK(spread->elements == Ranges{{0x60000, 0x68000}});
  }
  SECTION("additional gaps come after the computed regions") {
    // Allocations cover the whole computed code area, so only the extra gap at 0x90000 is left.
    // The objects there still claim the full element [0x90000, 0x94000), though the gap ends at
    // 0x90100.
    const auto extra =
        pack_executable_objects_for_tile({{{0x58000, 0x80000}}}, 0, 0x58000, objects, {}, {{{0x90000, 0x90100}}});
    REQUIRE_THAT(extra, is_ok());
    CHECK(extra->elements == Ranges{{0x90000, 0x94000}});
  }
  SECTION("failures carry the packer's message") {
    // The message names tile 2; with the code area fully allocated, nothing is free.
    CHECK_THAT(pack_executable_objects_for_tile({{{0x58000, 0x80000}}}, 2, 0x58000, objects, {}, {}),
               fails_with("no tile-memory gap can hold a 128-byte static executable object on tile 2: 0 free bytes, "
                          "0-byte largest gap"));
  }
  SECTION("an element that would end at 2^32 is an overflow") {
    // Objects placed at 0xFFFFF000 lie in the element starting at 0xFFFFC000, whose end would be
    // 2^32.
    CHECK_THAT(
        pack_executable_objects_for_tile({{{0x58000, 0x80000}}}, 0, 0x58000, objects, {}, {{{0xFFFFF000, 0xFFFFFFFF}}}),
        fails_with("static executable placement overflow"));
  }
}

TEST_CASE("data region bases are the lowest aligned fit") {
  const Ranges allocations{{0x4C008, 0x50000}, {0x59014, 0x5A014}};
  // Runtime end 0x59000 leaves 20 bytes before the allocation at 0x59014, enough for 16. With
  // those 16 taken, only 4 remain, so the next 4-aligned fit is 0x5A014. With 64-byte alignment
  // the 20-byte gap is too small for 0x20, and 0x5A014 rounds up to 0x5A040.
  const auto first = data_region_base_for_tile(allocations, 0, 0x59000, 16, 4, {});
  REQUIRE_THAT(first, is_ok());
  CHECK(*first == 0x59000U);
  const Ranges taken{{*first, *first + 16}};
  CHECK(data_region_base_for_tile(allocations, 0, 0x59000, 16, 4, taken).value() == 0x5A014U);
  CHECK(data_region_base_for_tile(allocations, 0, 0x59000, 0x20, 0x40, {}).value() == 0x5A040U);
  // The 32 KiB below the interleaved limit is open to data regions.
  CHECK(data_region_base_for_tile({{{0x4C000, 0x80000}, {0x88000, 0xE8000}}}, 0, 0, 16, 4, {}).value() == 0x80000U);
}

TEST_CASE("data region failures") {
  using Row = std::tuple<std::uint32_t, std::uint32_t, std::string>;
  // The first three rows fail the size or alignment rule: size 0, alignment 0, and alignment 12,
  // which is not a power of two. The last two fail for lack of space.
  auto [size, alignment, message] = GENERATE(table<std::uint32_t, std::uint32_t, std::string>({
      Row{0, 4, "data region size must be nonzero and alignment must be a power of two"},
      Row{16, 0, "data region size must be nonzero and alignment must be a power of two"},
      Row{16, 12, "data region size must be nonzero and alignment must be a power of two"},
      Row{0x101, 1,
          "no tile-memory interval can hold 257 bytes of static data on tile 7: 512 free bytes, 256-byte largest gap"},
      Row{0xFFFFFFFF, 1,
          "no tile-memory interval can hold 4294967295 bytes of static data on tile 7: 512 free bytes, 256-byte "
          "largest gap"},
  }));
  CAPTURE(size, alignment);
  // Only [0x60000, 0x60100) and [0x70000, 0x70100) are free, 512 bytes in two 256-byte gaps, so
  // neither 257 bytes nor 0xFFFFFFFF has a place.
  const Ranges allocations{{0x4C000, 0x60000}, {0x60100, 0x70000}, {0x70100, 0xE8000}};
  CHECK_THAT(data_region_base_for_tile(allocations, 7, 0x58000, size, alignment, {}), fails_with(message));
}

TEST_CASE("packed data keeps out of the interleaved tail unless allowed") {
  const Ranges allocations{{0x4C000, 0x80000}, {0x88000, 0xE8000}};
  const Ranges objects{{0x1000, 0x1080}};
  // The only free space is [0x80000, 0x88000). The flag decides whether packing may use it:
  // allowed, the object lands at 0x80000; forbidden, nothing is free.
  const auto allowed = pack_data_objects_for_tile(allocations, 0, 0x58000, objects, true, {});
  REQUIRE_THAT(allowed, is_ok());
  CHECK(allowed->relocations.at(0x1000) == 0x80000U);
  CHECK_THAT(pack_data_objects_for_tile(allocations, 0, 0x58000, objects, false, {}),
             fails_with("no tile-memory gap can hold a 128-byte static data object on tile 0: 0 free bytes, 0-byte "
                        "largest gap"));
}

TEST_CASE("static data objects spread over several gaps") {
  // The free gaps are [0x90000, 0x900A0) and [0x90200, 0x902A0), 160 bytes each. Two 128-byte
  // objects need 256 bytes, so each gap takes one.
  const Ranges allocations{{0x4C000, 0x90000}, {0x900A0, 0x90200}, {0x902A0, 0xE8000}};
  const Ranges objects{{0x1000, 0x1080}, {0x2000, 0x2080}};
  const auto packed = pack_data_objects_for_tile(allocations, 0, 0x58000, objects, false, {});
  REQUIRE_THAT(packed, is_ok());
  CHECK(packed->relocations == std::map<std::uint32_t, std::uint32_t>{{0x1000, 0x90000}, {0x2000, 0x90200}});
  CHECK(packed->placed == Ranges{{0x90000, 0x90080}, {0x90200, 0x90280}});
  // Reserved runtime and additional ranges are respected.
  const auto shifted = pack_data_objects_for_tile(allocations, 0, 0x58000, objects, false, {{{0x90000, 0x90020}}});
  // Reserving [0x90000, 0x90020) shrinks the first gap to exactly 128 bytes at 0x90020, which
  // still holds one object.
  REQUIRE_THAT(shifted, is_ok());
  CHECK(shifted->placed == Ranges{{0x90020, 0x900A0}, {0x90200, 0x90280}});
}
