#pragma once
// The consistency checks of the package's documents: a profile report and a
// memory profile. Each reads its record, changes nothing and returns every
// problem in document order, located by its JSON Pointer (see
// "tessel/problems.hpp"). Physical tiles are checked against
// `physical_tile_count`, the number of physical tiles of the machine (1472 on
// the slate board: the caller passes its topology's).
//
// `check_profile_report`:
//   /clock_hz "profile clock rate is zero": no sample can be timed;
//   /tiles/{i}/physical_tile "physical tile {p} is not a tile of the {n}-tile machine".
// `check_memory_profile`:
//   /memory_size "bytes [{base:#x}, {end:#x}) pass the 32-bit address space";
//   /tiles/{i}/logical_tile "logical tile {t} comes after logical tile {previous}"
//     (tiles ascend, one entry each);
//   /tiles/{i}/physical_tile as in the report;
//   /tiles/{i}/regions/{j}/address "bytes [{start:#x}, {end:#x}) lie outside the
//     mapped memory [{base:#x}, {end:#x})";
//   /tiles/{i}/regions/{j}/live_until "lifetime [{from}, {until}) ends before it starts";
//   /tiles/{i}/regions/{j}/category "category {quoted} is not home, home_alias
//     or exchange_staging" (the name cut to 32 bytes).
// Cost: one pass over the records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessel/export.hpp"
#include "tessel/problems.hpp"
#include "tessel_package/memory_profile.hpp"
#include "tessel_package/profile.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_package {

[[nodiscard]] std::vector<tessel::Problem> check_profile_report(const ProfileReport& report,
                                                                std::uint64_t physical_tile_count,
                                                                const tessel::CheckOptions& options = {});

[[nodiscard]] std::vector<tessel::Problem> check_memory_profile(const memory_profile::MemoryProfile& profile,
                                                                std::uint64_t physical_tile_count,
                                                                const tessel::CheckOptions& options = {});

// "physical tile {tile} is not a tile of the {count}-tile machine" when
// `tile` is not below `physical_tile_count`.
[[nodiscard]] std::optional<std::string> physical_tile_problem(std::uint64_t tile, std::uint64_t physical_tile_count);

}  // namespace tessel_package
TESSEL_PUBLIC_END
