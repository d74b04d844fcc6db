/*
 * Checks the comparison of two compiled plans or two profiles, and the threshold checks built on
 * that comparison. Graph cases build schedules of six exchange phases with the testing builders
 * and run diff_graphs against one shared topology. They compare the tensor indices reported as
 * added, removed or moved, the per-tile peak changes, and the problems that appear or disappear.
 * Profile cases feed hand-built reports to diff_profiles and write_profile_diff, while
 * parse_threshold, threshold_failures and signed_change are run over tables of inputs with their
 * expected results.
 */
#include <catch2/catch.hpp>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tessel_inspect/diff/diff.hpp"
#include "tessel_testing/builders.hpp"
#include "tessel_testing/trace_fixtures.hpp"

using namespace tessel_testing;
using tessel_compiler::Allocation;
using tessel_inspect::diff_graphs;
using tessel_inspect::GraphDiff;
using tessel_inspect::ProfileDiff;
using tessel_inspect::ThresholdMetric;

namespace {

// Built once on first use in a function-local static, so every test compares plans against the
// same topology object.
const tessel_exchange::Topology& slate() {
  static const auto topology = tessel_exchange::Topology::slate();
  return topology;
}

// A graph of `tiles` tiles and six exchange phases holding `allocations`.
tessel_runtime::ExecutableGraph plan(std::vector<Allocation> allocations, std::uint16_t tiles = 2) {
  // All six phases are the same exchange phase, so the tests vary only the allocations and the
  // tile count.
  std::vector<tessel_compiler::Phase> phases(6, exchange_phase());
  return graph(schedule(tiles, std::move(phases), std::move(allocations)));
}

// Reduces allocations to their tensor indices in the order given, so a check fails on a wrong
// order as well as on a wrong set.
std::vector<std::uint64_t> tensors(const std::vector<Allocation>& allocations) {
  std::vector<std::uint64_t> result;
  for (const auto& allocation : allocations) result.push_back(allocation.tensor.index);
  return result;
}

// Reports each moved pair by its after side; the before side has the same tensor, since tensor,
// tile and kind form the key a move is matched on.
std::vector<std::uint64_t> moved_tensors(const GraphDiff& diff) {
  std::vector<std::uint64_t> result;
  for (const auto& moved : diff.moved) result.push_back(moved.after.tensor.index);
  return result;
}

using Tensors = std::vector<std::uint64_t>;

}  // namespace

// Each row names a change, the plans before and after, and the tensors expected as added, removed
// and moved. Allocations match by tensor, tile and kind: a new address, size or lifetime under the
// same key is a move, while a new tile, tensor, kind or staging phase is a removal plus an
// addition. In the row with two allocations of tensor 1 on tile 0, the first one before pairs with
// the only one after, which differs in address and lifetime, so tensor 1 is moved once and removed
// once.
TEST_CASE("graph diffs match allocations by tensor, tile and kind") {
  constexpr std::uint32_t A = 0x60000;
  constexpr std::uint32_t B = 0x70000;
  // GENERATE runs the body once per table row, with the row's columns bound here.
  const auto [what, before, after, added, removed, moved] =
      GENERATE(table<std::string, std::vector<Allocation>, std::vector<Allocation>, Tensors, Tensors, Tensors>({
          {"the same plan", {home(1, 0, A, 256, 0, 2)}, {home(1, 0, A, 256, 0, 2)}, {}, {}, {}},
          {"another address", {home(1, 0, A, 256, 0, 2)}, {home(1, 0, B, 256, 0, 2)}, {}, {}, {1}},
          {"another size", {home(1, 0, A, 256, 0, 2)}, {home(1, 0, A, 512, 0, 2)}, {}, {}, {1}},
          {"another lifetime", {home(1, 0, A, 256, 0, 2)}, {home(1, 0, A, 256, 1, 2)}, {}, {}, {1}},
          {"another tile", {home(1, 0, A, 256, 0, 2)}, {home(1, 1, A, 256, 0, 2)}, {1}, {1}, {}},
          {"another tensor", {home(1, 0, A, 256, 0, 2)}, {home(2, 0, A, 256, 0, 2)}, {2}, {1}, {}},
          {"a home becomes an alias", {home(1, 0, A, 256, 0, 2), home(2, 0, B, 256, 0, 2)},
           {home(1, 0, A, 256, 0, 2), alias(2, 1, 0, A, 256, 0, 2)}, {2}, {2}, {}},
          {"staging for another phase", {staging(1, 1, 0, A, 256, 1, 3)}, {staging(1, 3, 0, A, 256, 3, 5)}, {1}, {1}, {}},
          {"the same staging moved", {staging(1, 1, 0, A, 256, 1, 3)}, {staging(1, 1, 0, B, 256, 1, 3)}, {}, {}, {1}},
          // The n-th of a key before pairs with the n-th after, in plan order.
          {"two of one key, one left", {home(1, 0, A, 256, 0, 2), home(1, 0, B, 256, 2, 4)},
           {home(1, 0, B, 256, 2, 4)}, {}, {1}, {1}},
          {"one more", {home(1, 0, A, 256, 0, 2)}, {home(1, 0, A, 256, 0, 2), home(1, 0, B, 256, 2, 4)}, {1}, {}, {}},
      }));
  // Names the failing row in the report.
  CAPTURE(what);
  // value() throws if diff_graphs reports an error, which fails the row instead of reading an
  // empty result.
  const GraphDiff diff = diff_graphs(plan(before), plan(after), slate()).value();
  CHECK(tensors(diff.added) == added);
  CHECK(tensors(diff.removed) == removed);
  CHECK(moved_tensors(diff) == moved);
  // The counts are the input sizes whatever was matched: in the "one more" row they are 1 and 2.
  CHECK(diff.allocations_before == before.size());
  CHECK(diff.allocations_after == after.size());
}

TEST_CASE("graph diffs give every tile's peak change and the problems new and fixed") {
  // Before: tensors 1 and 2 overlap on tile 0 at phases 2 and 3 (6144 live
  // bytes there). After: they sit side by side (8192), and tile 1, new,
  // holds an alias its source does not back.
  const auto before = plan({home(1, 0, 0x60000, 4096, 0, 4), home(2, 0, 0x60800, 4096, 2, 6)}, 1);
  // The alias on tile 1 takes the tile count to 2, so the after plan has a tile the before plan
  // lacks.
  const auto after = plan({home(1, 0, 0x60000, 4096, 0, 4), home(2, 0, 0x61000, 4096, 2, 6),
                           alias(3, 9, 1, 0x60000, 64, 0, 1)},
                          2);
  const GraphDiff diff = diff_graphs(before, after, slate()).value();
  // One row per tile of either plan, here tile 0 then tile 1.
  REQUIRE(diff.tiles.size() == 2);
  // Before, tensor 1 covers [0x60000, 0x61000) and tensor 2 covers [0x60800, 0x61800), both live
  // in phases 2 and 3. They share 2048 bytes, so their union is 6144. After, tensor 2 starts at
  // 0x61000, the union is 8192, and the change is +2048.
  CHECK((diff.tiles[0].logical_tile == 0 && diff.tiles[0].before == 6144 && diff.tiles[0].after == 8192 &&
         diff.tiles[0].change == 2048));
  // A tile absent before counts as 0 bytes, so its change is the alias's whole 64 bytes.
  CHECK((diff.tiles[1].logical_tile == 1 && diff.tiles[1].before == 0 && diff.tiles[1].after == 64 &&
         diff.tiles[1].change == 64));
  // Problems are compared across the plans: the overlap on tile 0 exists only before and is fixed,
  // and the unbacked alias exists only after and is new. Each problem carries its tile as an
  // optional.
  REQUIRE(diff.fixed_problems.size() == 1);
  CHECK(diff.fixed_problems[0].kind == tessel_inspect::ProblemKind::Overlap);
  CHECK(diff.fixed_problems[0].tile == std::optional<std::uint16_t>(0));
  REQUIRE(diff.new_problems.size() == 1);
  CHECK(diff.new_problems[0].kind == tessel_inspect::ProblemKind::UnbackedAlias);
  CHECK(diff.new_problems[0].tile == std::optional<std::uint16_t>(1));

  // Compared with itself, a plan with a problem has none new or fixed.
  const GraphDiff same = diff_graphs(before, before, slate()).value();
  // A problem present on both sides is neither new nor fixed, so the overlap in `before` cancels
  // out.
  CHECK(same.new_problems.empty());
  CHECK(same.fixed_problems.empty());
}

// Each row gives the text and either the expected metric, limit and relative flag or the expected
// error message. The sign is optional, a trailing % makes the limit relative, and one decimal
// point is allowed. Exponents, nan, a repeated %, and any comparison other than a lone > are
// syntax errors. An unknown metric gets its own message naming the valid ones.
TEST_CASE("thresholds are METRIC>CHANGE, relative with a %") {
  using Expected = std::optional<std::tuple<ThresholdMetric, double, bool>>;
  // Every syntax error starts with this text and ends with the offending input in quotes.
  const std::string syntax = "expected METRIC>CHANGE such as peak>+5% or time>+10%, found ";
  // GENERATE_COPY is needed because the table refers to the local `syntax`, which the capture-less
  // lambda behind a plain GENERATE cannot reach.
  const auto [text, expected, error] = GENERATE_COPY(table<std::string, Expected, std::string>({
      {"peak>+5%", std::tuple(ThresholdMetric::Peak, 5.0, true), ""},
      {"time>10.5%", std::tuple(ThresholdMetric::Time, 10.5, true), ""},
      {"peak>-2%", std::tuple(ThresholdMetric::Peak, -2.0, true), ""},
      {"time>4096", std::tuple(ThresholdMetric::Time, 4096.0, false), ""},
      {"peak>0", std::tuple(ThresholdMetric::Peak, 0.0, false), ""},
      {"peak", std::nullopt, syntax + "'peak'"},
      {"peak>", std::nullopt, syntax + "'peak>'"},
      {"peak>%", std::nullopt, syntax + "'peak>%'"},
      {"peak>5%%", std::nullopt, syntax + "'peak>5%%'"},
      {"peak>1.2.3", std::nullopt, syntax + "'peak>1.2.3'"},
      {"peak>1e3", std::nullopt, syntax + "'peak>1e3'"},
      {"peak>nan", std::nullopt, syntax + "'peak>nan'"},
      {"peak<5%", std::nullopt, syntax + "'peak<5%'"},
      {"peak>=5%", std::nullopt, syntax + "'peak>=5%'"},
      {"memory>5%", std::nullopt, "unknown metric 'memory' in 'memory>5%': expected peak or time"},
  }));
  CAPTURE(text);
  const auto threshold = tessel_inspect::parse_threshold(text);
  if (expected) {
    REQUIRE(threshold.has_value());
    CHECK(threshold->metric == std::get<0>(*expected));
    CHECK(threshold->limit == std::get<1>(*expected));
    CHECK(threshold->relative == std::get<2>(*expected));
    // The original text is kept; threshold_failures starts each of its messages with it.
    CHECK(threshold->text == text);
  } else {
    REQUIRE_FALSE(threshold.has_value());
    // On failure the result holds an error whose message is compared in full.
    CHECK(threshold.error().message == error);
  }
}

// A change passes only when it is strictly beyond the limit. With +5%, 100 -> 105 is exactly 5%
// and does not pass, while 106 does. With -5%, 100 -> 96 is -4%, above -5%, so it passes, and 95
// sits on the limit. A rise from 0 passes any relative limit and 0 -> 0 passes none. An absolute
// limit compares the byte change itself, so 4097 passes 4096.
TEST_CASE("a threshold names every tile or kernel whose change passes it") {
  const auto [text, before, after, passes] = GENERATE(table<std::string, std::uint64_t, std::uint64_t, bool>({
      {"peak>+5%", 100, 105, false},  // exactly at the limit
      {"peak>+5%", 100, 106, true},
      {"peak>+5%", 100, 50, false},
      {"peak>+5%", 0, 0, false},
      {"peak>+5%", 0, 1, true},  // from nothing: past any relative limit
      {"peak>-5%", 100, 96, true},
      {"peak>-5%", 100, 95, false},
      {"peak>4096", 0, 4096, false},
      {"peak>4096", 0, 4097, true},
      {"peak>-10", 100, 95, true},
      {"time>+5%", 100, 200, false},  // another metric: graphs have no time
  }));
  CAPTURE(text, before, after);
  const auto threshold = tessel_inspect::parse_threshold(text).value();
  GraphDiff diff;
  // One tile holding the row's values, with its change taken from signed_change.
  diff.tiles = {{.logical_tile = 7, .before = before, .after = after, .change = tessel_inspect::signed_change(before, after)}};
  const auto failures = tessel_inspect::threshold_failures(threshold, diff);
  // A peak threshold gives one failure line per tile past it; a time threshold gives none on a
  // graph diff, which has no times.
  CHECK(failures.size() == (passes ? 1U : 0U));

  // The same values as one kernel row of a profile diff; peak thresholds give no failures on it.
  ProfileDiff profile;
  profile.kernels = {{.kind = tessel_package::ProfileStepKind::Compute,
                      .kernel = "gemm",
                      .before = before,
                      .after = after,
                      .change = tessel_inspect::signed_change(before, after)}};
  const bool time = threshold.metric == ThresholdMetric::Time;
  // Of the rows, only time>+5% on 100 -> 200 is a time threshold, and that doubling passes it.
  // `before * 2 == after` picks out that row, expecting 1 failure there and 0 everywhere else.
  CHECK(tessel_inspect::threshold_failures(threshold, profile).size() == (time && before * 2 == after ? 1U : 0U));
}

// A message holds the threshold's text, what it concerns, the values before and after, and the
// relative change with a sign and two decimals: 4096 -> 8192 is +100.00%. An exchange row with no
// kernel name is shown as (exchange), and a rise from 0 prints +inf%.
TEST_CASE("threshold failures say which tile or kernel and by how much") {
  GraphDiff diff;
  diff.tiles = {{.logical_tile = 3, .before = 4096, .after = 8192, .change = 4096}};
  CHECK(tessel_inspect::threshold_failures(tessel_inspect::parse_threshold("peak>+5%").value(), diff) ==
        std::vector<std::string>{"peak>+5%: tile 3 peak live bytes 4096 -> 8192 (+100.00%)"});
  ProfileDiff profile;
  profile.kernels = {{.kind = tessel_package::ProfileStepKind::Exchange, .kernel = "", .before = 0, .after = 10, .change = 10}};
  CHECK(tessel_inspect::threshold_failures(tessel_inspect::parse_threshold("time>+10%").value(), profile) ==
        std::vector<std::string>{"time>+10%: (exchange) 0 -> 10 cycles (+inf%)"});
}

// signed_change returns after minus before as a signed 64-bit value clamped to its bounds. A
// difference of +2^63 is one past INT64_MAX and saturates to it, while -2^63 equals INT64_MIN
// exactly. The full range 0 <-> UINT64_MAX clamps both ways.
TEST_CASE("signed changes saturate at the bounds of 64-bit signed integers") {
  const auto [before, after, change] = GENERATE(table<std::uint64_t, std::uint64_t, std::int64_t>({
      {5, 7, 2},
      {7, 5, -2},
      {0, UINT64_MAX, INT64_MAX},
      {UINT64_MAX, 0, INT64_MIN},
      {0, std::uint64_t{1} << 63U, INT64_MAX},
      {std::uint64_t{1} << 63U, 0, INT64_MIN},
  }));
  CAPTURE(before, after);
  CHECK(tessel_inspect::signed_change(before, after) == change);
}

TEST_CASE("profile diffs match samples by physical tile and position") {
  using trace_fixtures::tile;
  // Tile 0: three samples before, two after (the second 50 cycles longer);
  // tile 66 only before, tile 130 only after.
  const tessel_package::ProfileReport before{
      .clock_hz = trace_fixtures::CLOCK_HZ,
      .tiles = {tile(0, {{100, 200}, {200, 300}, {300, 400}}), tile(66, {{100, 150}})}};
  const tessel_package::ProfileReport after{.clock_hz = trace_fixtures::CLOCK_HZ,
                                            .tiles = {tile(130, {{0, 10}}), tile(0, {{100, 200}, {200, 350}})}};
  // Samples pair within each physical tile by position, wherever the tile sits in the report. Tile
  // 0 pairs samples 0 and 1 and leaves sample 2 before only. Tile 66's sample is before only and
  // tile 130's is after only, giving 2 matched, 2 before only and 1 after only.
  const ProfileDiff diff = tessel_inspect::diff_profiles(before, after, slate()).value();
  CHECK(diff.samples_matched == 2);
  CHECK(diff.samples_before_only == 2);
  CHECK(diff.samples_after_only == 1);
  // Only changed pairs are listed: sample 0 of tile 0 lasts 100 cycles on both sides, while sample
  // 1 goes from 100 to 150.
  REQUIRE(diff.largest_sample_changes.size() == 1);
  const auto& changed = diff.largest_sample_changes.front();
  CHECK((changed.physical_tile == 0 && changed.index == 1 && changed.before == 100 && changed.after == 150 &&
         changed.change == 50));
  // One kernel row, copy_u32: 350 cycles before, 260 after.
  REQUIRE(diff.kernels.size() == 1);
  // Totals sum every sample, matched or not: 100 + 100 + 100 + 50 = 350 before and 100 + 150 + 10
  // = 260 after.
  CHECK((diff.kernels[0].before == 350 && diff.kernels[0].after == 260 && diff.kernels[0].change == -90));
  // Spans: tile 0 300 -> 250, tile 66 50 -> 0, tile 130 0 -> 10.
  REQUIRE(diff.tiles.size() == 3);
  // A span runs from a tile's first sample start to its last end: tile 0 is 400 - 100 = 300 before
  // and 350 - 100 = 250 after. Rows are in physical tile order.
  CHECK((diff.tiles[0].physical_tile == 0 && diff.tiles[0].change == -50));
  CHECK((diff.tiles[1].physical_tile == 66 && diff.tiles[1].before == 50 && diff.tiles[1].after == 0));
  CHECK((diff.tiles[2].physical_tile == 130 && diff.tiles[2].before == 0 && diff.tiles[2].after == 10));
}

// The unchanged row "same" is left out of the count of changed rows. With a limit of 1, only the k
// row is printed and the other two changed rows are summarised as "... 2 more". Percentages are
// relative to before: -6 on 10 is -60.00% and +3 on 1 is +300.00%.
TEST_CASE("comparisons as text list the changed rows, at most as many as asked, names made printable") {
  ProfileDiff diff{.clock_hz_before = 1000, .clock_hz_after = 1000};
  // The first row keeps the default change of 0. The names hold the control byte 0x1B, a newline
  // and the invalid byte 0xFF.
  diff.kernels = {{.kind = tessel_package::ProfileStepKind::Compute, .kernel = "same", .before = 10, .after = 10},
                  {.kind = tessel_package::ProfileStepKind::Compute, .kernel = "k\x1B[31m", .before = 10, .after = 4, .change = -6},
                  {.kind = tessel_package::ProfileStepKind::Compute, .kernel = "a", .before = 10, .after = 12, .change = 2},
                  {.kind = tessel_package::ProfileStepKind::Idle, .kernel = "", .before = 10, .after = 5, .change = -5}};
  diff.samples_matched = 3;
  diff.largest_sample_changes = {{.physical_tile = 2, .index = 0, .operation = "op\n\xFF", .before = 1, .after = 4, .change = 3}};
  std::ostringstream out;
  tessel_inspect::write_profile_diff(out, diff, 1);
  // Each unprintable byte becomes the replacement character U+FFFD, written as its three UTF-8
  // bytes, while the printable rest of a name is kept. With no tile rows the line reads "0 of 0".
  CHECK(out.str() == "kernel total cycles: 3 of 4 rows changed\n"
                     "  kernel k\xEF\xBF\xBD[31m: 10 -> 4 (-6, -60.00%)\n"
                     "  ... 2 more\n"
                     "tile span cycles: 0 of 0 tiles changed\n"
                     "samples: 3 matched, 0 before only, 0 after only\n"
                     "largest sample changes:\n"
                     "  physical tile 2 sample 0 (op\xEF\xBF\xBD\xEF\xBF\xBD): 1 -> 4 (+3, +300.00%)\n");
}
