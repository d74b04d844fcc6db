// tessel f143 encode|decode: raw float32 files to f143 blocks and back.
//
// An encoded file is the blocks in order, each one scale byte (a signed
// power of two) followed by the block's f143 bytes; every block holds
// --block values except the last, which holds the rest. The float files are
// 32-bit IEEE values, little-endian, with nothing around them.

#include <bit>
#include <cstring>
#include <vector>

#include "tessel_io/io.hpp"
#include "tessel_runtime/blocked_data/f143.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

static_assert(std::endian::native == std::endian::little, "float files are read as native little-endian values");

namespace f143 = tessel_runtime::blocked_data;

struct F143Options {
  std::uint32_t block = 64;
  std::filesystem::path input;
  std::filesystem::path output;
};

tessel::Result<void> encode(const F143Options& options) {
  TESSEL_TRY_VOID(Outputs::check({options.input}, {options.output}));
  Outputs outputs;
  TESSEL_TRY(input, read_input(options.input));
  if (input.size() % sizeof(float) != 0) {
    return tessel::fail("{}: {} bytes is not a whole number of 4-byte floats", options.input.string(), input.size());
  }
  std::vector<float> values(input.size() / sizeof(float));
  std::memcpy(values.data(), input.data(), input.size());
  std::string encoded;
  encoded.reserve(values.size() + values.size() / options.block + 1);
  std::vector<std::uint8_t> bytes(options.block);
  for (std::size_t start = 0; start < values.size(); start += options.block) {
    const std::span block = std::span<const float>(values).subspan(start, std::min<std::size_t>(options.block, values.size() - start));
    const std::int8_t scale = f143::f143_scale(block);
    const std::span out = std::span(bytes).first(block.size());
    TESSEL_TRY_VOID(f143::f143_encode(block, scale, out));
    encoded += static_cast<char>(scale);
    encoded.append(reinterpret_cast<const char*>(out.data()), out.size());
  }
  TESSEL_TRY_VOID(outputs.write(options.output, encoded));
  return outputs.commit();
}

tessel::Result<void> decode(const F143Options& options) {
  TESSEL_TRY_VOID(Outputs::check({options.input}, {options.output}));
  Outputs outputs;
  TESSEL_TRY(input, read_input(options.input));
  const std::size_t stride = std::size_t{options.block} + 1;  // scale byte and values
  if (input.size() % stride == 1) {
    return tessel::fail("{}: the last block has a scale byte and no values", options.input.string());
  }
  std::vector<float> values;
  values.reserve(input.size());
  std::vector<float> block_values(options.block);
  for (std::size_t start = 0; start < input.size(); start += stride) {
    const std::size_t count = std::min(stride, input.size() - start) - 1;
    const auto scale = static_cast<std::int8_t>(static_cast<std::uint8_t>(input[start]));
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(input.data()) + start + 1, count);
    const std::span out = std::span(block_values).first(count);
    TESSEL_TRY_VOID(f143::f143_decode(bytes, scale, out));
    values.insert(values.end(), out.begin(), out.end());
  }
  TESSEL_TRY_VOID(outputs.write(
      options.output, std::string_view(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float))));
  return outputs.commit();
}

void add_direction(CLI::App& parent, Tool& tool, const char* name, const char* description, const char* sample,
                   tessel::Result<void> (*run)(const F143Options&)) {
  auto options = std::make_shared<F143Options>();
  CLI::App* command = parent.add_subcommand(name, description);
  command->footer(example(sample));
  command->add_option("--block", options->block, "values per block, each block sharing one scale byte")
      ->check(integer_range(1, 1U << 24U));
  command->add_option("IN", options->input, "file to read (- for standard input)")->required();
  command->add_option("OUT", options->output, "file to write (- for standard output)")->required();
  command->callback([&tool, options, run] { finish(tool, run(*options)); });
}

}  // namespace

void add_f143_command(CLI::App& command, Tool& tool) {
  command.footer(example("tessel f143 encode --block 64 weights.f32 weights.f143") +
                 "\nan encoded file holds, per block, one scale byte and then --block f143 bytes\n"
                 "(fewer in the last block); float files are raw little-endian float32\n");
  command.require_subcommand(1);
  add_direction(command, tool, "encode", "float32 values to f143 bytes with one scale byte per block",
                "tessel f143 encode --block 64 weights.f32 weights.f143", encode);
  add_direction(command, tool, "decode", "f143 blocks back to float32 values",
                "tessel f143 decode --block 64 weights.f143 weights.f32", decode);
}

}  // namespace tessel_cli
