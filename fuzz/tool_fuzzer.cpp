// The whole `tessel` command path (run_tool: parsing, reading, checking,
// planning, writing) on fuzzed files, one command line per subcommand that
// reads a file. Whatever the files hold: the exit status is 0, 1 or 2; a
// run that does not succeed leaves every output as it was (an existing one
// keeps its bytes, a new one is not made, a case directory it made is gone);
// no run leaves a temporary behind or changes an input.
//
// The first byte picks the command line (its low bits) and whether the
// outputs exist before the run (its top bit); the rest is the input files,
// separated by FILE_SEPARATOR. Seeds are tessel-cli/tests/inputs in this
// form (fuzz/corpus/tool/).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "commands.hpp"
#include "tessel_testing/property.hpp"

namespace {

namespace fs = std::filesystem;
using tessel_testing::require;

constexpr std::size_t INPUT_LIMIT = 1 << 16;  // bytes
constexpr std::string_view FILE_SEPARATOR = "\x1E\x1E\x1E\x1E";
constexpr std::uint8_t OUTPUTS_EXIST = 0x80;  // in the first byte

// A command line: IN0 and IN1 are the input files, OUT0 and OUT1 the
// outputs, ARG0 the first input's first line as an argument, CASE a
// directory `generate` makes.
constexpr std::string_view COMMAND_LINES[] = {
    "validate IN0",
    "validate --all --limit 5 IN0",
    "place IN0 -o OUT0 --relocated OUT1",
    "place IN0 --code-bytes 4096 --data-bytes 4096 -o OUT0",
    "decode IN0 IN1 -o OUT0",
    "memory-map IN0 --format html -o OUT0",
    "memory-map IN0 --format svg --tile 1 -o OUT0",
    "memory-map IN0 --format json -o OUT0",
    "stats IN0 -o OUT0",
    "trace IN0 -o OUT0",
    "trace IN0 --graph IN1 -o OUT0",
    "summary IN0 -o OUT0",
    "profile IN0 IN1 -o OUT0",
    "profile IN0 IN1 --paired --output-offset 8 -o OUT0",
    "f143 encode --block 8 IN0 OUT0",
    "f143 decode IN0 OUT0",
    "f143 decode --raw --block 8 IN0 OUT0",
    "generate --tiles ARG0 --allocations 16 -o CASE/new",
    "--max-input-bytes ARG0 stats IN0 -o OUT0",
};
constexpr std::size_t COMMAND_COUNT = std::size(COMMAND_LINES);

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const std::size_t next = text.find(separator, at);
    parts.emplace_back(text.substr(at, next - at));
    if (next == std::string_view::npos) return parts;
    at = next + separator.size();
  }
}

std::string contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A directory of this process's own, emptied before each run and removed
// at exit; in memory where the system has a tmpfs, since every successful
// run syncs its outputs.
const fs::path& scratch() {
  static const fs::path directory = [] {
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path path = base / ("tessel-tool-fuzz-" + std::to_string(getpid()));
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return path;
  }();
  return directory;
}

// Every file under `directory` with its bytes; directories as themselves.
std::map<fs::path, std::string> snapshot(const fs::path& directory) {
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    files[entry.path()] = entry.is_regular_file() ? contents(entry.path()) : std::string("(directory)");
  }
  return files;
}

std::FILE* null_stream() {
  static std::FILE* const stream = std::fopen("/dev/null", "w");
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > INPUT_LIMIT) return -1;
  const std::string_view command_line = COMMAND_LINES[(data[0] & ~OUTPUTS_EXIST) % COMMAND_COUNT];
  const bool outputs_exist = (data[0] & OUTPUTS_EXIST) != 0;
  std::vector<std::string> files = split(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), FILE_SEPARATOR);
  files.resize(2);

  const fs::path& directory = scratch();
  fs::remove_all(directory);
  fs::create_directories(directory / "case");
  const fs::path inputs[] = {directory / "in0", directory / "in1"};
  const fs::path outputs[] = {directory / "out0", directory / "out1"};
  for (std::size_t i = 0; i < 2; ++i) put(inputs[i], files[i]);
  if (outputs_exist) {
    for (const auto& output : outputs) put(output, "kept\n");
  }
  std::string first_line = files[0].substr(0, std::min(files[0].find_first_of(std::string_view("\n\0", 2)), std::size_t{24}));

  std::vector<std::string> arguments{"tessel"};
  for (const std::string& word : split(command_line, " ")) {
    if (word == "IN0" || word == "IN1") {
      arguments.push_back(inputs[word[2] - '0'].string());
    } else if (word == "OUT0" || word == "OUT1") {
      arguments.push_back(outputs[word[3] - '0'].string());
    } else if (word == "ARG0") {
      arguments.push_back(first_line);
    } else if (word == "CASE/new") {
      arguments.push_back((directory / "case" / "new").string());
    } else {
      arguments.push_back(word);
    }
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());

  const auto before = snapshot(directory);
  const int status = tessel_cli::run_tool(argv, {.out = null_stream(), .err = null_stream()});
  require(status == 0 || status == 1 || status == 2, "the exit status is 0, 1 or 2");

  const auto after = snapshot(directory);
  for (const auto& [path, bytes] : after) {
    if (before.contains(path)) continue;
    // A successful run adds its outputs (the case directory's included) and nothing else.
    const bool output = path == outputs[0] || path == outputs[1] || path.parent_path() == directory / "case" ||
                        path.parent_path() == directory / "case" / "new";
    require(status == 0 && output && !path.filename().string().ends_with(".tmp"),
            "only a successful run makes files, and only its outputs");
  }
  for (const auto& [path, bytes] : before) {
    const auto now = after.find(path);
    require(now != after.end(), "no file is removed");
    const bool output = path == outputs[0] || path == outputs[1];
    require(now->second == bytes || (status == 0 && output), "inputs, and the outputs of a failed run, keep their bytes");
  }
  return 0;
}
