// tessel f143 encode|decode: raw float32 files to f143 blocks and back.
//
// An encoded file is a header and then the blocks in order, each one scale
// byte (a signed power of two) followed by the block's f143 bytes; every
// block holds the header's block size of values except the last, which holds
// the rest. The header is 24 bytes, its integers little-endian:
//   0   8 bytes  magic "TSLF143" and a NUL
//   8   u32      format version, 1
//   12  u32      block size, values per block, 1 to 2^24
//   16  u64      element count, values in the file
// With --raw the file is the blocks alone (as files were before the header)
// and --block gives their size. The float files are 32-bit IEEE values,
// little-endian, with nothing around them.

#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#include "tessel/integer.hpp"
#include "tessel_io/io.hpp"
#include "tessel_runtime/blocked_data/f143.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

static_assert(std::endian::native == std::endian::little, "float files are read as native little-endian values");

namespace f143 = tessel_runtime::blocked_data;

constexpr std::string_view F143_MAGIC{"TSLF143\0", 8};
constexpr std::uint32_t F143_FILE_VERSION = 1;
constexpr std::size_t F143_HEADER_BYTES = 24;
constexpr std::uint32_t F143_MAX_BLOCK = 1U << 24U;  // values per block
constexpr std::uint32_t F143_DEFAULT_BLOCK = 64;

struct F143Options {
  std::optional<std::uint32_t> block;  // values per block; from the header when decoding a file with one
  bool raw = false;                    // no header: the blocks alone
  std::filesystem::path input;
  std::filesystem::path output;
};

template <class T>
void append_le(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFU);
}

template <class T>
T read_le(std::string_view bytes, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    value |= static_cast<T>(static_cast<T>(static_cast<unsigned char>(bytes[at + i])) << (8 * i));
  }
  return value;
}

tessel::Result<void> encode(const F143Options& options) {
  TESSEL_TRY_VOID(Outputs::check({options.input}, {options.output}));
  Outputs outputs;
  TESSEL_TRY(input, read_input(options.input));
  if (input.size() % sizeof(float) != 0) {
    return tessel::fail("{}: {} bytes is not a whole number of 4-byte floats", options.input.string(), input.size());
  }
  const std::uint32_t block_size = options.block.value_or(F143_DEFAULT_BLOCK);
  std::vector<float> values(input.size() / sizeof(float));
  // An empty input is an empty tensor: nothing to copy (and no null pointer
  // handed to memcpy).
  if (!values.empty()) std::memcpy(values.data(), input.data(), input.size());
  std::string encoded;
  encoded.reserve(F143_HEADER_BYTES + values.size() + f143::f143_block_count(values.size(), block_size));
  if (!options.raw) {
    encoded += F143_MAGIC;
    append_le(encoded, F143_FILE_VERSION);
    append_le(encoded, block_size);
    append_le(encoded, std::uint64_t{values.size()});
  }
  std::vector<std::uint8_t> bytes(block_size);
  for (std::size_t start = 0; start < values.size(); start += block_size) {
    const std::span block = std::span<const float>(values).subspan(start, std::min<std::size_t>(block_size, values.size() - start));
    const std::int8_t scale = f143::f143_scale(block);
    const std::span out = std::span(bytes).first(block.size());
    TESSEL_TRY_VOID(f143::f143_encode(block, scale, out));
    encoded += static_cast<char>(scale);
    encoded.append(reinterpret_cast<const char*>(out.data()), out.size());
  }
  TESSEL_TRY_VOID(outputs.write(options.output, encoded));
  return outputs.commit();
}

// The block size and element count a header gives, checked against the
// bytes that follow it.
struct F143Header {
  std::uint32_t block_size = 0;
  std::uint64_t count = 0;
};

tessel::Result<F143Header> read_header(const F143Options& options, std::string_view input) {
  const std::string name = options.input.string();
  if (input.empty()) return tessel::fail("{}: empty, without even the f143 header", name);
  // A file cut inside its magic still counts as one with a header.
  const std::size_t magic_seen = std::min(input.size(), F143_MAGIC.size());
  if (input.substr(0, magic_seen) != F143_MAGIC.substr(0, magic_seen)) {
    return tessel::fail("{}: not an f143 file (no header); read a headerless file with --raw --block N", name);
  }
  if (input.size() < F143_HEADER_BYTES) {
    return tessel::fail("{}: ends early: {} bytes, the f143 header alone takes {}", name, input.size(), F143_HEADER_BYTES);
  }
  const auto version = read_le<std::uint32_t>(input, 8);
  if (version != F143_FILE_VERSION) {
    return tessel::fail("{}: f143 file version {}, this tool reads version {}", name, version, F143_FILE_VERSION);
  }
  const F143Header header{read_le<std::uint32_t>(input, 12), read_le<std::uint64_t>(input, 16)};
  if (header.block_size == 0 || header.block_size > F143_MAX_BLOCK) {
    return tessel::fail("{}: header block size {}, expected 1 to {}", name, header.block_size, F143_MAX_BLOCK);
  }
  if (options.block && *options.block != header.block_size) {
    return tessel::fail("{}: the header gives blocks of {} values, --block {}", name, header.block_size, *options.block);
  }
  // A block's scale byte and its values; the count is checked against the
  // bytes present before anything is sized by it.
  const std::size_t body = input.size() - F143_HEADER_BYTES;
  const auto scales = header.count / header.block_size + (header.count % header.block_size != 0 ? 1 : 0);
  const auto expected = tessel::checked_add<std::uint64_t>(header.count, scales);
  if (!expected || *expected > body) {
    return tessel::fail("{}: ends early: the header gives {} values in blocks of {}, which take {} bytes after it, found {}",
                        name, header.count, header.block_size,
                        expected ? fmt::format_int(*expected).str() : std::string("more than 2^64"), body);
  }
  if (*expected < body) {
    return tessel::fail("{}: bytes after the last block the header gives: {}", name, body - *expected);
  }
  return header;
}

tessel::Result<void> decode(const F143Options& options) {
  TESSEL_TRY_VOID(Outputs::check({options.input}, {options.output}));
  Outputs outputs;
  TESSEL_TRY(input, read_input(options.input));
  std::string_view blocks = input;
  std::uint32_t block_size = options.block.value_or(F143_DEFAULT_BLOCK);
  if (!options.raw) {
    TESSEL_TRY(header, read_header(options, input));
    block_size = header.block_size;
    blocks.remove_prefix(F143_HEADER_BYTES);
  }
  const std::size_t stride = std::size_t{block_size} + 1;  // scale byte and values
  if (blocks.size() % stride == 1) {
    return tessel::fail("{}: the last block has a scale byte and no values", options.input.string());
  }
  std::vector<float> values;
  values.reserve(blocks.size());
  std::vector<float> block_values(block_size);
  for (std::size_t start = 0; start < blocks.size(); start += stride) {
    const std::size_t count = std::min(stride, blocks.size() - start) - 1;
    const auto scale = static_cast<std::int8_t>(static_cast<std::uint8_t>(blocks[start]));
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(blocks.data()) + start + 1, count);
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
  command->add_option("--block", options->block,
                      run == encode ? "values per block, each block sharing one scale byte (default 64)"
                                    : "values per block of a --raw file (default 64); with a header, its size")
      ->transform(integer_range(1, F143_MAX_BLOCK));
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
