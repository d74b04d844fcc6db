// The `tessel` tool: files and a command line over the tessel libraries.

#include <CLI/CLI.hpp>

#include <signal.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.hpp"
#include "suggest.hpp"
#include "tessel_io/outputs.hpp"
#include "tool.hpp"

#ifndef TESSEL_VERSION
#error "TESSEL_VERSION is set by the build"
#endif

namespace {

constexpr std::string_view EXIT_STATUSES = R"(
exit status:
  0  success
  1  the input is fine and has problems (validate finds one, place cannot
     fit code or data, diff passes a --fail-if threshold)
  2  unusable input (missing file, not JSON, wrong document kind, value out
     of range) or a usage error
Results go to stdout unless -o names a file; messages go to stderr.
An output file is replaced only when the whole run succeeds (written beside
it first, then renamed over it; a symlink's target is replaced), and never
one of the inputs. "-" as an input reads standard input, and as an output
writes standard output.
)";

// The option names `command` and the commands above it take ("--all", "-o").
std::vector<std::string> option_names(const CLI::App* command) {
  std::vector<std::string> names;
  for (; command != nullptr; command = command->get_parent()) {
    for (const CLI::Option* option : command->get_options()) {
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
      for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    }
  }
  return names;
}

std::vector<std::string> subcommand_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(command->get_name());
  }
  return names;
}

bool takes_option(const CLI::App& app, std::string_view argument) {
  const std::string name(argument.substr(0, argument.find('=')));
  const std::vector<std::string> names = option_names(&app);
  return std::ranges::find(names, name) != names.end();
}

// The option CLI11 refused as an extra argument of the subcommand that ran,
// if the first extra is an option: "unknown option '--al'; did you mean '--all'?".
std::optional<std::string> unknown_option_message(const CLI::App& app) {
  const CLI::App* command = &app;
  while (true) {
    const auto parsed = command->get_subcommands();
    if (parsed.empty()) break;
    command = parsed.front();
  }
  for (const CLI::App* level = command; level != nullptr; level = level->get_parent()) {
    for (const std::string& extra : level->remaining(false)) {
      if (extra.size() < 2 || !extra.starts_with('-')) continue;
      const std::string typed = extra.substr(0, extra.find('='));
      return tessel_cli::unknown_name_message("option", typed, option_names(command));
    }
  }
  return std::nullopt;
}

bool has_subcommand(const CLI::App& app, std::string_view name) {
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (command->check_name(std::string(name))) return true;
  }
  return false;
}

#ifndef TESSEL_TOOL_NO_MAIN
// An interrupted run takes its temporaries with it, then ends as the
// signal would have ended it.
extern "C" void on_termination_signal(int number) {
  tessel_io::remove_output_temporaries();
  std::signal(number, SIG_DFL);
  std::raise(number);
}

void remove_temporaries_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}
#endif

}  // namespace

int tessel_cli::run_tool(std::span<char* const> arguments, const ToolStreams& streams) {
  set_tool_streams(streams);
  set_max_input_bytes(tessel_io::DEFAULT_MAX_INPUT_BYTES);
  const int argc = static_cast<int>(arguments.size());
  char* const* argv = arguments.data();
  Tool tool;
  CLI::App app("tessel: plan, check and inspect programs for the slate accelerator", "tessel");
  app.footer(std::string(EXIT_STATUSES));
  app.set_version_flag("--version", std::string("tessel ") + TESSEL_VERSION);
  app.add_flag("-q,--quiet", tool.quiet, "print no informational messages and no progress")->configurable(false);
  app.add_option_function<std::uint64_t>("--max-input-bytes", set_max_input_bytes,
                                         "refuse an input larger than this many bytes (default 8589934592, 8 GiB)")
      ->check(integer_range(0, UINT64_MAX).description(""))
      ->type_name("BYTES")
      ->configurable(false);
  app.option_defaults()->always_capture_default();
  app.require_subcommand(1);
  app.fallthrough();

  for (const Command& command : commands()) {
    command.add(*app.add_subcommand(std::string(command.name), std::string(command.summary)), tool);
  }

  // Up to the subcommand, before CLI11 parses: an unknown global option or
  // subcommand is named with the close ones; `tessel [--quiet] selfcheck
  // ARGS...`: ARGS belong to the check runner.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-q" || argument == "--quiet") continue;
    if (argument == "--max-input-bytes") {
      ++i;  // and its value
      continue;
    }
    if (argument.size() > 1 && argument.starts_with('-') && !takes_option(app, argument)) {
      print_error(tessel_cli::unknown_name_message("option", argument.substr(0, argument.find('=')), option_names(&app)));
      fmt::print(streams.err, "run 'tessel --help' for usage\n");
      return UNUSABLE;
    }
    if (!argument.starts_with('-') && !has_subcommand(app, argument)) {
      print_error(tessel_cli::unknown_name_message("subcommand", argument, subcommand_names(app)));
      fmt::print(streams.err, "run 'tessel --help' for usage\n");
      return UNUSABLE;
    }
#ifdef TESSEL_TOOL_SELFCHECK
    if (argument == "selfcheck" && !(i + 1 < argc && (std::string_view(argv[i + 1]) == "--help" ||
                                                      std::string_view(argv[i + 1]) == "-h"))) {
      return run_selfcheck(std::span<char* const>(argv + i + 1, static_cast<std::size_t>(argc - i - 1)));
    }
#endif
    if (argument.starts_with('-')) break;  // --help, --version
    // A subcommand of a subcommand (`f143 encode`), named right after it.
    const CLI::App& command = *app.get_subcommand(std::string(argument));
    if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with('-') && !subcommand_names(command).empty() &&
        !has_subcommand(command, argv[i + 1])) {
      print_error(tessel_cli::unknown_name_message("subcommand", argv[i + 1], subcommand_names(command)));
      fmt::print(streams.err, "run 'tessel --help' for usage\n");
      return UNUSABLE;
    }
    break;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion&) {
    fmt::print(streams.out, "tessel {}\n", TESSEL_VERSION);
    return SUCCESS;
  } catch (const CLI::ParseError& error) {
    // CLI11's texts start with a capital; ours are lower case (but an
    // argument's name in capitals, "GRAPH is required", stays as it is).
    std::string message = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
      if (auto unknown = unknown_option_message(app)) message = std::move(*unknown);
    }
    if (!message.empty() && !(message.size() > 1 && std::isupper(static_cast<unsigned char>(message[1])) != 0)) {
      message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    }
    print_error(message);
    fmt::print(streams.err, "run 'tessel --help' for usage\n");
    return UNUSABLE;
  } catch (const std::bad_alloc&) {
    // Every output is still a temporary, removed on the way here.
    print_error("out of memory");
    return UNUSABLE;
  } catch (const std::length_error&) {
    print_error("out of memory");
    return UNUSABLE;
  }
  return tool.status;
}

#ifndef TESSEL_TOOL_NO_MAIN
int main(int argc, char** argv) {
  remove_temporaries_on_signals();
  return tessel_cli::run_tool(std::span<char* const>(argv, static_cast<std::size_t>(argc)));
}
#endif
