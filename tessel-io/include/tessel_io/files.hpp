#pragma once
// Whole files in and out, for the documents and the raw binary files the
// tool exchanges (host results, f143 data).
//
// `read_file` leaves room after the bytes for the JSON parser's padding, so
// a document read with it is parsed without a copy. Errors name the path and
// the system's reason: "cannot read graph.json: No such file or directory",
// "cannot write out/graph.json: Permission denied".

#include <filesystem>
#include <string>
#include <string_view>

#include "tessel/error.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_io {

[[nodiscard]] tessel::Result<std::string> read_file(const std::filesystem::path& path);

// Replaces the file's contents with `bytes`.
[[nodiscard]] tessel::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tessel_io
TESSEL_PUBLIC_END
