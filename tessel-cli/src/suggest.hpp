#pragma once
// Suggestions for a mistyped option or subcommand, as git gives them:
// "unknown option '--al'; did you mean '--all'?".
//
// A candidate is close to what was typed when the typed text (past its
// dashes, at least two characters) begins it, or when at most a third of
// the typed characters (at least one, but fewer than all) must be inserted,
// removed, replaced or swapped with a neighbour to reach it. The closest
// candidates are suggested, each once, in the order given; none when
// nothing is close.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessel_cli {

// The candidates closest to `typed`.
[[nodiscard]] std::vector<std::string> closest_names(std::string_view typed, std::span<const std::string> candidates);

// "unknown {what} '{typed}'", then "; did you mean 'x'?" or "; did you mean
// one of 'x', 'y'?" when candidates are close.
[[nodiscard]] std::string unknown_name_message(std::string_view what, std::string_view typed,
                                               std::span<const std::string> candidates);

}  // namespace tessel_cli
