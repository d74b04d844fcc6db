#pragma once
// f143 files: float32 values stored as f143 blocks behind a small header.
//
// A file is a header and then the blocks in order, each one scale byte (a
// signed power of two, `f143_scale` of the block) followed by the block's
// f143 bytes; every block holds the header's block size of values except the
// last, which holds the rest. The header is 24 bytes, its integers
// little-endian:
//   0   8 bytes  magic "TSLF143" and a NUL
//   8   u32      format version, 1
//   12  u32      block size, values per block, 1 to 2^24
//   16  u64      element count, values in the file
// A headerless file (as written before the header existed) is the blocks
// alone; its block size is known only to its writer.
//
// Reading checks the header before anything is sized by it: the element
// count against the bytes present, so a short or padded file is refused
// with the numbers, and no table is sized by a count the bytes cannot hold.
// An empty tensor is a header alone. Errors are `F143FileError`s: the kind
// of fault, the number the message gives, and the message, lower case and
// without the file's name (callers prefix it).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tessel/expected.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_io {

inline constexpr std::string_view F143_FILE_MAGIC{"TSLF143\0", 8};
inline constexpr std::uint32_t F143_FILE_VERSION = 1;
inline constexpr std::size_t F143_FILE_HEADER_BYTES = 24;
inline constexpr std::uint32_t F143_FILE_MAX_BLOCK = 1U << 24U;  // values per block

struct F143FileHeader {
  std::uint32_t block_size = 0;  // values per block, 1 to F143_FILE_MAX_BLOCK
  std::uint64_t count = 0;       // values in the file

  bool operator==(const F143FileHeader&) const = default;
};

// The values of a file with the header that described them.
struct F143File {
  F143FileHeader header;
  std::vector<float> values;  // header.count values
};

// What is wrong with an f143 file or a request to write one. `found` is the
// number each names; the message is the one given.
enum class F143FileFault : std::uint8_t {
  Empty,                // "empty, without even the f143 header"; found 0
  NoHeader,             // "not an f143 file (no header)"; found 0
  ShortHeader,          // "ends early: 10 bytes, the f143 header alone takes 24"; found: bytes
  Version,              // "f143 file version 2, expected version 1"; found: the version
  BlockSize,            // "header block size 0, expected 1 to 16777216" (or "block size ..." when
                        // writing or reading blocks alone); found: the block size
  ShortBody,            // "ends early: the header gives 40 values in blocks of 8, which take 45 bytes
                        // after it, found 26"; found: bytes after the header
  TrailingBytes,        // "bytes after the last block the header gives: 1"; found: those bytes
  ScaleWithoutValues,   // "the last block has a scale byte and no values" (blocks alone); found 0
};

struct F143FileError {
  F143FileFault fault = F143FileFault::Empty;
  std::uint64_t found = 0;  // see F143FileFault
  std::string message;      // display text

  bool operator==(const F143FileError&) const = default;
};

template <class T>
using F143Expected = tessel::Expected<T, F143FileError>;

// The header and blocks of `values` in blocks of `block_size`; fails only on
// a block size outside 1 to F143_FILE_MAX_BLOCK.
[[nodiscard]] F143Expected<std::string> write_f143_file(std::span<const float> values, std::uint32_t block_size);

// The blocks alone, for a headerless file.
[[nodiscard]] F143Expected<std::string> write_f143_blocks(std::span<const float> values, std::uint32_t block_size);

// The header at the start of `file`, checked on its own (magic, version,
// block size); a file cut inside its magic still counts as one with a header.
[[nodiscard]] F143Expected<F143FileHeader> read_f143_header(std::string_view file);

// The header and values of `file`, whose blocks must hold exactly the
// header's count of values.
[[nodiscard]] F143Expected<F143File> read_f143_file(std::string_view file);

// The values of headerless blocks of `block_size`; only the last block may
// be shorter, and it holds at least one value.
[[nodiscard]] F143Expected<std::vector<float>> read_f143_blocks(std::string_view blocks, std::uint32_t block_size);

}  // namespace tessel_io

template <>
struct TESSEL_EXPORT fmt::formatter<tessel_io::F143FileError> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tessel_io::F143FileError& error, Context& context) const {
    return fmt::formatter<std::string_view>::format(error.message, context);
  }
};
TESSEL_PUBLIC_END
