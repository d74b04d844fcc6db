// Strict reading: every malformed document fails with one exact message
// naming the JSON Pointer of the offending value.

#include <catch2/catch.hpp>
#include <fmt/format.h>

#include <string>

#include "tessel_io/documents.hpp"
#include "tessel_testing/matchers.hpp"

namespace {

using namespace tessel_io;
using tessel_testing::fails_with;
using tessel_testing::is_ok;

// A valid graph; each case below replaces one piece of it.
const std::string GRAPH = R"({
  "kind": "executable_graph",
  "version": 1,
  "schedule": {
    "tile_count": 2,
    "layouts": [{"tensor": 3, "tiles": [0, 1], "sharding": "rows", "alignment": 4}],
    "phases": [
      {"type": "exchange", "transfers": [{"source_tile": 0, "destination_tile": 1, "tensor": 3, "bytes": 64, "staging_address": null}]},
      {"type": "compute", "op": 4, "commands": [{"tile": 1, "output": 5, "inputs": [3], "arguments": [], "specialization": {"operation": "add_f16", "shape": [64], "worker_count": 1, "role": "", "alignment": 4}, "metadata": {"label": "add"}}]}
    ],
    "allocations": [
      {"tensor": 3, "tile": 1, "address": 393216, "size": 64, "live_from": 0, "live_until": 2, "kind": {"type": "exchange_staging", "phase": 0}},
      {"tensor": 5, "tile": 1, "address": 397312, "size": 64, "live_from": 1, "live_until": 18446744073709551615, "kind": {"type": "home"}}
    ],
    "peak_sram": [{"tile": 1, "bytes": 128}]
  },
  "initial_buffers": [{"tile": 0, "address": 401408, "words": [1, 2]}],
  "outputs": [],
  "host_weights": [],
  "host_inputs": [],
  "host_outputs": [{"name": "out", "dtype": "f16", "shape": [32], "slices": [{"tile": 2, "tile_address": 397312, "file_offset": 0, "size": 64}]}]
})";

// Returns GRAPH with only the first match of `from` replaced by `to`, so each anchor must first
// match the intended spot. For example, "\"live_from\": 1" first matches allocation 1, because
// allocation 0 has live_from 0.
std::string with(std::string_view from, std::string_view to) {
  std::string text = GRAPH;
  const auto at = text.find(from);
  // Stops the case at a missing anchor rather than replacing at npos, so a mistyped `from` shows
  // up as itself and not as a puzzling parse error.
  REQUIRE(at != std::string::npos);
  text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// The untouched fixture must read, so each failure below comes only from its own replacement.
TEST_CASE("the fixture graph reads", "[io]") {
  const auto graph = read_executable_graph(GRAPH);
  REQUIRE(graph.has_value());
  CHECK(graph->schedule.allocations.size() == 2);
  // In version 1 the largest 64-bit value, 18446744073709551615, written for the second allocation
  // reads back as LIVE_TO_END.
  CHECK(graph->schedule.allocations[1].live_until == tessel_compiler::LIVE_TO_END);
}

// Each message starts with the JSON Pointer of the faulty value and then says what was wanted and
// what was found. Found numbers are echoed as written, past the parser's range too (1e400,
// 18446744073709551616). A number with a fraction or exponent is refused even when it is whole
// ("1.0"), and 2e3 is echoed as "2000.0". Echoed text and long pointer segments keep their first
// 32 characters followed by "...".
TEST_CASE("malformed graphs fail with the pointer and what was expected", "[io]") {
  // One run per row of (from, to, message). An empty message means the changed graph must still
  // read. The "big": 1e999 row shows an unknown field is reported as such before its value is
  // judged. The "a/b~c" row shows pointer escaping: '/' becomes "~1" and '~' becomes "~0". The
  // metadata rows show metadata takes any key but only string values, and repeats there are a
  // "duplicate key", not a "duplicate field".
  const auto [from, to, message] = GENERATE(table<std::string, std::string, std::string>({
      // integers out of their field's width
      {R"("tensor": 5, "tile": 1)", R"("tensor": 5, "tile": 70000)",
       "/schedule/allocations/1/tile: expected an integer from 0 to 65535, found 70000"},
      {"\"address\": 397312", "\"address\": 4294967296",
       "/schedule/allocations/1/address: expected an integer from 0 to 4294967295, found 4294967296"},
      {"\"size\": 64, \"live_from\": 1", "\"size\": -64, \"live_from\": 1",
       "/schedule/allocations/1/size: expected an integer from 0 to 4294967295, found -64"},
      {"\"live_from\": 1", "\"live_from\": 1.5",
       "/schedule/allocations/1/live_from: expected an integer from 0 to 18446744073709551615, found 1.5"},
      {"\"live_from\": 1", "\"live_from\": 1.0",
       "/schedule/allocations/1/live_from: expected an integer from 0 to 18446744073709551615, found 1.0"},
      {"\"worker_count\": 1", "\"worker_count\": 256",
       "/schedule/phases/1/commands/0/specialization/worker_count: expected an integer from 0 to 255, found 256"},
      {"\"words\": [1, 2]", "\"words\": [1, 2e3]",
       "/initial_buffers/0/words/1: expected an integer from 0 to 4294967295, found 2000.0"},
      // numbers beyond what the parser holds are blamed on their field too
      {R"("tensor": 5, "tile": 1)", R"("tensor": 5, "tile": 18446744073709551616)",
       "/schedule/allocations/1/tile: expected an integer from 0 to 65535, found 18446744073709551616"},
      {"\"address\": 397312", "\"address\": 1e400",
       "/schedule/allocations/1/address: expected an integer from 0 to 4294967295, found 1e400"},
      {"\"size\": 64, \"live_from\": 1", "\"size\": -9223372036854775809, \"live_from\": 1",
       "/schedule/allocations/1/size: expected an integer from 0 to 4294967295, found -9223372036854775809"},
      {"\"words\": [1, 2]", "\"words\": [1, 2, 1" + std::string(100, '0') + "]",
       "/initial_buffers/0/words/2: expected an integer from 0 to 4294967295, found 10000000000000000000000000000000..."},
      {"\"label\": \"add\"", "\"label\": -1e999", "/schedule/phases/1/commands/0/metadata/label: expected a string, found -1e999"},
      {"\"tile_count\": 2,", "\"tile_count\": 2, \"big\": 1e999,",
       "/schedule/big: unknown field, expected one of \"tile_count\", \"layouts\", \"phases\", \"allocations\", "
       "\"peak_sram\""},
      // wrong types
      {"\"tile_count\": 2", "\"tile_count\": \"2\"",
       "/schedule/tile_count: expected an integer from 0 to 65535, found \"2\""},
      {"\"inputs\": [3]", "\"inputs\": 3", "/schedule/phases/1/commands/0/inputs: expected an array, found 3"},
      {"\"outputs\": []", "\"outputs\": {}", "/outputs: expected an array, found an object"},
      {"\"staging_address\": null", "\"staging_address\": true",
       "/schedule/phases/0/transfers/0/staging_address: expected an integer from 0 to 4294967295, found true"},
      {"\"label\": \"add\"", "\"label\": 7", "/schedule/phases/1/commands/0/metadata/label: expected a string, found 7"},
      {"\"role\": \"\"", "\"role\": \"0123456789012345678901234567890123456789\"", ""},  // a valid long text
      {"\"role\": \"\"", "\"role\": [\"0123456789012345678901234567890123456789\"]",
       "/schedule/phases/1/commands/0/specialization/role: expected a string, found an array"},
      {"\"sharding\": \"rows\"", "\"sharding\": \"0123456789012345678901234567890123456789\"",
       "/schedule/layouts/0/sharding: expected one of \"replicated\", \"rows\", \"columns\", \"heads\", found "
       "\"01234567890123456789012345678901...\""},
      // tagged records
      {R"({"type": "exchange", "transfers")", R"({"type": "idle", "transfers")",
       "/schedule/phases/0/type: expected one of \"exchange\", \"compute\", found \"idle\""},
      {R"({"type": "exchange", "transfers")", R"({"transfers")", "/schedule/phases/0: missing field \"type\""},
      {R"({"type": "home"})", R"({"type": "home", "source": 3})",
       "/schedule/allocations/1/kind/source: unknown field, expected one of \"type\""},
      // unknown, missing and repeated fields
      {"\"tile_count\": 2,", "\"tile_count\": 2, \"tiles\": 2,",
       "/schedule/tiles: unknown field, expected one of \"tile_count\", \"layouts\", \"phases\", \"allocations\", "
       "\"peak_sram\""},
      {"\"tile_count\": 2,", "\"tile_count\": 2, \"a/b~c\": 2,",
       "/schedule/a~1b~0c: unknown field, expected one of \"tile_count\", \"layouts\", \"phases\", \"allocations\", "
       "\"peak_sram\""},
      {"\"tile_count\": 2,", "\"tile_count\": 2, \"" + std::string(1 << 20, 'x') + "\": 2,",
       "/schedule/xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...: unknown field, expected one of \"tile_count\", \"layouts\", "
       "\"phases\", \"allocations\", \"peak_sram\""},
      {"\"label\": \"add\"", "\"" + std::string(40, 'k') + "\": 7",
       "/schedule/phases/1/commands/0/metadata/kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...: expected a string, found 7"},
      {"\"label\": \"add\"", "\"" + std::string(40, 'k') + "\": 1e400",
       "/schedule/phases/1/commands/0/metadata/kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk...: expected a string, found 1e400"},
      {"\"tile_count\": 2,", "", "/schedule: missing field \"tile_count\""},
      {"\"tile_count\": 2,", "\"tile_count\": 2, \"tile_count\": 2,", "/schedule/tile_count: duplicate field"},
      {"{\"label\": \"add\"}", "{\"label\": \"add\", \"label\": \"add\"}",
       "/schedule/phases/1/commands/0/metadata/label: duplicate key"},
      {"\"peak_sram\": [{\"tile\": 1, \"bytes\": 128}]", "\"peak_sram\": [{\"tile\": 1, \"bytes\": 128}, {\"tile\": 1, \"bytes\": 1}]",
       "/schedule/peak_sram/1/tile: duplicate tile"},
      // the document itself
      {"\"kind\": \"executable_graph\"", "\"kind\": \"profile_layout\"",
       "/kind: expected \"executable_graph\", found \"profile_layout\""},
      {"\"kind\": \"executable_graph\",", "", "missing field \"kind\""},
      {"\"version\": 1", "\"version\": 3", "/version: expected 1 or 2, found 3"},
      // text that is not JSON, placed by line, column and byte
      {"\"dtype\": \"f16\",", "\"dtype\": \"f16\"", "not valid JSON: 21:51 (byte 1119): expected ',' or '}', found '\"'"},
      {"\"version\": 1", "\"version\": NaN", "not valid JSON: 3:14 (byte 45): expected a value, found 'N'"},
      {"\"version\": 1", "\"version\": nul", "not valid JSON: 3:17 (byte 48): expected 'null', found ','"},
      {"\"version\": 1", "\"version\": 01", "not valid JSON: 3:14 (byte 45): a number with a leading zero"},
      {"\"version\": 1", "\"version\": [1,]", "not valid JSON: 3:17 (byte 48): expected a value, found ']'"},
      {"\"version\": 1", "\"version\": {\"a\": 1,}", "not valid JSON: 3:22 (byte 53): expected a field name, found '}'"},
      {"\"label\": \"add\"", "\"label\": \"a\\qd\"", "not valid JSON: 9:237 (byte 559): expected an escape (one of \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u), found 'q'"},
      {"\"label\": \"add\"", "\"label\": \"\\ud800\"", "not valid JSON: 9:235 (byte 557): a high surrogate escape without a low one after it"},
      {"\"label\": \"add\"", "\"label\": \"a\td\"", "not valid JSON: 9:236 (byte 558): control character 0x09 in a string, which must be written as an escape"},
      {"\"label\": \"add\"", "\"label\": \"ä\xFF\"", "not valid JSON: 9:236 (byte 559): not UTF-8: byte 0xff"},
      {"\"version\": 1", std::string("\"version\": \0", 12), "not valid JSON: 3:14 (byte 45): a NUL byte, which JSON text does not hold"},
  }));
  // Names the replacement in any failure report, since the message alone does not tell rows apart.
  CAPTURE(from, to);
  const auto graph = read_executable_graph(with(from, to));
  // Only the 40-character role row is empty. It shows long text is accepted and is shortened only
  // when quoted in a message.
  if (message.empty()) {
    CHECK_THAT(graph, is_ok());
  } else {
    // In the syntax rows, column counts characters and byte counts bytes from zero. "ä\xFF" puts
    // the bad byte at column 236 but byte 559, one byte past the ASCII "a\td" case, because ä
    // takes two bytes.
    CHECK_THAT(graph, fails_with(message));
  }
}

// Faults of the whole text carry no pointer. A cut document has no position, and a document whose
// root is not an object is blamed without the "not valid JSON" prefix. Nesting is refused at the
// 1025th '[' (byte 1024), so 1024 levels are the most allowed. A UTF-8 byte order mark is refused
// at byte 0 rather than skipped.
TEST_CASE("text that is not a whole JSON document fails as such", "[io]") {
  const auto [text, message] = GENERATE(table<std::string, std::string>({
      {"", "not valid JSON: empty document"},
      {GRAPH.substr(0, GRAPH.find("\"layouts\"")), "not valid JSON: the document ends early"},
      {GRAPH.substr(0, GRAPH.find("ange\"")), "not valid JSON: the document ends early"},
      {GRAPH + "\n}", "not valid JSON: 23:1 (byte 1217): text after the end of the document"},
      {"\xEF\xBB\xBF" + GRAPH, "not valid JSON: 1:1 (byte 0): a byte order mark, which a JSON document does not start with"},
      {"[1, 2]", "expected an object, found an array"},
      {"1e400", "expected an object, found 1e400"},
      {std::string(2000, '[') + std::string(2000, ']'), "not valid JSON: 1:1025 (byte 1024): nested deeper than 1024 levels"},
      {"{\"kind\": \"executable_graph\x80\"}", "not valid JSON: 1:27 (byte 26): not UTF-8: byte 0x80"},
  }));
  // Captures only the first 80 characters, because some rows hold 4000 bytes or the whole fixture.
  CAPTURE(text.substr(0, 80));
  CHECK_THAT(read_executable_graph(text), fails_with(message));
}

// A default profile layout, written by its own writer, reads with its own reader. Every other
// reader refuses it at /kind, naming both its expected kind and the kind it found.
TEST_CASE("each reader accepts its own kind only", "[io]") {
  const std::string layout = write_profile_layout({});
  CHECK_THAT(read_profile_layout(layout), is_ok());
  CHECK_THAT(read_schedule(layout), fails_with("/kind: expected \"schedule\", found \"profile_layout\""));
  CHECK_THAT(read_tile_programs(layout), fails_with("/kind: expected \"tile_programs\", found \"profile_layout\""));
  CHECK_THAT(read_profile_report(layout), fails_with("/kind: expected \"profile_report\", found \"profile_layout\""));
  CHECK_THAT(read_memory_profile(layout), fails_with("/kind: expected \"memory_profile\", found \"profile_layout\""));
  // The check also runs the other way, so no pair of readers accepts each other's documents.
  CHECK_THAT(read_profile_layout(write_memory_profile({})), fails_with("/kind: expected \"profile_layout\", found \"memory_profile\""));
}

namespace {
// NEVER is the "lives to the end" value, used as the expected field value in the table below.
constexpr std::uint64_t NEVER = tessel_compiler::LIVE_TO_END;
}  // namespace

// Version 1 writes "never ends" as 18446744073709551615 and refuses null. Version 2 writes it as
// null, so that number becomes out of range there and the allowed maximum drops by one. Both
// versions read to the same LIVE_TO_END value.
TEST_CASE("a lifetime end that never ends is null from version 2 on", "[io]") {
  // Rows of version, live_until text, expected value and message. The expected value is checked
  // only when the message is empty.
  const auto [version, live_until, expected, message] = GENERATE(table<int, std::string, std::uint64_t, std::string>({
      {1, "18446744073709551615", NEVER, ""},
      {1, "18446744073709551614", NEVER - 1, ""},
      {1, "null", 0, "expected an integer from 0 to 18446744073709551615, found null"},
      {2, "null", NEVER, ""},
      {2, "18446744073709551614", NEVER - 1, ""},
      {2, "0", 0, ""},
      {2, "18446744073709551615", 0,
       "expected an integer from 0 to 18446744073709551614 or null, found 18446744073709551615"},
      {2, "-1", 0, "expected an integer from 0 to 18446744073709551614 or null, found -1"},
      {2, "\"never\"", 0, "expected an integer from 0 to 18446744073709551614 or null, found \"never\""},
      {2, "18446744073709551616", 0,
       "expected an integer from 0 to 18446744073709551614 or null, found 18446744073709551616"},
  }));
  CAPTURE(version, live_until);
  // Both replacements target allocation 1, the only allocation whose live_until is the largest
  // value.
  std::string text = with("\"live_until\": 18446744073709551615", "\"live_until\": " + live_until);
  // 12 is the length of "\"version\": 1". The version is changed after live_until is set, and the
  // text is not parsed in between.
  text.replace(text.find("\"version\": 1"), 12, fmt::format("\"version\": {}", version));
  const auto graph = read_executable_graph(text);
  if (message.empty()) {
    REQUIRE(graph.has_value());
    CHECK(graph->schedule.allocations[1].live_until == expected);
  } else {
    // The table holds only the part after the pointer, which is the same for every failing row.
    CHECK_THAT(graph, fails_with("/schedule/allocations/1/live_until: " + message));
  }
}

namespace {

// A version 2 report; each case below replaces one piece of it.
const std::string REPORT = R"({
  "kind": "profile_report",
  "version": 2,
  "clock_hz": 1000,
  "tiles": [
    {
      "physical_tile": 66,
      "steps": [
        {"local_index": 0, "phase": 1, "epoch": 0, "operation": "add", "kind": "compute", "kernel": "add_f16", "metadata": []},
        {"local_index": 1, "phase": 2, "epoch": 0, "operation": "sync before 3", "kind": "synchronization", "kernel": "", "metadata": []}
      ],
      "samples": [
        [10, 20],
        [20, 25]
      ]
    }
  ]
})";

}  // namespace

// In version 2 each tile's samples is a list of [start, end] pairs, one per entry of steps.
// 4294967295 is accepted, so cycles are 32-bit unsigned. In version 1, steps is an unknown field
// in a tile.
TEST_CASE("a version 2 report holds one pair of cycles per step", "[io]") {
  // "[20, 25]" first matches the second sample, because the first is [10, 20], so the faults land
  // at /tiles/0/samples/1. Removing ",\n        [20, 25]" leaves one sample for two steps.
  const auto [from, to, message] = GENERATE(table<std::string, std::string, std::string>({
      {"[20, 25]", "[20, 4294967295]", ""},
      {"[20, 25]", "[20, 25, 30]", "/tiles/0/samples/1: expected a list of 2 values, found 3"},
      {"[20, 25]", "[20]", "/tiles/0/samples/1: expected a list of 2 values, found 1"},
      {"[20, 25]", "[20, -1]", "/tiles/0/samples/1/1: expected an integer from 0 to 4294967295, found -1"},
      {"[20, 25]", "{\"start_cycle\": 20, \"end_cycle\": 25}",
       "/tiles/0/samples/1: expected an array, found an object"},
      {",\n        [20, 25]", "", "/tiles/0/samples: expected 2 samples, one per step, found 1"},
      {"\"version\": 2", "\"version\": 1", "/tiles/0/steps: unknown field, expected one of \"physical_tile\", \"samples\""},
  }));
  CAPTURE(from, to);
  std::string text = REPORT;
  // Unlike `with`, this does not check that `from` was found, so every anchor here must exist in
  // REPORT.
  text.replace(text.find(from), from.size(), to);
  const auto report = read_profile_report(text);
  if (message.empty()) {
    CHECK_THAT(report, is_ok());
  } else {
    CHECK_THAT(report, fails_with(message));
  }
}

// The parser states what it expected at that point and what it found. A printable character is
// quoted, a UTF-8 character is quoted whole ('é'), and another control byte is shown as "byte
// 0x01". Positions are line:column, then the 0-based byte. For example, in {"kind" 1} the '1' is
// byte 8 and so column 9.
TEST_CASE("a syntax fault is placed and said in its own words", "[io]") {
  const auto [text, message] = GENERATE(table<std::string, std::string>({
      // what the parser wanted and what it found instead
      {R"({"kind" 1})", "1:9 (byte 8): expected ':', found '1'"},
      {R"({"kind": "x",})", "1:14 (byte 13): expected a field name, found '}'"},
      {"{1}", "1:2 (byte 1): expected a field name or '}', found '1'"},
      {R"({"a": [1 2]})", "1:10 (byte 9): expected ',' or ']', found '2'"},
      {R"({"a": 1 "b"})", "1:9 (byte 8): expected ',' or '}', found '\"'"},
      {R"({"a": [})", "1:8 (byte 7): expected a value or ']', found '}'"},
      {R"({"a": tru})", "1:10 (byte 9): expected 'true', found '}'"},
      {"{\"a\":\n  x}", "2:3 (byte 8): expected a value, found 'x'"},
      {"{\"a\": \x01}", "1:7 (byte 6): expected a value, found byte 0x01"},
      {"{\"a\": \xC3\xA9}", "1:7 (byte 6): expected a value, found '\xC3\xA9'"},
      // strings
      {R"({"a": "\q"})", R"(1:9 (byte 8): expected an escape (one of \" \\ \/ \b \f \n \r \t \u), found 'q')"},
      {R"({"a": "\u12G4"})", "1:12 (byte 11): expected a hex digit, found 'G'"},
      {R"({"a": "\uDC00"})", "1:8 (byte 7): a low surrogate escape without a high one before it"},
      {R"({"a": "\uD800x"})", "1:8 (byte 7): a high surrogate escape without a low one after it"},
      {"{\"a\": \"x\ty\"}", "1:9 (byte 8): control character 0x09 in a string, which must be written as an escape"},
      {std::string("{\"a\": \"x\0\"}", 11), "1:9 (byte 8): a NUL byte, which JSON text does not hold"},
      {std::string("{\"a\": 1}\0", 9), "1:9 (byte 8): a NUL byte, which JSON text does not hold"},
      // UTF-8: overlong, encoded surrogate, past U+10FFFF, a byte that never leads, a cut sequence
      {"{\"a\": \"\xC0\xAF\"}", "1:8 (byte 7): not UTF-8: byte 0xc0"},
      {"{\"a\": \"\xE0\x80\x80\"}", "1:8 (byte 7): not UTF-8: byte 0xe0"},
      {"{\"a\": \"\xED\xA0\x80\"}", "1:8 (byte 7): not UTF-8: byte 0xed"},
      {"{\"a\": \"\xF4\x90\x80\x80\"}", "1:8 (byte 7): not UTF-8: byte 0xf4"},
      {"{\"a\": \"\xF5\"}", "1:8 (byte 7): not UTF-8: byte 0xf5"},
      {"{\"a\": \"\xF0\x9F\x98\"}", "1:8 (byte 7): not UTF-8: byte 0xf0"},
      // numbers
      {R"({"a": 01})", "1:7 (byte 6): a number with a leading zero"},
      {R"({"a": 1.})", "1:9 (byte 8): expected a digit, found '}'"},
      {R"({"a": -})", "1:8 (byte 7): expected a digit, found '}'"},
      {R"({"a": 1e+})", "1:10 (byte 9): expected a digit, found '}'"},
  }));
  CAPTURE(text);
  // The table omits the common "not valid JSON: " prefix, which is added here.
  CHECK_THAT(read_executable_graph(text), fails_with("not valid JSON: " + message));
}

TEST_CASE("escaped member names are unescaped in the pointer of an error", "[io]") {
  const auto [name, pointer] = GENERATE(table<std::string, std::string>({
      {R"(\u00e9\u20ac)", "/\xC3\xA9\xE2\x82\xAC"},
      {R"(\ud83d\ude00)", "/\xF0\x9F\x98\x80"},
      {R"(a\/b\tc)", "/a~1b\tc"},
  }));
  CAPTURE(name);
  // The escaped name is the third top-level member, after a valid kind and version, so the error
  // is blamed on that member.
  const std::string text = R"({"kind": "executable_graph", "version": 1, ")" + name + R"(": 18446744073709551616})";
  const auto graph = read_executable_graph(text);
  REQUIRE_FALSE(graph.has_value());
  // Only the pointer prefix is checked, so the rest of the message may say anything.
  CHECK(graph.error().message.starts_with(pointer + ":"));
}
