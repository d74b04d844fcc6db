/*
 * Forwards the writer's string quoting to the shared tessel function unchanged.
 */
#include "json_writer.hpp"

#include "tessel/json_string.hpp"

namespace tessel_io::detail {

void append_json_string(std::string& out, std::string_view text) { tessel::append_json_string(out, text); }

}  // namespace tessel_io::detail
