#pragma once
// The names documents carry in their "kind" member, by `DocumentKind`.

#include <array>
#include <string_view>

namespace tessel_io::detail {

inline constexpr std::array<std::string_view, 6> DOCUMENT_KINDS{
    "schedule", "executable_graph", "tile_programs", "profile_layout", "profile_report", "memory_profile"};

}  // namespace tessel_io::detail
