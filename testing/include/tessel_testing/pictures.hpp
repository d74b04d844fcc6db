#pragma once
// Allocations of one tile drawn as text: rows of addresses, columns of phases.
//
//   picture(R"(
//     0x1000 | AAAA..
//     0x1040 | ..BBBB
//     0x1060 | ..BBBB
//     0x1080
//   )")
//
// Each row is the address band from its address to the next row's; the last
// line gives the end of the last band and holds no cells. After the `|` and
// one optional space, the n-th character is phase n: `.` or a space is free,
// a letter belongs to one allocation. Letter `A` is tensor 1, `B` tensor 2 ...
// `Z` tensor 26, `a` to `z` tensors 27 to 52. A letter's cells must form one
// rectangle; it becomes the allocation of those bands and phases (`AAAA` from
// phase 0 is live during [0, 4)), of kind Home unless `kinds` names another.
// Records come out in letter order (A..Z, a..z). Lines starting with "phase"
// are comments for the reader. A drawing that breaks these rules throws
// `std::invalid_argument` naming the line.
//
// `draw` is the inverse for comparing results: it draws allocations of one
// tile with a row at every start and end address, so two equal sets of
// records give the same text whatever rows their pictures used. Cells held
// by two allocations show `#`, tensors past 52 show `?`, and a lifetime
// running to LIVE_TO_END stops one phase after the last finite phase drawn.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessel_compiler/schedule.hpp"

namespace tessel_testing {

// The tensor number a letter stands for.
[[nodiscard]] std::uint64_t picture_tensor(char letter);

[[nodiscard]] std::vector<tessel_compiler::Allocation> picture(
    std::string_view drawing, std::uint16_t tile = 0, const std::map<char, tessel_compiler::AllocationKind>& kinds = {});

// The allocations of `tile` among `allocations`, drawn as `picture` reads.
[[nodiscard]] std::string draw(std::span<const tessel_compiler::Allocation> allocations, std::uint16_t tile = 0);

}  // namespace tessel_testing
