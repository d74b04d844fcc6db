// tessel selfcheck: the registry of self-checks, run as tessel_selfcheck
// runs them (the same runner and options).

#include <string>
#include <vector>

#include "tessel_checks/runner.hpp"
#include "commands.hpp"
#include "tool.hpp"

namespace tessel_cli {

void add_selfcheck_command(CLI::App& command, Tool& tool) {
  command.footer(example("tessel selfcheck 'placement::*'") +
                 "\narguments after 'selfcheck' go to the check runner: check names or wildcards,\n"
                 "--list-tests, --reporter junit and the other options of 'tessel selfcheck -?'\n");
  // The arguments never reach CLI11: see `run_selfcheck`.
  command.callback([&tool] { tool.status = run_selfcheck({}); });
}

int run_selfcheck(std::span<char* const> arguments) {
  std::string name = "tessel selfcheck";
  std::vector<char*> argv{name.data()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(nullptr);
  return tessel_runtime::main(static_cast<int>(argv.size() - 1), argv.data());
}

}  // namespace tessel_cli
