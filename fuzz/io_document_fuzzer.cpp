// Reading one kind of document (TESSEL_IO_READ and TESSEL_IO_WRITE name its
// functions; CMake builds one target per kind) from arbitrary bytes: no
// crash, no hang, no allocation far beyond the input (libFuzzer's malloc
// limit catches that); text that is not JSON is refused with the place of
// its fault; what reads writes back to text that reads to an equal
// record and writes to the same text again.
#include <cstdint>
#include <string>
#include <string_view>

#include "tessel_io/documents.hpp"
#include "tessel_testing/property.hpp"

namespace {

constexpr std::size_t INPUT_LIMIT = 1 << 20;  // bytes

using tessel_testing::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > INPUT_LIMIT) return -1;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto record = tessel_io::TESSEL_IO_READ(text);
  if (!record) {
    const std::string_view message = record.error().message;
    require(!message.empty(), "an error has a message");
    // Refused text is placed (line, column, byte) or is one of the few
    // faults without a place: the scanner that places faults finds every
    // one the parser finds.
    if (message.starts_with("not valid JSON: ")) {
      const std::string_view why = message.substr(16);
      require(why == "empty document" || why == "the document ends early" || why.find(" (byte ") != std::string_view::npos,
              "a refused text has a place");
    }
    return 0;
  }
  const std::string written = tessel_io::TESSEL_IO_WRITE(*record);
  const auto again = tessel_io::TESSEL_IO_READ(written);
  require(again.has_value() && *again == *record, "what was written reads back to an equal record");
  require(tessel_io::TESSEL_IO_WRITE(*again) == written, "writing is deterministic");
  return 0;
}
