#pragma once
// Whole files in and out, for the documents and the raw binary files the
// tool exchanges (host results, f143 data).
//
// `read_file` leaves room after the bytes for the JSON parser's padding, so
// a document read with it is parsed without a copy. Errors name the path and
// the system's reason: "cannot read graph.json: No such file or directory",
// "cannot write out/graph.json: Permission denied".
//
// Reading is bounded: a regular file larger than the limit is refused before
// any byte is read, anything else (a pipe, a device, standard input) is read
// in chunks and refused as soon as it passes the limit, so an endless input
// costs at most the limit in memory: "graph.json: larger than the
// 8589934592-byte input limit (--max-input-bytes)". The parenthesis names the
// setting that changes the limit, as the caller calls it.
//
// Outputs that must be replaced whole or not at all are written with
// `OutputSet` (outputs.hpp); `write_file` writes in place.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tessel/error.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_io {

// Bytes an input may hold by default: every document of a 10^7-allocation
// whole-machine case fits (its graph is about 2.5 GB, its profile layout
// about 4.5 GB).
inline constexpr std::uint64_t DEFAULT_MAX_INPUT_BYTES = std::uint64_t{8} << 30U;

struct InputLimit {
  std::uint64_t max_bytes = DEFAULT_MAX_INPUT_BYTES;  // bytes; one more is refused
  std::string_view setting = "--max-input-bytes";     // what changes the limit, named in the message
};

[[nodiscard]] tessel::Result<std::string> read_file(const std::filesystem::path& path, InputLimit limit = {});

// Standard input to its end, in chunks, up to `limit`; errors call it `name`.
[[nodiscard]] tessel::Result<std::string> read_standard_input(std::string_view name, InputLimit limit = {});

// Replaces the file's contents with `bytes`.
[[nodiscard]] tessel::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tessel_io
TESSEL_PUBLIC_END
