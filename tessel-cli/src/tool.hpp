#pragma once
// What every subcommand of the `tessel` tool shares: exit statuses, the
// global options, messages on stderr, reading documents and writing results.
//
// A subcommand parses its arguments with CLI11, reads its inputs with
// tessel::io, calls the libraries and writes what they return; it plans
// nothing itself. Each one is a row of the table in commands.hpp and sets
// `Tool::status` when it runs.

#include <CLI/CLI.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tessel/error.hpp"
#include "tessel_io/files.hpp"
#include "tessel_io/outputs.hpp"

namespace tessel_cli {

// Exit statuses, as `tessel --help` documents them.
enum ExitStatus : int {
  SUCCESS = 0,   // done; the input is fine
  PROBLEMS = 1,  // the input is fine and has problems (validate)
  UNUSABLE = 2,  // unusable input or a usage error
};

struct Tool {
  bool quiet = false;        // no informational messages, no progress line
  int status = SUCCESS;      // the exit status of the subcommand that ran
};

// Where the tool writes: results (stdout) and messages (stderr), unless a
// caller of `run_tool` gives other streams.
struct ToolStreams {
  std::FILE* out = stdout;  // results
  std::FILE* err = stderr;  // messages and progress
};

// The streams of the current run; set once by `run_tool`.
[[nodiscard]] const ToolStreams& tool_streams();
void set_tool_streams(const ToolStreams& streams);

// "tessel: {message}" on stderr; always shown.
void print_error(std::string_view message);

// Ends a subcommand that returns its failure: prints the error and sets the
// unusable-input status when `done` failed.
void finish(Tool& tool, const tessel::Result<void>& done);

// An informational line on stderr, unless --quiet.
template <class... Args>
void print_note(const Tool& tool, fmt::format_string<Args...> format, Args&&... args) {
  if (!tool.quiet) fmt::print(tool_streams().err, "{}\n", fmt::format(format, std::forward<Args>(args)...));
}

// The contents of `path`, or of standard input for "-", up to the
// --max-input-bytes limit; errors name it: "cannot read x.json: No such file
// or directory", "x.json: larger than the 8589934592-byte input limit
// (--max-input-bytes)".
[[nodiscard]] tessel::Result<std::string> read_input(const std::filesystem::path& path);

// The limit `read_input` applies, in bytes; set once from the command line.
void set_max_input_bytes(std::uint64_t bytes);

// Reads a document from `path` with `reader` (one of tessel_io's
// `read_*`); errors are prefixed with the path: "graph.json: /schedule/...".
template <class Reader>
[[nodiscard]] auto read_document(const std::filesystem::path& path, Reader reader)
    -> decltype(reader(std::declval<const std::string&>())) {
  TESSEL_TRY(text, read_input(path));
  auto record = reader(text);
  if (!record) return tessel::fail("{}: {}", path.string(), record.error().message);
  return record;
}

// The outputs of one run, none of which a subcommand opens itself. Files
// (-o, --relocated, ...) are written to temporaries beside them and replaced
// only by `commit` (tessel_io::OutputSet); standard output (no file, or "-")
// is gathered and printed by `commit` after the files are in place. A run
// that fails before `commit` changes no file and prints no partial result;
// the temporaries go with the object.
class Outputs {
 public:
  // Run first, before anything is read: refuses an output that is the same
  // file as one of `inputs` or as another output, "-" for two inputs, and "-"
  // (standard output) for two outputs.
  [[nodiscard]] static tessel::Result<void> check(std::initializer_list<std::filesystem::path> inputs,
                                                  std::initializer_list<std::optional<std::filesystem::path>> outputs);

  // A stream for `output`; standard output without one.
  [[nodiscard]] tessel::Result<std::ostream*> open(const std::optional<std::filesystem::path>& output);

  // `open` and write `text`.
  [[nodiscard]] tessel::Result<void> write(const std::optional<std::filesystem::path>& output, std::string_view text);

  // `open` and run `writer` on the stream (a board page or a trace of the
  // whole machine runs to tens of megabytes, and goes to its file without
  // being gathered first). The writer's own failure is returned as it is,
  // unless the stream failed, which gives "cannot write {path}: {reason}".
  [[nodiscard]] tessel::Result<void> stream(const std::optional<std::filesystem::path>& output,
                                            const std::function<tessel::Result<void>(std::ostream&)>& writer);

  // Replaces every file, then prints what went to standard output.
  [[nodiscard]] tessel::Result<void> commit();

 private:
  tessel_io::OutputSet files_;
  std::ostringstream standard_output_;
};

// A progress line on stderr ("tessel: reading graph.json ..."), shown only
// for long work on a terminal and without --quiet; each step replaces the
// previous one and `done` clears it.
class Progress {
 public:
  Progress(const Tool& tool, bool long_work);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void step(std::string_view what);
  void done();

 private:
  bool shown_ = false;
  bool active_ = false;
};

// Bytes of input above which reading counts as long work.
inline constexpr std::uintmax_t LONG_INPUT_BYTES = 32U << 20U;

// True when any of `paths` is larger than LONG_INPUT_BYTES.
[[nodiscard]] bool is_long_input(std::initializer_list<std::filesystem::path> paths);

// Checks of integer options, given with `->transform(...)`. Each takes
// decimal digits or "0x" and hex digits, nothing else (no sign, no spaces,
// no fraction), refuses a value outside its range with the range in the
// message, and hands the value on in plain decimal, so that nothing a user
// types wraps around or is read another way ("010" as octal) when CLI11
// stores it:
//   integer_range:  "expected an integer from 1 to 1472, found 2000"
//   address_range:  "expected an address from 0x0 to 0xe8000, found 0x100000"
//   power_of_two:   "expected a power of two from 1 to 2147483648, found 3"
//   multiple_of:    "expected a multiple of 8 from 0 to 18446744073709551608, found 4"
[[nodiscard]] CLI::Validator integer_range(std::uint64_t min, std::uint64_t max);
[[nodiscard]] CLI::Validator address_range(std::uint64_t min, std::uint64_t max);
[[nodiscard]] CLI::Validator power_of_two(std::uint64_t max);
[[nodiscard]] CLI::Validator multiple_of(std::uint64_t step, std::uint64_t max);

// The value of an integer option's text as the checks above read it.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// The names of an enumerated option's values, in the order its help lists
// them; one table per option is where its help, its check and its enum meet:
//   constexpr NameTable<MapFormat, 2> MAP_FORMATS{{{"text", MapFormat::Text}, {"svg", MapFormat::Svg}}};
template <class Enum, std::size_t N>
using NameTable = std::array<std::pair<std::string_view, Enum>, N>;

// Declares the option `flags` that takes one of the names in `names` and
// stores the value named in `value`, whose current value is the default. The
// help reads "TEXT:{text,svg}=text" and any other name fails with "png not
// in {text,svg}" (CLI11's texts for a set of names). `names` must outlive the
// command line.
template <class Enum, std::size_t N>
CLI::Option* add_named_option(CLI::App& command, std::string flags, Enum& value, const NameTable<Enum, N>& names,
                              std::string description) {
  std::vector<std::string> accepted;
  std::string current;
  for (const auto& [name, named] : names) {
    accepted.emplace_back(name);
    if (named == value) current = name;
  }
  const auto store = [&value, &names](const std::string& text) {
    for (const auto& [name, named] : names) {
      if (name == text) value = named;
    }
  };
  return command.add_option_function<std::string>(std::move(flags), store, std::move(description))
      ->check(CLI::IsMember(std::move(accepted)))
      ->default_str(std::move(current));
}

// What a report subcommand prints: text for people, or the document of its
// kind (docs/FORMATS.md, "Reports") for programs.
enum class OutputFormat { Text, Json };
inline constexpr NameTable<OutputFormat, 2> OUTPUT_FORMATS{{{"text", OutputFormat::Text}, {"json", OutputFormat::Json}}};

// Declares `--format` over OUTPUT_FORMATS, text by default; `kind` names the
// document json writes.
inline CLI::Option* add_format_option(CLI::App& command, OutputFormat& format, std::string_view kind) {
  return add_named_option(command, "--format", format, OUTPUT_FORMATS,
                          fmt::format("text, or json: a {} document", kind));
}

// "{text}\n\nexample:\n  {example}" for a subcommand's help footer.
[[nodiscard]] std::string example(std::string_view text);

}  // namespace tessel_cli
