#pragma once
// The names documents carry in their "kind" member, by `DocumentKind`.

#include <array>
#include <string_view>

namespace tessel_io::detail {

inline constexpr std::array<std::string_view, 12> DOCUMENT_KINDS{
    "schedule",          "executable_graph",  "tile_programs",   "profile_layout",
    "profile_report",    "memory_profile",    "validation_report", "memory_statistics",
    "profile_summary",   "tile_placement",    "graph_diff",      "profile_diff"};

}  // namespace tessel_io::detail
