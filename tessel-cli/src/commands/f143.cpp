// tessel f143 encode|decode: raw float32 files to f143 files and back.
//
// The f143 files and their header are tessel_io's (f143_files.hpp); with
// --raw a file is the blocks alone (as files were before the header) and
// --block gives their size. The float files are 32-bit IEEE values,
// little-endian, with nothing around them.

#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#include "tessel_io/io.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

static_assert(std::endian::native == std::endian::little, "float files are read as native little-endian values");

using tessel_io::F143_FILE_MAX_BLOCK;
constexpr std::uint32_t F143_DEFAULT_BLOCK = 64;

struct F143Options {
  std::optional<std::uint32_t> block;  // values per block; from the header when decoding a file with one
  bool raw = false;                    // no header: the blocks alone
  std::filesystem::path input;
  std::filesystem::path output;
};

// The library's error, prefixed with the input's name, in the tool's words
// where they name its options.
tessel::Error file_error(const F143Options& options, const tessel_io::F143FileError& error) {
  const std::string name = options.input.string();
  switch (error.fault) {
    case tessel_io::F143FileFault::NoHeader:
      return {fmt::format("{}: {}; read a headerless file with --raw --block N", name, error.message)};
    case tessel_io::F143FileFault::Version:
      return {fmt::format("{}: f143 file version {}, this tool reads version {}", name, error.found,
                          tessel_io::F143_FILE_VERSION)};
    default:
      return {fmt::format("{}: {}", name, error.message)};
  }
}

tessel::Result<void> encode(const F143Options& options) {
  TESSEL_TRY_VOID(Outputs::check({options.input}, {options.output}));
  Outputs outputs;
  TESSEL_TRY(input, read_input(options.input));
  if (input.size() % sizeof(float) != 0) {
    return tessel::fail("{}: {} bytes is not a whole number of 4-byte floats", options.input.string(), input.size());
  }
  std::vector<float> values(input.size() / sizeof(float));
  // An empty input is an empty tensor: nothing to copy (and no null pointer
  // handed to memcpy).
  if (!values.empty()) std::memcpy(values.data(), input.data(), input.size());
  const std::uint32_t block_size = options.block.value_or(F143_DEFAULT_BLOCK);
  auto encoded = options.raw ? tessel_io::write_f143_blocks(values, block_size)
                             : tessel_io::write_f143_file(values, block_size);
  if (!encoded) return tessel::unexpected(file_error(options, encoded.error()));
  TESSEL_TRY_VOID(outputs.write(options.output, *encoded));
  return outputs.commit();
}

tessel::Result<void> decode(const F143Options& options) {
  TESSEL_TRY_VOID(Outputs::check({options.input}, {options.output}));
  Outputs outputs;
  TESSEL_TRY(input, read_input(options.input));
  tessel_io::F143Expected<std::vector<float>> values = std::vector<float>{};
  if (options.raw) {
    values = tessel_io::read_f143_blocks(input, options.block.value_or(F143_DEFAULT_BLOCK));
  } else {
    // The header's block size is checked against --block before the blocks.
    const auto header = tessel_io::read_f143_header(input);
    if (header && options.block && *options.block != header->block_size) {
      return tessel::fail("{}: the header gives blocks of {} values, --block {}", options.input.string(),
                          header->block_size, *options.block);
    }
    values = tessel_io::read_f143_file(input).transform([](tessel_io::F143File file) { return std::move(file.values); });
  }
  if (!values) return tessel::unexpected(file_error(options, values.error()));
  TESSEL_TRY_VOID(outputs.write(
      options.output, std::string_view(reinterpret_cast<const char*>(values->data()), values->size() * sizeof(float))));
  return outputs.commit();
}

void add_direction(CLI::App& parent, Tool& tool, const char* name, const char* description, const char* sample,
                   tessel::Result<void> (*run)(const F143Options&)) {
  auto options = std::make_shared<F143Options>();
  CLI::App* command = parent.add_subcommand(name, description);
  command->footer(example(sample));
  command->add_option("--block", options->block,
                      run == encode ? "values per block, each block sharing one scale byte (default 64)"
                                    : "values per block of a --raw file (default 64); with a header, its size")
      ->transform(integer_range(1, F143_FILE_MAX_BLOCK));
  command->add_flag("--raw", options->raw,
                    run == encode ? "write the blocks alone, without the header"
                                  : "read a file without the header (the blocks alone), in blocks of --block");
  command->add_option("IN", options->input, "file to read (- for standard input)")->required();
  command->add_option("OUT", options->output, "file to write (- for standard output)")->required();
  command->callback([&tool, options, run] { finish(tool, run(*options)); });
}

}  // namespace

void add_f143_command(CLI::App& command, Tool& tool) {
  command.footer(example("tessel f143 encode --block 64 weights.f32 weights.f143") +
                 "\nan encoded file holds a 24-byte header (magic, format version, block size,\n"
                 "element count) and then, per block, one scale byte and --block f143 bytes\n"
                 "(fewer in the last block); --raw reads or writes the blocks without the header;\n"
                 "float files are raw little-endian float32\n");
  command.require_subcommand(1);
  add_direction(command, tool, "encode", "float32 values to f143 bytes with one scale byte per block",
                "tessel f143 encode --block 64 weights.f32 weights.f143", encode);
  add_direction(command, tool, "decode", "f143 blocks back to float32 values",
                "tessel f143 decode weights.f143 weights.f32", decode);
}

}  // namespace tessel_cli
