#pragma once
// The names the documents give to enumerations and to the variants of tagged
// records, indexed by the enumerator's value or the variant's position.

#include <array>
#include <string_view>

namespace tessel_io::detail {

// By `DocumentKind`.
inline constexpr std::array<std::string_view, 6> DOCUMENT_KINDS{
    "schedule", "executable_graph", "tile_programs", "profile_layout", "profile_report", "memory_profile"};

// By `Sharding`.
inline constexpr std::array<std::string_view, 4> SHARDINGS{"replicated", "rows", "columns", "heads"};

// By `ProfileStepKind`.
inline constexpr std::array<std::string_view, 4> PROFILE_STEP_KINDS{"exchange", "compute", "synchronization",
                                                                    "idle"};

// By position in `Phase::Value`, `AllocationKind::Value`, `LoweredTileStep::Value`.
inline constexpr std::array<std::string_view, 2> PHASE_TYPES{"exchange", "compute"};
inline constexpr std::array<std::string_view, 3> ALLOCATION_TYPES{"home", "home_alias", "exchange_staging"};
inline constexpr std::array<std::string_view, 3> STEP_TYPES{"exchange", "compute", "idle"};

}  // namespace tessel_io::detail
