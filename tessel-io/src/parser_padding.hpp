#pragma once

#include <cstddef>

namespace tessel_io::detail {

// Bytes after a document's text that the JSON parser reads ahead. Reading a
// file and writing a document reserve them, so parsing the text copies
// nothing.
inline constexpr std::size_t PARSER_PADDING = 64;

}  // namespace tessel_io::detail
