/*
 * Tests ProfileLayout::decode and profile_sample_bytes. decode reads each tile's 32-bit
 * little-endian cycle words from a host result at output_offset plus the tile's area offset. It
 * returns a report with one sample per layout step, in layout order, plus the clock rate it was
 * given. With paired samples each step has its own start and end word, 8 bytes per step. With
 * boundary samples adjacent steps share a word, 4 × (steps + 1) bytes. The failing cases check
 * that no range reaching past the end of the host result is read, including ranges whose end wraps
 * past 64 bits.
 */
#include <catch2/catch.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tessel_runtime/profiling/profile_layout.hpp"
#include "tessel_testing/profiling_fixtures.hpp"

using tessel_package::ProfileStep;
using tessel_package::ProfileStepKind;
using tessel_runtime::ProfileLayout;
using tessel_runtime::ProfileTileLayout;

namespace {

constexpr std::uint64_t CLOCK_HZ = 1500000000;

// Phase and layer follow the index, so every step differs and a sample matched to the wrong step
// fails the equality check.
ProfileStep sampled_step(std::uint32_t index) {
  return ProfileStep{.local_index = index,
                     .phase = index,
                     .epoch = 0,
                     .operation = fmt::format("step-{}", index),
                     .kind = ProfileStepKind::Compute,
                     .kernel = "test_kernel",
                     .metadata = {{"layer", std::to_string(index)}}};
}

std::vector<ProfileStep> sampled_steps(std::uint32_t count) {
  std::vector<ProfileStep> steps;
  for (std::uint32_t i = 0; i < count; ++i) steps.push_back(sampled_step(i));
  return steps;
}

ProfileTileLayout tile_layout(std::uint32_t physical_tile, std::uint64_t file_offset, std::uint32_t step_count,
                              bool boundary_samples) {
  return ProfileTileLayout{.physical_tile = physical_tile,
                           .file_offset = file_offset,
                           .steps = sampled_steps(step_count),
                           .boundary_samples = boundary_samples};
}

// The host result holding `values` as 32-bit little-endian words after `padding` bytes of 0xEE.
std::vector<std::uint8_t> host_result(std::size_t padding, const std::vector<std::uint32_t>& values) {
  std::vector<std::uint8_t> bytes(padding, 0xEE);
  for (const auto value : values) {
    // Writes the low byte first, so 0x04030201 becomes the bytes 01 02 03 04.
    for (unsigned shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return bytes;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> cycles(const tessel_package::TileProfile& tile) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> result;
  for (const auto& sample : tile.samples) result.emplace_back(sample.start_cycle, sample.end_cycle);
  return result;
}

// Requires the decode to fail, and returns its message for comparison.
std::string decode_error(const ProfileLayout& layout, const std::vector<std::uint8_t>& output) {
  const auto report = layout.decode(output, CLOCK_HZ);
  REQUIRE_FALSE(report.has_value());
  return report.error().message;
}

}  // namespace

TEST_CASE("paired samples give each step its own start and end") {
  const ProfileLayout layout{.output_offset = 0, .tiles = {tile_layout(7, 0, 2, false)}};
  // Four words for two steps give (11, 23) and (30, 47), with no word shared.
  const auto report = layout.decode(host_result(0, {11, 23, 30, 47}), CLOCK_HZ).value();
  CHECK(report.clock_hz == CLOCK_HZ);
  REQUIRE(report.tiles.size() == 1);
  CHECK(report.tiles[0].physical_tile == 7);
  CHECK(cycles(report.tiles[0]) == std::vector<std::pair<std::uint32_t, std::uint32_t>>{{11, 23}, {30, 47}});
  for (std::size_t i = 0; i < 2; ++i) CHECK(report.tiles[0].samples[i].step == layout.tiles[0].steps[i]);
}

TEST_CASE("boundary samples share each inner timestamp between adjacent steps") {
  const ProfileLayout layout{.output_offset = 0, .tiles = {tile_layout(7, 0, 3, true)}};
  // Three steps read four words, and the inner words 23 and 47 each end one step and start the
  // next. The last word's distinct bytes show that words are read low byte first.
  const auto report = layout.decode(host_result(0, {11, 23, 47, 0x0403'0201}), CLOCK_HZ).value();
  CHECK(cycles(report.tiles[0]) ==
        std::vector<std::pair<std::uint32_t, std::uint32_t>>{{11, 23}, {23, 47}, {47, 0x0403'0201}});
}

TEST_CASE("values are read as they are, without ordering or scaling") {
  const ProfileLayout layout{.output_offset = 0, .tiles = {tile_layout(1, 0, 1, false)}};
  // The end word 5 is below the start 0xFFFFFFFF, and both must come back unchanged.
  const auto report = layout.decode(host_result(0, {0xFFFF'FFFF, 5}), CLOCK_HZ).value();
  CHECK(cycles(report.tiles[0]) == std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0xFFFF'FFFF, 5}});
}

TEST_CASE("tile ranges are relative to the profile area and may come in any order") {
  // Profile area from byte 16: tile 3 at area offset 12 (paired), tile 9 at 0 (boundary).
  const ProfileLayout layout{.output_offset = 16, .tiles = {tile_layout(3, 12, 1, false), tile_layout(9, 0, 2, true)}};
  // After the 16 padding bytes, words 1, 2 and 3 are tile 9's boundary words at area bytes 0 to
  // 12, and 100, 200 are tile 3's pair at 12 to 20. The report must follow layout order, not byte
  // order.
  const auto report = layout.decode(host_result(16, {1, 2, 3, 100, 200}), CLOCK_HZ).value();
  REQUIRE(report.tiles.size() == 2);
  CHECK(report.tiles[0].physical_tile == 3);
  CHECK(cycles(report.tiles[0]) == std::vector<std::pair<std::uint32_t, std::uint32_t>>{{100, 200}});
  CHECK(report.tiles[1].physical_tile == 9);
  CHECK(cycles(report.tiles[1]) == std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 2}, {2, 3}});
}

TEST_CASE("a layout without tiles decodes to an empty report") {
  const ProfileLayout layout{.output_offset = 4, .tiles = {}};
  // Only the four padding bytes. clock_hz must still pass through with no tiles.
  const auto report = layout.decode(host_result(4, {}), 123).value();
  CHECK(report.tiles.empty());
  CHECK(report.clock_hz == 123);
}

TEST_CASE("decoding never reads outside the host result") {
  using Row = std::tuple<std::string, ProfileLayout, std::size_t, std::string>;
  // Each output is output_bytes zeros. Two paired steps need 16 of 12 bytes, and offset 13 lies
  // past the 12-byte end. A boundary tile with no steps still needs one 4-byte word in an empty
  // area. 4 + 5 + 8 = 17 passes 16, offset 100 starts beyond the end, and max - 3 plus 8 bytes
  // wraps past 64 bits. In the last row tile 2 at 12 needs bytes up to 20 of 16, and it must fail
  // before tile 3 is reached.
  const auto [name, layout, output_bytes, message] =
      GENERATE_REF(table<std::string, ProfileLayout, std::size_t, std::string>({
          Row{"paired steps need 8 bytes each",
              {0, {tile_layout(7, 0, 2, false)}},
              12,
              "profile tile range exceeds host result"},
          Row{"offset past the end", {13, {}}, 12, "profile output offset exceeds host result"},
          Row{"boundary samples need a timestamp without steps",
              {12, {tile_layout(7, 0, 0, true)}},
              12,
              "profile tile range exceeds host result"},
          Row{"range starting inside and ending outside",
              {4, {tile_layout(7, 5, 1, false)}},
              16,
              "profile tile range exceeds host result"},
          Row{"range starting past the end",
              {0, {tile_layout(7, 100, 0, false)}},
              16,
              "profile tile range exceeds host result"},
          Row{"end beyond 64 bits",
              {0, {tile_layout(7, std::numeric_limits<std::uint64_t>::max() - 3, 1, true)}},
              16,
              "profile tile range exceeds host result"},
          Row{"the first failing tile ends decoding",
              {0, {tile_layout(1, 0, 1, false), tile_layout(2, 12, 1, false), tile_layout(3, 0, 1, true)}},
              16,
              "profile tile range exceeds host result"},
      }));
  CAPTURE(name);
  CHECK(decode_error(layout, std::vector<std::uint8_t>(output_bytes, 0)) == message);
}

TEST_CASE("an empty profile area holds tiles that need no bytes") {
  // Output offset 12 equals the host result's length, so the area has zero bytes, and a paired
  // tile with no steps needs none.
  const ProfileLayout layout{.output_offset = 12, .tiles = {tile_layout(7, 0, 0, false)}};
  const auto report = layout.decode(host_result(12, {}), CLOCK_HZ).value();
  REQUIRE(report.tiles.size() == 1);
  CHECK(report.tiles[0].samples.empty());
}

TEST_CASE("a range that exactly fills the profile area decodes") {
  const ProfileLayout layout{.output_offset = 4, .tiles = {tile_layout(7, 8, 1, true)}};
  // The area holds 16 bytes after the 4 of padding. A one-step boundary tile at 8 needs 8 bytes,
  // ends exactly at 16, and reads the words 5 and 6.
  const auto report = layout.decode(host_result(4, {0, 0, 5, 6}), CLOCK_HZ).value();
  CHECK(cycles(report.tiles[0]) == std::vector<std::pair<std::uint32_t, std::uint32_t>>{{5, 6}});
}

TEST_CASE("sample sizes are checked against 64 bits") {
  using tessel_runtime::profile_sample_bytes;
  // Paired size is 8 × steps and boundary size is 4 × (steps + 1), so 3 steps give 24 and 16. The
  // large rows are the largest counts whose sizes still fit: 2^64 - 8 and 2^64 - 4.
  const auto [steps, boundary, expected] = GENERATE(table<std::uint64_t, bool, std::uint64_t>({
      {0, false, 0},
      {0, true, 4},
      {3, false, 24},
      {3, true, 16},
      {(std::uint64_t{1} << 61) - 1, false, std::numeric_limits<std::uint64_t>::max() - 7},
      {(std::uint64_t{1} << 62) - 2, true, std::numeric_limits<std::uint64_t>::max() - 3},
  }));
  CAPTURE(steps, boundary);
  CHECK(profile_sample_bytes(steps, boundary).value() == expected);
}

TEST_CASE("sample sizes beyond 64 bits fail") {
  // One more step than the largest accepted count reaches 2^64 in either mode. With boundary
  // samples, the maximum count already overflows when one is added to it.
  const auto [steps, boundary] = GENERATE(table<std::uint64_t, bool>({
      {std::uint64_t{1} << 61, false},
      {(std::uint64_t{1} << 62) - 1, true},
      {std::numeric_limits<std::uint64_t>::max(), true},
  }));
  CAPTURE(steps, boundary);
  CHECK(tessel_runtime::profile_sample_bytes(steps, boundary).error().message == "profile sample size overflow");
}
