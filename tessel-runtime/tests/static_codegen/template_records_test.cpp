/*
 * Exercises TemplateRecords, which turns a column of one word per instance into a TemplateValue: a
 * constant, a shared word, a per-instance record slot, or a slot plus an add-immediate offset.
 * Requests go through values, words, shared or push_column on one builder. Later requests look up
 * the slots, shared entries and affine keys that earlier ones left, so the order of calls within
 * each test is part of what it checks. The tests also read the builder's tables directly: rows
 * holds one RecordWords per instance indexed by slot, shared_words holds the shared entries. A
 * closing property test replays random request sequences and rebuilds every instance's word from
 * each result.
 */
#include <catch2/catch.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tessel_runtime/static_codegen/template_records.hpp"
#include "tessel_testing/matchers.hpp"
#include "tessel_testing/oracles.hpp"
#include "tessel_testing/static_codegen_fixtures.hpp"

using namespace tessel_runtime::static_codegen::tests;
using tessel_testing::apply_patch;
using tessel_testing::fails_with;
using tessel_testing::is_ok;
using tessel_runtime::static_codegen::add_immediate_steps;
using tessel_runtime::static_codegen::RecordWords;
using tessel_runtime::static_codegen::TemplateRecords;

// Each step adds at most 32767 or subtracts at most 32768, so the count is the offset divided by
// that limit, rounded up. 131072 / 32767 is just over 4, giving 5. INT32_MIN / -32768 is exactly
// 65536. INT32_MAX needs 65539 because 32767 * 65538 = 2147483646 falls one short.
TEST_CASE("add-immediate steps of an offset, each step adding a signed 16-bit immediate") {
  const auto [offset, steps] = GENERATE(table<std::int32_t, std::uint64_t>({
      {0, 0},
      {1, 1},
      {32767, 1},
      {32768, 2},
      {65534, 2},
      {65535, 3},
      {131072, 5},
      {-1, 1},
      {-32768, 1},
      {-32769, 2},
      {-65536, 2},
      {-65537, 3},
      {std::numeric_limits<std::int32_t>::max(), 65539},
      {std::numeric_limits<std::int32_t>::min(), 65536},
  }));
  CAPTURE(offset);
  CHECK(add_immediate_steps(offset) == steps);
}

TEST_CASE("numeric columns become constants, shared words, record slots or offsets") {
  // Both columns are equal across instances, so neither needs a slot. 0xFFFFF stays inline as a
  // constant, while 0x100000 and above go to shared_words. Shared entries are deduplicated in
  // first-seen order, which is why the repeated 0x100000 gets index 0 again.
  SECTION("equal values below 0x100000 are constants, from 0x100000 shared entries") {
    TemplateRecords records(2);
    CHECK(records.values({0xFFFFF, 0xFFFFF}).value() == constant(0xFFFFF));
    CHECK(records.values({0, 0}).value() == constant(0));
    CHECK(records.values({0x100000, 0x100000}).value() == shared(0));
    CHECK(records.values({0xFFFFFFFF, 0xFFFFFFFF}).value() == shared(1));
    CHECK(records.values({0x100000, 0x100000}).value() == shared(0));
    CHECK(records.record_words() == 0);
    CHECK(records.shared_words == RecordWords{value(0x100000), value(0xFFFFFFFF)});
  }

  // All the columns here rise by 10 from instance to instance, so they share one affine key.
  SECTION("an exact repeat reuses its slot even when an affine key also matches") {
    TemplateRecords records(3);
    CHECK(records.values({10, 20, 30}).value() == record(0));
    // {11, 21, 31} is {10, 20, 30} plus 1 in every instance. An offset of 1 costs one step, fewer
    // than the 3 instances, so slot 0 is reused. By contrast, the next column is 0x40000 - 10 =
    // 262134 away, which needs 9 steps.
    CHECK(records.values({11, 21, 31}).value() == record_offset(0, 1));
    // A costly offset falls back to a new slot with the same affine key...
    CHECK(records.values({0x40000, 0x4000A, 0x40014}).value() == record(1));
    // ...after which the key names the newer slot, but exact repeats still
    // find their own.
    CHECK(records.values({0x40001, 0x4000B, 0x40015}).value() == record_offset(1, 1));
    // Exact lookup comes before the affine one, so {10, 20, 30} still maps to slot 0 although its
    // key now names slot 1.
    CHECK(records.values({10, 20, 30}).value() == record(0));
    CHECK(records.values({0x40000, 0x4000A, 0x40014}).value() == record(1));
    // Only the two fresh slots count; offset results add no record words.
    CHECK(records.record_words() == 2);
  }

  SECTION("negative offsets, and offsets that do not fit 32 bits, are priced or refused") {
    TemplateRecords records(3);
    CHECK(records.values({0xFFFFFFF0, 0xFFFFFFF1, 0xFFFFFFF2}).value() == record(0));
    // 0xFFFF7FF0 - 0xFFFFFFF0 is -0x8000 = -32768, exactly one step, so the offset is taken as a
    // signed difference.
    CHECK(records.values({0xFFFF7FF0, 0xFFFF7FF1, 0xFFFF7FF2}).value() == record_offset(0, -32768));
    // 0x10 - 0xFFFFFFF0 is below the 32-bit signed range: a new slot.
    CHECK(records.values({0x10, 0x11, 0x12}).value() == record(1));
    // Instance 0's row holds its word for each slot: slot 0's base and slot 1's 0x10.
    CHECK(records.rows[0] == RecordWords{value(0xFFFFFFF0), value(0x10)});
  }

  SECTION("an offset is used only when it costs fewer steps than instances") {
    // 32767 takes 1 step and 32768 takes 2, so with 2 instances only the first is reused. With 3
    // instances, 65534 takes 2 steps, but 65535 takes 3, which is not fewer than 3.
    const auto [instances, offset, reused] = GENERATE(table<std::uint32_t, std::uint32_t, bool>({
        {2, 32767, true},
        {2, 32768, false},
        {3, 65534, true},
        {3, 65535, false},
    }));
    CAPTURE(instances, offset);
    TemplateRecords records(instances);
    std::vector<std::uint32_t> base(instances);
    std::vector<std::uint32_t> moved(instances);
    for (std::uint32_t instance = 0; instance < instances; ++instance) {
      // Spacing by 4 keeps the base column from being all equal, so it must take record slot 0.
      base[instance] = instance * 4;
      moved[instance] = instance * 4 + offset;
    }
    REQUIRE(records.values(base).value() == record(0));
    const auto expected = reused ? record_offset(0, static_cast<std::int32_t>(offset)) : record(1);
    CHECK(records.values(moved).value() == expected);
  }
}

TEST_CASE("word columns are shared when equal and interned otherwise, never offset") {
  TemplateRecords records(2);
  CHECK(records.words({symbol("tessel_stack_add_f16"), symbol("tessel_stack_add_f16")}).value() == shared(0));
  CHECK(records.words({symbol("tessel_stack_gemm"), symbol("tessel_stack_add_f16")}).value() == record(0));
  CHECK(records.words({symbol("tessel_stack_gemm"), symbol("tessel_stack_add_f16")}).value() == record(0));
  // Differing plain values given through words still take a slot of their own, just like symbols.
  CHECK(records.words({value(4), value(5)}).value() == record(1));
  // `words` leaves no affine key behind, so a numeric column one above it is
  // a slot of its own.
  CHECK(records.values({5, 6}).value() == record(2));
  // A numeric column equal to a word column shares its slot.
  CHECK(records.values({4, 5}).value() == record(1));
  // shared interns into the same table that equal word columns use, so the symbol finds index 0
  // again. It also takes value 7, although an equal numeric column of 7 would be a constant.
  CHECK(records.shared(symbol("tessel_stack_add_f16")).value() == shared(0));
  CHECK(records.shared(value(7)).value() == shared(1));
  // Slot 0 holds the symbols, slot 1 the words {4, 5} and slot 2 the values {5, 6}, split across
  // the two instance rows.
  CHECK(records.rows == std::vector<RecordWords>{{symbol("tessel_stack_gemm"), value(4), value(5)},
                                                  {symbol("tessel_stack_add_f16"), value(5), value(6)}});
}

// Slot and shared indexes are 16-bit, so 0x10000 entries (0 to 0xFFFF) fit and the next one fails.
TEST_CASE("the 65,537th slot or shared word fails and leaves the builder unchanged") {
  SECTION("slots") {
    TemplateRecords records(2);
    for (std::uint32_t slot = 0; slot <= 0xFFFF; ++slot) {
      // Each distinct column gets the next slot, so the returned index equals the loop counter.
      REQUIRE(records.push_column({value(slot), value(slot + 1)}).value() == slot);
    }
    CHECK_THAT(records.push_column({value(0), value(1)}),
               fails_with("out of range integral type conversion attempted"));
    // values and words fail the same way once they would need a new slot.
    CHECK_THAT(records.values({7, 9}), fails_with("out of range integral type conversion attempted"));
    CHECK_THAT(records.words({symbol("a"), symbol("b")}),
               fails_with("out of range integral type conversion attempted"));
    CHECK(records.record_words() == 0x10000);
    // push_column registered nothing in the exact or affine lookups, and the failed calls added
    // nothing either.
    CHECK(records.columns.empty());
    CHECK(records.affine_columns.empty());
    // Requests that need no slot still succeed.
    CHECK(records.values({7, 7}).value() == constant(7));
    CHECK(records.words({symbol("a"), symbol("a")}).value() == shared(0));
  }

  SECTION("shared words") {
    TemplateRecords records(2);
    for (std::uint32_t index = 0; index <= 0xFFFF; ++index) {
      // Every equal column at or above 0x100000 is shared, so each distinct value takes the next
      // shared index.
      REQUIRE(records.shared(value(0x100000 + index)).value() == shared(static_cast<std::uint16_t>(index)));
    }
    // A new large equal column would need index 0x10000 and fails; the sizes below show nothing
    // was added.
    CHECK_THAT(records.values({0x200000, 0x200000}), fails_with("out of range integral type conversion attempted"));
    CHECK(records.shared_words.size() == 0x10000);
    CHECK(records.shared_values.size() == 0x10000);
    // Existing entries are still found by value after the failure.
    CHECK(records.values({0x100005, 0x100005}).value() == shared(5));
  }
}

TEST_CASE("a column must hold one word per instance") {
  TemplateRecords records(2);
  CHECK_THAT(records.values({1, 2, 3}), fails_with("template record column has 3 words for 2 instances"));
  CHECK_THAT(records.words({value(1)}), fails_with("template record column has 1 words for 2 instances"));
  CHECK_THAT(records.push_column({}), fails_with("template record column has 0 words for 2 instances"));
  CHECK(records.record_words() == 0);

  // With zero instances the emptiness check reports instead of a count mismatch.
  TemplateRecords none(0);
  CHECK_THAT(none.values({}), fails_with("template record column is empty"));
  CHECK_THAT(none.words({}), fails_with("template record column is empty"));
}

TEST_CASE("template values and record words have debug texts") {
  CHECK(fmt::format("{}", constant(16)) == "Constant(16)");
  CHECK(fmt::format("{}", record(3)) == "Record(3)");
  // The {:?} form names the fields of a RecordOffset.
  CHECK(fmt::format("{:?}", record_offset(0, -1)) == "RecordOffset { slot: 0, offset: -1 }");
  CHECK(fmt::format("{}", shared(2)) == "Shared(2)");
  CHECK(fmt::format("{}", value(10)) == "Value(10)");
  CHECK(fmt::format("{}", symbol("tessel_stack_add_f16")) == "Symbol(\"tessel_stack_add_f16\")");
}

namespace {

// The word that `value` gives instance `instance`, by the template's own
// rules: a constant, a record slot, a slot plus an offset, or a shared word.
std::optional<tessel_runtime::static_codegen::RecordWord> materialise(const TemplateRecords& records,
                                                                      const tessel_runtime::static_codegen::TemplateValue& value,
                                                                      std::size_t instance) {
  using V = tessel_runtime::static_codegen::TemplateValue;
  using W = tessel_runtime::static_codegen::RecordWord;
  // A constant of 0x100000 or more counts as a mismatch, since equal columns that large must come
  // back shared.
  if (const auto* constant = value.get_if<V::Constant>()) {
    if (constant->value >= 0x100000) return std::nullopt;
    return W::Value{constant->value};
  }
  // A slot yields whatever the instance's row holds at that slot, value or symbol.
  if (const auto* slot = value.get_if<V::Record>()) return records.rows.at(instance).at(slot->slot);
  if (const auto* offset = value.get_if<V::RecordOffset>()) {
    // Offsets apply only to numeric base words; a symbol base counts as a mismatch.
    const auto* base = records.rows.at(instance).at(offset->slot).get_if<W::Value>();
    if (base == nullptr) return std::nullopt;
    // The sum is formed in 64 bits and truncated, so it wraps modulo 2^32. For example, 0xFFFFFFF0
    // + 32 gives 0x10.
    return W::Value{static_cast<std::uint32_t>(std::int64_t{base->value} + offset->offset)};
  }
  // Any remaining alternative is taken to be Shared and read from shared_words.
  return records.shared_words.at(value.get_if<V::Shared>()->index);
}

}  // namespace

TEST_CASE("property: every value the builder returns reproduces its column for every instance") {
  // A fixed seed makes each failing sequence repeat on every run.
  std::mt19937 random(7031);
  for (int trial = 0; trial < 200; ++trial) {
    const std::size_t instances = std::uniform_int_distribution<std::size_t>(2, 30)(random);
    TemplateRecords records(instances);
    std::vector<std::pair<RecordWords, tessel_runtime::static_codegen::TemplateValue>> requests;
    // Every instance starts at 0x50000, so a first repeat or shift gives an all-equal column below
    // the shared threshold.
    std::vector<std::uint32_t> previous(instances, 0x50000);
    for (int request = 0; request < 40; ++request) {
      std::vector<std::uint32_t> column = previous;
      // Cases 4 and 5 fall to the default of random bytes per instance, so a third of the draws
      // give small, mostly distinct columns.
      switch (std::uniform_int_distribution<int>(0, 5)(random)) {
        case 0: column.assign(instances, static_cast<std::uint32_t>(random())); break;  // equal values
        case 1: break;                                                                   // an exact repeat
        case 2: {                                                                        // an affine shift
          // Shifts of up to 200000 can take up to 7 steps. Small instance counts therefore see
          // both offset reuse and new slots, and the unsigned add may wrap.
          const auto shift = static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0, 200000)(random));
          for (auto& entry : column) entry += shift;
          break;
        }
        case 3: {  // a symbol column
          RecordWords words;
          for (std::size_t instance = 0; instance < instances; ++instance) {
            words.push_back(symbol(fmt::format("k{}", random() % 2)));
          }
          const auto result = records.words(words).value();
          requests.emplace_back(words, result);
          // Skipping the update of previous lets the next repeat or shift build on the last
          // numeric column.
          continue;
        }
        default:
          for (auto& entry : column) entry = static_cast<std::uint32_t>(random() % 0x100);
          break;
      }
      previous = column;
      const auto result = records.values(column).value();
      requests.emplace_back(tessel_runtime::static_codegen::value_words(column), result);
    }
    CAPTURE(trial, instances);
    // Checking only after all 40 requests also shows that later requests did not disturb the rows
    // or shared words that earlier results read.
    for (const auto& [column, result] : requests) {
      CAPTURE(result);
      for (std::size_t instance = 0; instance < instances; ++instance) {
        CHECK(materialise(records, result, instance) == std::optional{column[instance]});
      }
    }
  }
}
