/*
 * Holds the table of tessel's subcommands, one row each with the typed name, the help summary and
 * the function that declares its arguments, footer and callback. `commands()` hands the table out
 * as a span in row order. Each `add_*_command` is declared here only so a row can point at it. The
 * selfcheck row exists only when TESSEL_TOOL_SELFCHECK is defined.
 */
#include "commands.hpp"

#include <array>

namespace tessel_cli {

void add_generate_command(CLI::App& command, Tool& tool);
void add_validate_command(CLI::App& command, Tool& tool);
void add_place_command(CLI::App& command, Tool& tool);
void add_f143_command(CLI::App& command, Tool& tool);
void add_decode_command(CLI::App& command, Tool& tool);
void add_selfcheck_command(CLI::App& command, Tool& tool);
void add_memory_map_command(CLI::App& command, Tool& tool);
void add_stats_command(CLI::App& command, Tool& tool);
void add_trace_command(CLI::App& command, Tool& tool);
void add_summary_command(CLI::App& command, Tool& tool);
void add_profile_command(CLI::App& command, Tool& tool);
void add_diff_command(CLI::App& command, Tool& tool);

namespace {

// `std::array` deduces its element type and count from the rows. A row can therefore be added, or
// dropped by the #ifdef, without a size to keep in step.
constexpr std::array COMMANDS{
    Command{"generate", "write a deterministic whole-machine case", add_generate_command},
    Command{"validate",
            "check the memory plan of an executable graph: tiles, address overflow, unbacked aliases, overlaps",
            add_validate_command},
    Command{"place", "place every tile's code and static data and relocate the transient allocations in their way",
            add_place_command},
    Command{"f143", "convert float32 files to the f143 blocked format and back", add_f143_command},
    Command{"decode", "decode the cycle samples of a host result into a profile report", add_decode_command},
#ifdef TESSEL_TOOL_SELFCHECK
    Command{"selfcheck", "run the self-checks; the runner's own options follow", add_selfcheck_command},
#endif
    Command{"memory-map",
            "draw the memory map of an executable graph: one tile (text, svg) or the whole board (html, json)",
            add_memory_map_command},
    Command{"stats", "summarise the memory map of an executable graph: peaks, tiles above a threshold, top tiles",
            add_stats_command},
    Command{"trace", "export a profile report, or a run straight from its host result, as a Chrome trace",
            add_trace_command},
    Command{"summary", "tabulate a profile report: cycles per kernel, per tile and per semantic region",
            add_summary_command},
    Command{"profile", "plan the profile buffer of a run: where each tile writes its cycle samples",
            add_profile_command},
    Command{"diff", "compare two executable graphs or two profile reports; --fail-if gates on the change",
            add_diff_command},
};

}  // namespace

// The span views a namespace-scope constexpr array, so it stays valid for the whole run of the
// program.
std::span<const Command> commands() { return COMMANDS; }

}  // namespace tessel_cli
