// Checks of the static_codegen module: template records, compute templating,
// exchange/compute runs, record patches and template planning.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessel_checks/check.hpp"
#include "tessel_exchange/instruction.hpp"
#include "tessel_runtime/static_codegen/compute_templating.hpp"
#include "tessel_runtime/static_codegen/exchange_compute_runs.hpp"
#include "tessel_runtime/static_codegen/template_patches.hpp"
#include "tessel_runtime/static_codegen/template_planning.hpp"
#include "tessel_runtime/static_codegen/template_records.hpp"
#include "tessel_testing/static_codegen_fixtures.hpp"

namespace tessel_runtime::static_codegen::tests {

using tessel_compiler::LoweredComputeCommand;
using tessel_compiler::LoweredTileProgram;
using tessel_compiler::LoweredTileStep;
using tessel_compiler::TensorId;

namespace {

constexpr std::uint16_t TILE = 7;

// Asserts that `patch` turns `previous` into `next`.
void check_patch_turns(const RecordWords& previous, const RecordWords& next, const StaticTemplatePatch& patch) {
  // The copy starts as `previous` and only patched slots are overwritten, so the final comparison
  // with `next` also proves that every unpatched slot already matched.
  RecordWords applied = previous;
  for (const auto& [slot, change] : patch) {
    // A slot must lie inside both records; records of unequal length pass only if no patch entry
    // points past the shorter one.
    TESSEL_CHECK(slot < previous.size() && slot < next.size());
    const auto& before = previous[slot];
    const auto& expected = next[slot];
    // A delta entry is accepted only between two plain values. It is checked in 64-bit arithmetic
    // so that negative deltas and sums past 32 bits do not wrap: before 10 with delta 4 must give
    // exactly 14.
    if (const auto* delta = change.get_if<StaticTemplatePatchValue::Delta>()) {
      const auto* before_value = before.get_if<RecordWord::Value>();
      const auto* expected_value = expected.get_if<RecordWord::Value>();
      if (before_value == nullptr || expected_value == nullptr) {
        throw checks::CheckFailure("invalid template patch encoding");
      }
      TESSEL_CHECK_EQ(std::int64_t{before_value->value} + delta->delta, std::int64_t{expected_value->value});
      applied[slot] = expected;
    } else {
      // Any change that is not a delta is treated as a whole replacement word, which must equal
      // the target slot exactly.
      const auto& word = change.get_if<StaticTemplatePatchValue::Word>()->word;
      TESSEL_CHECK_EQ(word, expected);
      applied[slot] = word;
    }
    // Every entry must actually change its slot; an entry that rewrites a slot to its current
    // content fails the check.
    TESSEL_CHECK(before != expected);
  }
  TESSEL_CHECK_EQ(applied, next);
}

}  // namespace

// Alternating exchange and compute steps, where the computes differ in address (0x54000, then
// 0x58000) and the last two take the argument 64, must yield no runs and must leave the cursor
// where it started.
void leaves_irregular_or_argument_taking_calls_unrolled() {
  const LoweredTileProgram program{{exchange(0, true), compute(1, 0x54000, {}), exchange(2, true),
                                    compute(3, 0x58000, {}), exchange(4, true), compute(5, 0x58000, {64}),
                                    exchange(6, true), compute(7, 0x58000, {64})},
                                   TILE};
  const std::vector<std::uint32_t> plan_addresses{0x52000, 0x52020, 0x52040, 0x52060};
  // The planner must succeed here; only the absence of runs is under test.
  const auto planned = plan_exchange_compute_runs(program, plan_addresses, {.cursor = 0x53000, .enabled = true}).value();
  TESSEL_CHECK(planned.runs.empty());
  TESSEL_CHECK_EQ(planned.cursor, 0x53000U);
}

// Three exchange/compute pairs with the same compute address and no arguments are expected to form
// one run of three iterations starting at step 0.
void plans_fixed_compute_abi_run_with_per_exchange_table() {
  const LoweredTileProgram program{{exchange(0, true), compute(1, 0x54000, {}), exchange(2, false),
                                    compute(3, 0x54000, {}), exchange(4, true), compute(5, 0x54000, {})},
                                   TILE};
  const std::vector<std::uint32_t> plan_addresses{0x52000, 0x52020, 0x52040};
  // The cursor 0x53002 is not 4-byte aligned, so the table is expected at the next multiple of 4,
  // 0x53004.
  const auto planned = plan_exchange_compute_runs(program, plan_addresses, {.cursor = 0x53002, .enabled = true}).value();
  TESSEL_CHECK_EQ(planned.runs.size(), 1U);
  const auto& run = planned.runs.front();
  TESSEL_CHECK_EQ(run.start_step, 0U);
  TESSEL_CHECK_EQ(run.iterations, 3U);
  TESSEL_CHECK(run.table_address % 4 == 0);
  TESSEL_CHECK_EQ(run.table_address, 0x53002U + 2);
  TESSEL_CHECK_EQ(run.table_entries.size(), 3U);
  for (std::size_t entry = 0; entry < run.table_entries.size(); ++entry) {
    // Each table entry holds the plan address of its exchange, with bit 0 carrying that exchange's
    // flag: entries 0 and 2 come from exchanges built with true, so 0x52000 | 1 and 0x52040 | 1,
    // while entry 1 stays 0x52020.
    TESSEL_CHECK_EQ(run.table_entries[entry] & ~1U, plan_addresses[entry]);
    TESSEL_CHECK_EQ((run.table_entries[entry] & 1U) == 1U, entry != 1);
  }
  // One 4-byte word per iteration follows the table start, so the cursor ends at 0x53004 + 4 x 3 =
  // 0x53010.
  TESSEL_CHECK_EQ(planned.cursor - run.table_address, 4 * run.iterations);
}

// This is the same regular shape that forms a run above, but with `.enabled = false` no run is
// planned and the cursor does not move.
void profiling_can_disable_compaction_without_changing_plan_extent() {
  const LoweredTileProgram program{
      {exchange(0, true), compute(1, 0x54000, {}), exchange(2, true), compute(3, 0x54000, {})}, TILE};
  const std::vector<std::uint32_t> plan_addresses{0x52000, 0x52020};
  const auto planned = plan_exchange_compute_runs(program, plan_addresses, {.cursor = 0x53000, .enabled = false}).value();
  TESSEL_CHECK(planned.runs.empty());
  TESSEL_CHECK_EQ(planned.cursor, 0x53000U);
}

// With two columns the shifted values get a second record of their own. With 27 columns the same
// shift of 0x20000 (131072) is expressed as record 0 plus an offset, matching the name's rule that
// reuse must save memory overall.
void template_affine_reuse_requires_net_sram_savings() {
  TemplateRecords two(2);
  TESSEL_CHECK_EQ(two.values({1, 2}).value(), record(0));
  TESSEL_CHECK_EQ(two.values({0x20001, 0x20002}).value(), record(1));

  std::vector<std::uint32_t> base;
  std::vector<std::uint32_t> shifted;
  for (std::uint32_t value = 1; value <= 27; ++value) {
    base.push_back(value);
    shifted.push_back(value + 0x20000);
  }
  TemplateRecords many(27);
  TESSEL_CHECK_EQ(many.values(base).value(), record(0));
  TESSEL_CHECK_EQ(many.values(shifted).value(), record_offset(0, 131072));
}

void template_compute_accepts_three_inputs_with_three_arguments() {
  // The fixture command with three arguments gets one more input appended, so that the command has
  // the three inputs named in the check.
  LoweredComputeCommand first = compute(3, 0x54000, {8, 64, 1024}).get_if<LoweredTileStep::Compute>()->command;
  first.inputs.push_back(TensorId(4));
  first.input_addresses.push_back(0x58000);
  LoweredComputeCommand second = first;
  // The two instances differ only in output address, 4096 bytes apart.
  second.output_address += 4096;
  // The instance lists hold references, so `first` and `second` must outlive `commands`.
  const std::vector<InstanceCommands> commands{{std::cref(first)}, {std::cref(second)}};
  TemplateRecords records(2);
  const auto step = plan_template_compute_step(commands, 0, records, "test", 3).value();
  const auto* call = step.get_if<StaticTemplateStep::Compute>();
  TESSEL_CHECK(call != nullptr);
  TESSEL_CHECK_EQ(call->operands.size(), 7U);
}

void template_patch_span_omits_empty_segment_groups() {
  // Slots 131 and 134 are the only patched slots, inside a slot range of 64 to 256.
  const StaticTemplatePatch patch{{131, StaticTemplatePatchValue::Delta{4}},
                                  {134, StaticTemplatePatchValue::Word{RecordWord::Value{9}}}};
  const SlotRange slots{64, 256};
  const auto span = template_patch_group_span(slots, patch);
  TESSEL_CHECK(span.has_value());
  // The expected span is much narrower than the full slot range, because groups with no patched
  // slot are left out.
  TESSEL_CHECK_EQ(*span, (SlotRange{64, 96}));
  TESSEL_CHECK_EQ(template_patch_storage_words_range(slots, patch), 5U);
}

void template_records_intern_repeated_instance_columns() {
  TemplateRecords records(3);
  // The column's first sighting gets record 0.
  const auto first = records.values({10, 20, 30}).value();
  TESSEL_CHECK_EQ(first, record(0));
  // The same column is interned: asking again returns the existing record instead of adding one.
  TESSEL_CHECK_EQ(records.values({10, 20, 30}).value(), first);
  // Each value is one more than in record 0, so the column is record 0 with offset 1 and takes no
  // storage of its own.
  TESSEL_CHECK_EQ(records.values({11, 21, 31}).value(), record_offset(0, 1));
  // A column equal across all instances goes to `shared_words` as shared word 0 instead of the
  // per-instance rows.
  TESSEL_CHECK_EQ(records.values({0x3F800000, 0x3F800000, 0x3F800000}).value(), shared(0));
  // There is one row per instance, each holding only its value from the first column: the offset
  // and shared columns add nothing to the rows.
  const std::vector<RecordWords> rows{{RecordWord::Value{10}}, {RecordWord::Value{20}}, {RecordWord::Value{30}}};
  TESSEL_CHECK_EQ(records.rows, rows);
  TESSEL_CHECK_EQ(records.shared_words, RecordWords{RecordWord::Value{0x3F800000}});
}

void templates_align_rotated_tile_work_by_global_phase() {
  // Instance one is an exchange followed by two calls in phase 1; instance two is an exchange
  // followed by a single call. Both must fit one three-step template.
  const LoweredTileProgram program{{exchange(0, true), compute_with_operation(1, 0x54000, {}, "gemm_f16_accumulate"),
                                    compute_with_operation(1, 0x58000, {}, "add_f16"), exchange(2, false),
                                    compute_with_operation(3, 0x5C000, {}, "add_f16")},
                                   TILE};
  const std::vector<StaticTemplateRegion> regions{{"encoder_layer", {{0, 2}, {2, 4}}}};
  const std::vector<std::uint32_t> plan_addresses{0x52000, 0x52020};
  const std::vector<std::vector<std::uint32_t>> plan_rows{{1, 2, 3}, {1, 2, 4}};
  const std::vector<std::optional<StaticPlanPatch>> plan_patches{StaticPlanPatch{0x52004, 1, 0x78001238},
                                                                 std::nullopt};
  const auto planned = plan_static_templates(program, plan_addresses, plan_rows, plan_patches, regions,
                                             {.cursor = 0x53002, .cyclic = true})
                             .value();

  // Both instances fold into a single plan; step ranges 0 to 3 and 3 to 5 reflect their three and
  // two steps.
  TESSEL_CHECK_EQ(planned.plans.size(), 1U);
  const auto& plan = planned.plans.front();
  TESSEL_CHECK_EQ(plan.name, "encoder_layer");
  TESSEL_CHECK_EQ(plan.instance_steps, (std::vector<tessel::StepRange>{{0, 3}, {3, 5}}));
  TESSEL_CHECK_EQ(plan.steps.size(), 3U);

  const auto* exchange_step = plan.steps[0].get_if<StaticTemplateStep::Exchange>();
  TESSEL_CHECK(exchange_step != nullptr);
  TESSEL_CHECK(exchange_step->sender_word_offset == std::optional<std::uint16_t>{1});
  TESSEL_CHECK(!exchange_step->sender_address.has_value());
  TESSEL_CHECK(exchange_step->sender_instruction.has_value());
  TESSEL_CHECK_EQ(exchange_step->plan_words.size(), 1U);
  // The plan address (0x52000 versus 0x52020) and the active flag (true versus false) differ
  // between instances, so both must be read from records.
  TESSEL_CHECK(exchange_step->plan_address.get_if<TemplateValue::Record>() != nullptr);
  TESSEL_CHECK(exchange_step->active.get_if<TemplateValue::Record>() != nullptr);

  const auto* first_call = plan.steps[1].get_if<StaticTemplateStep::Compute>();
  TESSEL_CHECK(first_call != nullptr);
  TESSEL_CHECK(first_call->kernel.has_value());
  TESSEL_CHECK(!first_call->condition.has_value());
  const auto* second_call = plan.steps[2].get_if<StaticTemplateStep::Compute>();
  TESSEL_CHECK(second_call != nullptr);
  // Only the first instance has a second call, so that template step runs under a condition.
  TESSEL_CHECK(second_call->condition.has_value());

  TESSEL_CHECK_EQ(plan.records.size(), 2U);
  // All instance records have the same width, which lets a patch map one record onto the next slot
  // by slot.
  TESSEL_CHECK_EQ(plan.records[0].size(), plan.records[1].size());
  TESSEL_CHECK(planned.cursor > plan.record_secondary_addresses.front());
  // There are three patches and the first is empty. The second turns record 0 into record 1, and
  // the third turns record 1 back into record 0, matching the cyclic option.
  TESSEL_CHECK_EQ(plan.patch_addresses.size(), 3U);
  TESSEL_CHECK_EQ(plan.patches.size(), 3U);
  TESSEL_CHECK(plan.patches[0].empty());
  check_patch_turns(plan.records[0], plan.records[1], plan.patches[1]);
  check_patch_turns(plan.records[1], plan.records[0], plan.patches[2]);
}

}  // namespace tessel_runtime::static_codegen::tests

namespace tessel_runtime::checks {

std::span<const CheckDescriptor> static_codegen_checks() {
  namespace tests = static_codegen::tests;
  // The table is static, so the returned span stays valid after the call. A check runs only if it
  // is listed here under its qualified name.
  static constexpr CheckDescriptor checks[] = {
      {"static_codegen::tests::leaves_irregular_or_argument_taking_calls_unrolled",
       &tests::leaves_irregular_or_argument_taking_calls_unrolled},
      {"static_codegen::tests::plans_fixed_compute_abi_run_with_per_exchange_table",
       &tests::plans_fixed_compute_abi_run_with_per_exchange_table},
      {"static_codegen::tests::profiling_can_disable_compaction_without_changing_plan_extent",
       &tests::profiling_can_disable_compaction_without_changing_plan_extent},
      {"static_codegen::tests::template_affine_reuse_requires_net_sram_savings",
       &tests::template_affine_reuse_requires_net_sram_savings},
      {"static_codegen::tests::template_compute_accepts_three_inputs_with_three_arguments",
       &tests::template_compute_accepts_three_inputs_with_three_arguments},
      {"static_codegen::tests::template_patch_span_omits_empty_segment_groups",
       &tests::template_patch_span_omits_empty_segment_groups},
      {"static_codegen::tests::template_records_intern_repeated_instance_columns",
       &tests::template_records_intern_repeated_instance_columns},
      {"static_codegen::tests::templates_align_rotated_tile_work_by_global_phase",
       &tests::templates_align_rotated_tile_work_by_global_phase},
  };
  return checks;
}

}  // namespace tessel_runtime::checks
