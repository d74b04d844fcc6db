#pragma once
// The subcommands of `tessel`, declared once: `main` adds each row of the
// table to the command line, and `tessel --help` lists them in table order.
//
// Adding a subcommand is one row in commands.cpp and one file in commands/
// defining its `add_*_command`, which gets the subcommand CLI11 has made
// from the row (name and summary) and declares its arguments, help footer
// and callback.

#include <CLI/CLI.hpp>

#include <span>
#include <string_view>

#include "tool.hpp"

namespace tessel_cli {

struct Command {
  std::string_view name;                       // typed after `tessel`
  std::string_view summary;                    // its line in `tessel --help`
  void (*add)(CLI::App& command, Tool& tool);  // declares its arguments, footer and callback
};

// Every subcommand, in the order `tessel --help` lists them.
[[nodiscard]] std::span<const Command> commands();

// The whole tool on `arguments` (argv: the program's name first), writing
// results and messages to `streams` (--help's text goes to std::cout, as
// CLI11 prints it); returns the exit status and never calls exit(). Global
// options start from their defaults on every call.
int run_tool(std::span<char* const> arguments, const ToolStreams& streams = {});

#ifdef TESSEL_TOOL_SELFCHECK
// Runs the self-checks with the runner's own `arguments`. `tessel selfcheck
// ...` comes here before CLI11 parses anything, since the runner has options
// of its own; only `tessel selfcheck --help` is CLI11's.
int run_selfcheck(std::span<char* const> arguments);
#endif

}  // namespace tessel_cli
