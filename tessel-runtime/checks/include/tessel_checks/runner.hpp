#pragma once
// Entry of the self-check runner (target `tessel::check_runner`), shared by
// tessel_selfcheck and `tessel selfcheck`.

namespace tessel_runtime {

// The self-check runner's entry point (not a program's `main`): tessel_selfcheck and `tessel selfcheck` call it.
//
// Hands the registry (`checks::registry()`, defined by what the runner is
// linked with) to the Catch2 session, which parses the command line (a full
// registered name runs exactly that check), runs the checks and reports each
// one; returns the session's exit status. By default every check is printed
// with its outcome, then a summary; Catch2's own reporters stay available
// with `--reporter`.
int main(int argc, char** argv);

}  // namespace tessel_runtime
