// Phase step ranges, compute step templating and exchange/compute runs.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tessel_runtime/static_codegen/compute_templating.hpp"
#include "tessel_runtime/static_codegen/exchange_compute_runs.hpp"
#include "tessel_runtime/static_codegen/step_ranges.hpp"
#include "tessel_testing/matchers.hpp"
#include "tessel_testing/oracles.hpp"
#include "tessel_testing/static_codegen_fixtures.hpp"

using namespace tessel_runtime::static_codegen::tests;
using tessel_testing::apply_patch;
using tessel_testing::fails_with;
using tessel_testing::is_ok;
using tessel::PhaseRange;
using tessel::StepRange;
using tessel_compiler::LoweredComputeCommand;
using tessel_compiler::LoweredTileProgram;
using tessel_compiler::LoweredTileStep;
using tessel_runtime::static_codegen::ExchangeComputeRun;
using tessel_runtime::static_codegen::InstanceCommands;
using tessel_runtime::static_codegen::phase_range_to_step_range;
using tessel_runtime::static_codegen::phase_step_ranges;
using tessel_runtime::static_codegen::plan_exchange_compute_runs;
using tessel_runtime::static_codegen::plan_template_compute_step;
using tessel_runtime::static_codegen::RecordWords;
using tessel_runtime::static_codegen::same_compute_abi;
using tessel_runtime::static_codegen::StaticTemplateStep;
using tessel_runtime::static_codegen::step_phase;
using tessel_runtime::static_codegen::TemplateRecords;
using tessel_runtime::static_codegen::tests::compute;
using tessel_runtime::static_codegen::tests::compute_with_operation;
using tessel_runtime::static_codegen::tests::exchange;

namespace {

// Steps of phases 0, 1, 1, 2, 3.
LoweredTileProgram rotated_program() {
  // Step indices: 0 is an active exchange of phase 0, 1 and 2 are the gemm and add of phase 1, 3
  // is an inactive exchange of phase 2, and 4 is an add of phase 3. Expected step ranges below
  // count on these indices.
  return {{exchange(0, true), compute_with_operation(1, 0x54000, {}, "gemm_f16_accumulate"),
           compute_with_operation(1, 0x58000, {}, "add_f16"), exchange(2, false),
           compute_with_operation(3, 0x5C000, {}, "add_f16")},
          7};
}

// Copies the command out of a compute step; callers here pass only compute steps, since get_if
// gives null for other kinds.
LoweredComputeCommand command_of(const LoweredTileStep& step) { return step.get_if<LoweredTileStep::Compute>()->command; }

// Formats a list like "[[0, 1), [1, 3)]" so a whole list compares as one string.
std::string text(const std::vector<StepRange>& ranges) { return fmt::format("{}", ranges); }

}  // namespace

TEST_CASE("every kind of step has a phase") {
  // IdleCompute reports its second field, 11, as its phase, as the other step kinds report theirs.
  CHECK(step_phase(exchange(4, false)) == 4);
  CHECK(step_phase(compute(9, 0x54000, {})) == 9);
  CHECK(step_phase(LoweredTileStep::IdleCompute{tessel_compiler::OpId(2), 11}) == 11);
}

TEST_CASE("phase ranges map to the step ranges that carry them") {
  const auto program = rotated_program();
  // A step range runs from the first step whose phase reaches start to the first whose phase
  // reaches end. Phases [0, 2) cover phases 0, 1 and 1, giving [0, 3). [3, 100) ends at step 5,
  // the program end, because no step reaches phase 100.
  const auto [start, end, first_step, last_step] = GENERATE(table<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>({
      {0, 2, 0, 3},
      {2, 4, 3, 5},
      {1, 2, 1, 3},
      {0, 9, 0, 5},
      {3, 100, 4, 5},
  }));
  CAPTURE(start, end);
  CHECK(phase_range_to_step_range(program, PhaseRange{start, end}).value() == StepRange{first_step, last_step});
}

TEST_CASE("phase ranges without steps, empty or out of phase order are refused") {
  const auto empty_range = "static template phase range is empty";
  const auto not_contiguous = "static template phase range does not map to contiguous tile steps";
  const auto program = rotated_program();
  // An end at or before the start is "empty", as in (2, 2) and (3, 1). A range holding no steps,
  // such as phases past the last phase 3 or any range over an empty program, is "not contiguous".
  CHECK_THAT(phase_range_to_step_range(program, PhaseRange{2, 2}), fails_with(empty_range));
  CHECK_THAT(phase_range_to_step_range(program, PhaseRange{3, 1}), fails_with(empty_range));
  CHECK_THAT(phase_range_to_step_range(program, PhaseRange{5, 7}), fails_with(not_contiguous));
  CHECK_THAT(phase_range_to_step_range(LoweredTileProgram{{}, 7}, PhaseRange{0, 1}), fails_with(not_contiguous));
  // Phases 0, 5, 1, 1, 1: the binary search for [0, 2) ends after the last
  // step and meets phase 5 inside.
  const LoweredTileProgram unordered{
      {exchange(0, true), exchange(5, true), exchange(1, true), exchange(1, true), exchange(1, true)}, 7};
  CHECK_THAT(phase_range_to_step_range(unordered, PhaseRange{0, 2}), fails_with(not_contiguous));
}

TEST_CASE("step ranges are cut into one sub-range per phase") {
  const auto program = rotated_program();
  // Each phase gets its slice of the step range: phase 0 gets [0, 1) and phase 1 gets the two
  // computes, [1, 3). In the third check, phase 2 has no step inside [0, 3), so it gets an empty
  // [3, 3) at the cursor.
  CHECK(text(phase_step_ranges(program, {0, 3}, {0, 2}).value()) == "[[0, 1), [1, 3)]");
  CHECK(text(phase_step_ranges(program, {3, 5}, {2, 4}).value()) == "[[3, 4), [4, 5)]");
  CHECK(text(phase_step_ranges(program, {0, 3}, {0, 3}).value()) == "[[0, 1), [1, 3), [3, 3)]");
  // A phase without steps in the middle keeps the cursor where it is.
  const LoweredTileProgram gapped{{exchange(0, true), exchange(2, true)}, 7};
  CHECK(text(phase_step_ranges(gapped, {0, 2}, {0, 3}).value()) == "[[0, 1), [1, 1), [1, 2)]");

  const auto not_ordered = "static template steps are not ordered by phase";
  // Every step in the range must have a phase inside the phase range. Step 0, of phase 0, falls
  // outside [1, 2), and steps 3 and 4 fall outside [0, 2).
  CHECK_THAT(phase_step_ranges(program, {0, 3}, {1, 2}), fails_with(not_ordered));
  CHECK_THAT(phase_step_ranges(program, {0, 5}, {0, 2}), fails_with(not_ordered));
  // Step ranges that are inverted or reach past the program are never read past its end.
  CHECK_THAT(phase_step_ranges(program, {4, 9}, {3, 4}), fails_with(not_ordered));
  CHECK_THAT(phase_step_ranges(program, {3, 1}, {2, 4}), fails_with(not_ordered));
}

TEST_CASE("a compute call position becomes one template step") {
  SECTION("three inputs with three arguments: the differing output address takes a slot") {
    // The extra input 4 at 0x58000 gives the command three inputs alongside its three arguments.
    LoweredComputeCommand first = command_of(compute(3, 0x54000, {8, 64, 1024}));
    first.inputs.push_back(tessel_compiler::TensorId(4));
    first.input_addresses.push_back(0x58000);
    LoweredComputeCommand second = first;
    second.output_address += 4096;
    const std::vector<InstanceCommands> commands{{std::cref(first)}, {std::cref(second)}};
    TemplateRecords records(2);
    // The arguments are the per-instance call lists, call position 0, records with one row per
    // instance, and a name and phase that appear only in error messages.
    const auto step = plan_template_compute_step(commands, 0, records, "test", 3).value();
    const auto& call = *step.get_if<StaticTemplateStep::Compute>();
    CHECK(call.operation == "gemm_f16_accumulate");
    // Operands are ordered output, inputs, then arguments. Only the output differs, so it alone
    // becomes record(0), holding 0x80000 and 0x80000 + 4096 = 0x81000. Equal operands are inlined
    // as constants.
    CHECK(call.operands == std::vector{record(0), constant(0x50000), constant(0x54000), constant(0x58000), constant(8),
                                       constant(64), constant(1024)});
    CHECK_FALSE(call.kernel.has_value());
    CHECK_FALSE(call.condition.has_value());
    CHECK(records.rows == std::vector<RecordWords>{{value(0x80000)}, {value(0x81000)}});
  }

  SECTION("different kernels take a symbol column") {
    const auto gemm = command_of(compute_with_operation(1, 0x54000, {}, "gemm_f16_accumulate"));
    const auto add = command_of(compute_with_operation(1, 0x54000, {}, "add_f16"));
    const std::vector<InstanceCommands> commands{{std::cref(gemm)}, {std::cref(add)}};
    TemplateRecords records(2);
    // Differing operations add a kernel column, while the reported operation is the first
    // instance's. Row words are symbols made as "tessel_stack_" plus the operation.
    const auto step = plan_template_compute_step(commands, 0, records, "test", 1).value();
    const auto& call = *step.get_if<StaticTemplateStep::Compute>();
    CHECK(call.operation == "gemm_f16_accumulate");
    CHECK(call.kernel == std::optional{record(0)});
    CHECK_FALSE(call.condition.has_value());
    CHECK(records.rows == std::vector<RecordWords>{{symbol("tessel_stack_gemm_f16_accumulate")},
                                                    {symbol("tessel_stack_add_f16")}});
  }

  SECTION("a call only some instances make: condition first, then kernel, then operands") {
    const auto gemm = command_of(compute_with_operation(1, 0x54000, {}, "gemm_f16_accumulate"));
    const auto add = command_of(compute_with_operation(1, 0x58000, {}, "add_f16"));
    const auto other = command_of(compute_with_operation(1, 0x5C000, {}, "add_f16"));
    // Instance 0 calls gemm then add; instance 1 calls add once; instance 2 calls add then gemm.
    const std::vector<InstanceCommands> commands{
        {std::cref(gemm), std::cref(add)}, {std::cref(add)}, {std::cref(other), std::cref(gemm)}};
    TemplateRecords records(3);
    const auto step = plan_template_compute_step(commands, 1, records, "test", 1).value();
    const auto& call = *step.get_if<StaticTemplateStep::Compute>();
    CHECK(call.operation == "add_f16");
    // At call position 1, instance 0 reaches add, instance 1 has no call and instance 2 reaches
    // gemm. The condition column holds 1, 0, 1 and the operation comes from the first instance
    // that has the call.
    CHECK(call.condition == std::optional{record(0)});
    CHECK(call.kernel == std::optional{record(1)});
    // The instance without the call repeats the first call's addresses.
    CHECK(call.operands == std::vector{constant(0x80000), constant(0x50000), record(2)});
    // The absent instance has value 0 for condition and kernel. Its second input repeats 0x58000,
    // and instance 2's 0x54000 makes that column record(2). The output and first input agree
    // everywhere and stay constants.
    CHECK(records.rows == std::vector<RecordWords>{{value(1), symbol("tessel_stack_add_f16"), value(0x58000)},
                                                    {value(0), value(0), value(0x58000)},
                                                    {value(1), symbol("tessel_stack_gemm_f16_accumulate"),
                                                     value(0x54000)}});
  }

  SECTION("an instance without the call is covered by the condition alone") {
    const auto first = command_of(compute(1, 0x54000, {}));
    const auto second = command_of(compute(1, 0x58000, {}));
    const std::vector<InstanceCommands> commands{{std::cref(first), std::cref(second)}, {std::cref(first)}};
    TemplateRecords records(2);
    // Only instance 0 reaches call 1. The absent instance copies its addresses, so every operand
    // stays constant and no kernel column is needed.
    const auto step = plan_template_compute_step(commands, 1, records, "test", 1).value();
    const auto& call = *step.get_if<StaticTemplateStep::Compute>();
    CHECK(call.condition == std::optional{record(0)});
    CHECK_FALSE(call.kernel.has_value());
    CHECK(call.operands == std::vector{constant(0x80000), constant(0x50000), constant(0x58000)});
  }
}

TEST_CASE("compute calls of unsupported or differing shapes are refused") {
  // All addresses are 0x50000 and all arguments are 1, so the only thing that differs between
  // built commands is their counts.
  const auto with = [](std::size_t inputs, std::size_t arguments) {
    LoweredComputeCommand command = command_of(compute(1, 0x54000, {}));
    command.input_addresses.assign(inputs, 0x50000);
    command.arguments.assign(arguments, 1);
    return command;
  };
  // Rows with equal counts test the shape rule. 1 input with 6 arguments and 7 inputs with none
  // pass, while 4 with 4 and 0 with 3 are refused. Unequal counts between instances "change" the
  // ABI, and an empty message means success is expected.
  const auto [first_inputs, first_arguments, second_inputs, second_arguments, message] =
      GENERATE(table<std::size_t, std::size_t, std::size_t, std::size_t, std::string>({
          {4, 4, 4, 4, "template layer has unsupported compute ABI in phase 2 call 0"},
          {0, 3, 0, 3, "template layer has unsupported compute ABI in phase 2 call 0"},
          {1, 6, 1, 6, ""},
          {7, 0, 7, 0, ""},
          {2, 2, 2, 3, "template layer changes compute ABI in phase 2 call 0"},
          {2, 2, 3, 2, "template layer changes compute ABI in phase 2 call 0"},
          // The shape check comes first: differing counts are reported even when
          // the first call's own shape is unsupported.
          {0, 1, 1, 1, "template layer changes compute ABI in phase 2 call 0"},
      }));
  CAPTURE(first_inputs, first_arguments, second_inputs, second_arguments);
  const auto first = with(first_inputs, first_arguments);
  const auto second = with(second_inputs, second_arguments);
  const std::vector<InstanceCommands> commands{{std::cref(first)}, {std::cref(second)}};
  TemplateRecords records(2);
  // Name "layer" and phase 2 form the messages, as in "template layer ... phase 2 call 0".
  const auto result = plan_template_compute_step(commands, 0, records, "layer", 2);
  if (message.empty()) {
    CHECK(result.has_value());
  } else {
    CHECK_THAT(result, fails_with(message));
  }
}

TEST_CASE("a call position that no instance reaches is an error") {
  const auto first = command_of(compute(1, 0x54000, {}));
  const std::vector<InstanceCommands> commands{{std::cref(first)}, {}};
  TemplateRecords records(2);
  // Instance 1 has no calls and instance 0 has only one, so nothing supplies call 1. Earlier
  // sections show that a single instance would have been enough.
  CHECK_THAT(plan_template_compute_step(commands, 1, records, "layer", 4),
             fails_with("template layer has no call in phase 4 call 1"));
}

TEST_CASE("the compute ABI compares kernel name, output, inputs and arguments only") {
  const auto base = command_of(compute(1, 0x54000, {4}));
  auto other_phase = command_of(compute(9, 0x54000, {4}));
  other_phase.specialization.shape = {1};
  other_phase.inputs = {};
  // Phase, specialization shape and input tensor ids are ignored. Input address (0x58000 against
  // 0x54000), arguments (5 against 4), operation and output address all count.
  CHECK(same_compute_abi(base, other_phase));
  CHECK_FALSE(same_compute_abi(base, command_of(compute(1, 0x58000, {4}))));
  CHECK_FALSE(same_compute_abi(base, command_of(compute(1, 0x54000, {5}))));
  CHECK_FALSE(same_compute_abi(base, command_of(compute_with_operation(1, 0x54000, {4}, "add_f16"))));
  auto moved_output = base;
  moved_output.output_address += 4;
  CHECK_FALSE(same_compute_abi(base, moved_output));
}

namespace {

// Pair i is an active exchange at phase first_phase + 2i followed by a compute at the next phase,
// all with one input address. So pairs(2, a) has phases 0, 1, 2 and 3.
std::vector<LoweredTileStep> pairs(std::uint64_t count, std::uint32_t input_address, std::uint64_t first_phase = 0) {
  std::vector<LoweredTileStep> steps;
  for (std::uint64_t pair = 0; pair < count; ++pair) {
    steps.push_back(exchange(first_phase + 2 * pair, true));
    steps.push_back(compute(first_phase + 2 * pair + 1, input_address, {}));
  }
  return steps;
}

}  // namespace

TEST_CASE("repeated exchange/compute pairs become table-driven runs") {
  SECTION("two pairs, enabled") {
    const LoweredTileProgram program{pairs(2, 0x54000), 7};
    const std::vector<std::uint32_t> plans{0x52000, 0x52020};
    // There is one plan address per exchange, in step order. An active exchange's entry sets the
    // low bit, so 0x52000 becomes 0x52001. The table sits at the cursor, which moves 4 bytes per
    // entry: 0x53000 + 8 = 0x53008.
    const auto planned = plan_exchange_compute_runs(program, plans, 0x53000, true).value();
    CHECK(planned.runs == std::vector{ExchangeComputeRun{0, 2, 0x53000, {0x52001, 0x52021}}});
    CHECK(planned.cursor == 0x53008);
  }

  SECTION("two runs get consecutive tables; the scan resumes after each run") {
    auto steps = pairs(2, 0x54000);
    const auto second = pairs(3, 0x58000, 4);
    steps.insert(steps.end(), second.begin(), second.end());
    const LoweredTileProgram program{steps, 7};
    const std::vector<std::uint32_t> plans{0x100, 0x200, 0x300, 0x400, 0x500};
    // A different input address ends the first run, and the second run starts at step 4. The
    // cursor 0x53001 rounds up to 0x53004, so the first table ends at 0x5300C, where the second
    // begins. Its three entries end at 0x53018.
    const auto planned = plan_exchange_compute_runs(program, plans, 0x53001, true).value();
    CHECK(planned.runs == std::vector{ExchangeComputeRun{0, 2, 0x53004, {0x101, 0x201}},
                                      ExchangeComputeRun{4, 3, 0x5300C, {0x301, 0x401, 0x501}}});
    CHECK(planned.cursor == 0x53018);
  }

  SECTION("an empty row counts as active, a sans(0) row as inactive") {
    auto steps = pairs(2, 0x54000);
    steps[0] = LoweredTileStep::Exchange{0, 0, tessel_compiler::make_row({})};
    steps[2] = exchange(2, false);
    const LoweredTileProgram program{steps, 7};
    const std::vector<std::uint32_t> plans{0x52000, 0x52020};
    const auto planned = plan_exchange_compute_runs(program, plans, 0x53000, true).value();
    REQUIRE(planned.runs.size() == 1);
    // The inactive exchange's entry keeps its plan address without the low bit.
    CHECK(planned.runs[0].table_entries == std::vector<std::uint32_t>{0x52001, 0x52020});
  }

  SECTION("too short or once-repeated stretches stay unrolled and leave the cursor unaligned") {
    // Neither stretch holds two consecutive matching pairs. One has a single pair plus a lone
    // exchange; the other has two pairs with different input addresses. So no table is placed and
    // the cursor stays at the unaligned 0x53003.
    auto three = pairs(2, 0x54000);
    three.pop_back();
    auto once = pairs(1, 0x54000);
    const auto different = pairs(1, 0x58000, 2);
    once.insert(once.end(), different.begin(), different.end());
    once.push_back(exchange(4, true));
    for (const auto& steps : {three, once}) {
      const LoweredTileProgram program{steps, 7};
      // There is one plan per exchange step, so the plan-count checks pass.
      const std::vector<std::uint32_t> plans(static_cast<std::size_t>(
          std::count_if(steps.begin(), steps.end(),
                        [](const LoweredTileStep& step) { return step.get_if<LoweredTileStep::Exchange>() != nullptr; })),
          0x52000);
      const auto planned = plan_exchange_compute_runs(program, plans, 0x53003, true).value();
      CHECK(planned.runs.empty());
      CHECK(planned.cursor == 0x53003);
    }
  }

  SECTION("a run starts at an exchange followed by a call with two inputs and no arguments") {
    auto steps = pairs(3, 0x54000);
    // The leading compute moves the first pair to step 1, which is where the run starts.
    steps.insert(steps.begin(), compute(0, 0x54000, {}));
    const LoweredTileProgram program{steps, 7};
    const std::vector<std::uint32_t> plans{0x10, 0x20, 0x30};
    const auto planned = plan_exchange_compute_runs(program, plans, 0, true).value();
    CHECK(planned.runs == std::vector{ExchangeComputeRun{1, 3, 0, {0x11, 0x21, 0x31}}});

    auto three_inputs = pairs(2, 0x54000);
    for (const std::size_t index : {std::size_t{1}, std::size_t{3}}) {
      // A third input address on both computes rules them out, so no run forms.
      three_inputs[index].get_if<LoweredTileStep::Compute>()->command.input_addresses.push_back(0x5C000);
    }
    const std::vector<std::uint32_t> two_plans{0x10, 0x20};
    CHECK(plan_exchange_compute_runs(LoweredTileProgram{three_inputs, 7}, two_plans, 0, true).value().runs.empty());
  }
}

TEST_CASE("exchange/compute run errors") {
  const LoweredTileProgram program{pairs(2, 0x54000), 7};
  const auto run_error = [&](std::vector<std::uint32_t> plans, std::uint32_t cursor) {
    const auto runs = plan_exchange_compute_runs(program, plans, cursor, true);
    REQUIRE_FALSE(runs.has_value());
    return runs.error().message;
  };
  // Three plans for two exchanges leave one "unused", a single plan leaves the second exchange
  // without one, and 0x52022 is not a multiple of 4.
  CHECK(run_error({0x52000, 0x52020, 0x52040}, 0x53000) == "unused exchange plan while finding compact compute runs");
  CHECK(run_error({0x52000}, 0x53000) == "compact compute run exchange has no plan address");
  CHECK(run_error({0x52000, 0x52022}, 0x53000) == "exchange plan address is not word aligned");
  // Two entries take 8 bytes. 0xFFFFFFFC + 8 passes 2^32.
  CHECK(run_error({0x52000, 0x52020}, 0xFFFFFFFC) == "compact exchange/compute run table address overflow");
  // Aligning a cursor this close to 2^32 would wrap the table to address 0.
  CHECK(run_error({0x52000, 0x52020}, 0xFFFFFFFD) == "compact exchange/compute run table address overflow");
  // Here 0xFFFFFFF8 + 8 reaches exactly 2^32 and is refused too. Then 0xFFFFFFF3 aligns to
  // 0xFFFFFFF4 and ends at 0xFFFFFFFC, which is accepted.
  CHECK(run_error({0x52000, 0x52020}, 0xFFFFFFF8) == "compact exchange/compute run table address overflow");
  CHECK(plan_exchange_compute_runs(program, std::vector<std::uint32_t>{0x52000, 0x52020}, 0xFFFFFFF3, true).value().cursor ==
        0xFFFFFFFC);
  // Disabled, nothing is checked and nothing moves.
  const std::vector<std::uint32_t> too_many{1, 2, 3, 4, 5};
  const auto disabled = plan_exchange_compute_runs(program, too_many, 0xFFFFFFFF, false).value();
  CHECK(disabled.runs.empty());
  CHECK(disabled.cursor == 0xFFFFFFFF);
}

TEST_CASE("phase ranges wider than the program get empty sub-ranges, only ranges past the limit are refused") {
  const auto program = rotated_program();  // 5 steps
  // Phases past the last step's phase 3 get [5, 5), for 13 sub-ranges in all.
  const auto wide = phase_step_ranges(program, {0, 5}, {0, 13}).value();
  CHECK(text(wide).starts_with("[[0, 1), [1, 3), [3, 4), [4, 5), [5, 5), [5, 5), [5, 5)"));
  CHECK(wide.size() == 13);
  // An empty program with an empty step range still gets one empty sub-range per phase.
  CHECK(text(phase_step_ranges(LoweredTileProgram{{}, 0}, {0, 0}, {0, 2}).value()) == "[[0, 0), [0, 0)]");
  // The limit is on the length end - start, which may be at most 2^24 = 16777216. The last row's
  // length 2^63 - 2^62 = 4611686018427387904 is what the message prints, not its end.
  const auto [start, end, message] = GENERATE(table<std::uint64_t, std::uint64_t, std::string>({
      {0, (std::uint64_t{1} << 24) + 1,
       "static template phase range of 16777217 phases is longer than the 16777216-phase limit"},
      {0, UINT64_MAX, "static template phase range of 18446744073709551615 phases is longer than the 16777216-phase limit"},
      {std::uint64_t{1} << 62, std::uint64_t{1} << 63,
       "static template phase range of 4611686018427387904 phases is longer than the 16777216-phase limit"},
  }));
  CAPTURE(start, end);
  CHECK_THAT(phase_step_ranges(program, {0, 5}, {start, end}), fails_with(message));
}

// The rules, brute force: the steps of [start, end) must lie in the program,
// inside the phase range, in non-decreasing phase order; phase p's sub-range
// then starts after the steps of earlier phases and holds the steps of p. An
// empty step range gives only empty sub-ranges.
std::optional<std::vector<StepRange>> phase_step_ranges_by_rules(const LoweredTileProgram& program, StepRange steps,
                                                                 PhaseRange phases) {
  // An inverted step range is refused, while an empty one skips every step check.
  if (steps.start > steps.end) return std::nullopt;
  if (steps.start < steps.end) {
    if (steps.end > program.steps.size()) return std::nullopt;
    // Each step must have a phase inside the phase range and no smaller than the phase of the step
    // before it.
    for (std::uint64_t step = steps.start; step < steps.end; ++step) {
      const std::uint64_t phase = program.steps[step].phase();
      if (!phases.contains(phase)) return std::nullopt;
      if (step > steps.start && phase < program.steps[step - 1].phase()) return std::nullopt;
    }
  }
  std::vector<StepRange> ranges;
  for (std::uint64_t phase = phases.start; phase < phases.end; ++phase) {
    StepRange range{steps.start, steps.start};
    for (std::uint64_t step = steps.start; step < steps.end; ++step) {
      // For phase p, start moves past the last step of an earlier phase and end past the last step
      // of phase p or earlier. With phases 0, 1, 1 and p = 1 this gives [1, 3); p = 2 gives [3,
      // 3).
      if (program.steps[step].phase() < phase) range.start = step + 1;
      if (program.steps[step].phase() <= phase) range.end = step + 1;
    }
    // Clamping the start keeps a sub-range from being inverted.
    range.start = std::min(range.start, range.end);
    ranges.push_back(range);
  }
  return ranges;
}

TEST_CASE("phase step ranges follow the rules on small random cases") {
  std::mt19937_64 random(23);
  // uniform_int_distribution includes both bounds, so below(b) returns 0 to b; the step count is 0
  // to 6.
  const auto below = [&](std::uint64_t bound) { return std::uniform_int_distribution<std::uint64_t>(0, bound)(random); };
  for (int round = 0; round < 20000; ++round) {
    LoweredTileProgram program{{}, 0};
    std::vector<std::uint64_t> step_phases;
    const std::uint64_t step_count = below(6);
    std::uint64_t phase = below(2);
    for (std::uint64_t step = 0; step < step_count; ++step) {
      // Mostly ascending, sometimes repeated, now and then out of order.
      phase = below(9) == 0 ? below(8) : phase + below(2);
      program.steps.push_back(exchange(phase, true));
      step_phases.push_back(phase);
    }
    // Both bounds are drawn independently from 0 to step_count, so inverted and empty step ranges
    // occur. The phase range starts at 0 to 8 and is 0 to 14 long, so it can be empty.
    const StepRange steps{below(step_count + 1), below(step_count + 1)};
    const std::uint64_t first = below(8);
    const PhaseRange phases{first, first + below(14)};
    CAPTURE(step_phases, steps.start, steps.end, phases.start, phases.end);
    const auto expected = phase_step_ranges_by_rules(program, steps, phases);
    const auto ranges = phase_step_ranges(program, steps, phases);
    // Only success or failure must agree. Sub-ranges are compared on success, while error messages
    // are not compared.
    REQUIRE(ranges.has_value() == expected.has_value());
    if (expected) CHECK(text(*ranges) == text(*expected));
  }
}
