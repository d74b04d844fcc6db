// Static template planning of whole tile programs.
#include <catch2/catch.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessel_runtime/static_codegen/template_planning.hpp"
#include "tessel_testing/matchers.hpp"
#include "tessel_testing/oracles.hpp"
#include "tessel_testing/static_codegen_fixtures.hpp"

using namespace tessel_runtime::static_codegen::tests;
using tessel_testing::apply_patch;
using tessel_testing::fails_with;
using tessel_testing::is_ok;
using tessel::PhaseRange;
using tessel::StepRange;
using tessel_compiler::LoweredTileProgram;
using tessel_compiler::LoweredTileStep;
using tessel_runtime::StaticTemplateRegion;
using tessel_runtime::static_codegen::PatchSegmentAddresses;
using tessel_runtime::static_codegen::plan_static_templates;
using tessel_runtime::static_codegen::RecordWords;
using tessel_runtime::static_codegen::StaticPlanPatch;
using tessel_runtime::static_codegen::StaticTemplatePatch;
using tessel_runtime::static_codegen::StaticTemplatePlans;
using tessel_runtime::static_codegen::StaticTemplateStep;
using tessel_runtime::static_codegen::TemplatePlanWord;
using tessel_runtime::static_codegen::tests::compute;
using tessel_runtime::static_codegen::tests::compute_with_operation;
using tessel_runtime::static_codegen::tests::exchange;

namespace {

// Everything one planning call takes.
struct Planning {
  // The steps to plan and the tile they run on, given in that order by the braced initialisers
  // below.
  LoweredTileProgram program;
  // One plan address per exchange step, in step order. An entry past the last exchange is refused,
  // while a missing entry only fails if a template covers that exchange.
  std::vector<std::uint32_t> plan_addresses;
  // One row of plan words per exchange step. Rows may differ in length, and a missing word
  // compares as 0.
  std::vector<std::vector<std::uint32_t>> plan_rows;
  // The sender patch of each exchange step, or nullopt for none.
  std::vector<std::optional<StaticPlanPatch>> plan_patches;
  // Each region names a template and lists one phase range per instance.
  std::vector<StaticTemplateRegion> regions;
  // Two bytes past an aligned address, so laid-out records start at 0x53004.
  std::uint32_t cursor = 0x53002;
  // When true, layouts also carry the patch from the last instance back to the first.
  bool cyclic = true;

  [[nodiscard]] tessel::Result<StaticTemplatePlans> plan() const {
    return plan_static_templates(program, plan_addresses, plan_rows, plan_patches, regions, cursor, cyclic);
  }
};

// Tile 7 doing the same work at phases 0 and 1 and again, rotated, at 2 and 3.
Planning rotated_work() {
  // Instance 0 (phases 0 and 1) has an active exchange and two calls, while instance 1 (phases 2
  // and 3) has an inactive exchange and one call. The two plan rows differ only at index 2, and
  // only the first exchange carries a sender patch, at word offset 1.
  return {{{exchange(0, true), compute_with_operation(1, 0x54000, {}, "gemm_f16_accumulate"),
            compute_with_operation(1, 0x58000, {}, "add_f16"), exchange(2, false),
            compute_with_operation(3, 0x5C000, {}, "add_f16")},
           7},
          {0x52000, 0x52020},
          {{1, 2, 3}, {1, 2, 4}},
          {StaticPlanPatch{0x52004, 1, 0x78001238}, std::nullopt},
          {{"encoder_layer", {{0, 2}, {2, 4}}}}};
}

// `count` exchange/compute pairs from phase 0, every exchange with a plan
// address, a row and no sender patch.
Planning alternating(std::uint64_t count) {
  // Plan addresses grow by 0x20 per exchange and every row is {1, 2}, so across instances only the
  // plan address differs.
  Planning planning;
  planning.program.tile = 7;
  for (std::uint64_t pair = 0; pair < count; ++pair) {
    planning.program.steps.push_back(exchange(2 * pair, true));
    planning.program.steps.push_back(compute(2 * pair + 1, 0x54000, {}));
    planning.plan_addresses.push_back(static_cast<std::uint32_t>(0x52000 + 0x20 * pair));
    planning.plan_rows.push_back({1, 2});
    // A default-constructed entry is nullopt: no sender patch.
    planning.plan_patches.emplace_back();
  }
  return planning;
}

const StaticTemplateStep::Exchange& exchange_step(const StaticTemplateStep& step) {
  // REQUIRE ends the test case when the step holds another alternative, so callers can dereference
  // the result without checking.
  const auto* found = step.get_if<StaticTemplateStep::Exchange>();
  REQUIRE(found != nullptr);
  return *found;
}

const StaticTemplateStep::Compute& compute_step(const StaticTemplateStep& step) {
  const auto* found = step.get_if<StaticTemplateStep::Compute>();
  REQUIRE(found != nullptr);
  return *found;
}

}  // namespace

TEST_CASE("the rotated-work template, planned in full") {
  const auto planned = rotated_work().plan().value();
  REQUIRE(planned.plans.size() == 1);
  const auto& plan = planned.plans[0];
  CHECK(plan.name == "encoder_layer");
  // Phase ranges [0, 2) and [2, 4) map to steps [0, 3) and [3, 5): instance 0 owns one exchange
  // and both calls, instance 1 the other exchange and its single call.
  CHECK(plan.instance_steps == std::vector<StepRange>{{0, 3}, {3, 5}});
  // Each slot holds one value that differs between the instances: the sender instruction, plan
  // word 2, the plan address, the active flag, the kernel and the first call's third operand.
  CHECK(plan.records ==
        std::vector<RecordWords>{{value(0x78001238), value(3), value(0x52000), value(1),
                                  symbol("tessel_stack_gemm_f16_accumulate"), value(0x54000)},
                                 {value(0), value(4), value(0x52020), value(0), symbol("tessel_stack_add_f16"),
                                  value(0x5C000)}});

  // The three steps are the exchange and the two calls of phase 1; instance 1 lacks the second
  // call, so that call becomes conditional.
  REQUIRE(plan.steps.size() == 3);
  const auto& epoch = exchange_step(plan.steps[0]);
  // Only instance 0 has a sender patch, so there is a single word offset and no per-instance
  // address slot; instance 1's instruction slot holds 0.
  CHECK(epoch.sender_word_offset == std::optional<std::uint16_t>{1});
  CHECK_FALSE(epoch.sender_address.has_value());
  CHECK(epoch.sender_instruction == std::optional{record(0)});
  // Rows {1, 2, 3} and {1, 2, 4} differ only at index 2, which is read from slot 1.
  CHECK(epoch.plan_words == std::vector{TemplatePlanWord{2, record(1)}});
  CHECK(epoch.plan_address == record(2));
  CHECK(epoch.active == record(3));

  const auto& gemm = compute_step(plan.steps[1]);
  CHECK(gemm.operation == "gemm_f16_accumulate");
  // Operands that match in both instances stay constant. The third, 0x54000 against 0x5C000, comes
  // from slot 5, and because the operation names differ, the kernel comes from slot 4.
  CHECK(gemm.operands == std::vector{constant(0x80000), constant(0x50000), record(5)});
  CHECK(gemm.kernel == std::optional{record(4)});
  CHECK_FALSE(gemm.condition.has_value());

  const auto& add = compute_step(plan.steps[2]);
  CHECK(add.operation == "add_f16");
  // The add call exists only in instance 0, so its operands are constant and it gets no kernel
  // slot. It runs under slot 3, which holds 1 in instance 0 and 0 in instance 1, the same values
  // as the exchange's active flag.
  CHECK(add.operands == std::vector{constant(0x80000), constant(0x50000), constant(0x58000)});
  CHECK_FALSE(add.kernel.has_value());
  CHECK(add.condition == std::optional{record(3)});

  const std::uint32_t p = 0x53004;
  // These are the same records and addresses that layout_template_records gives for these rows: 6
  // slots split 3 and 3 from the aligned cursor, with patches starting at p + 24.
  CHECK(plan.record_split == 3);
  CHECK(plan.record_addresses == std::vector<std::uint32_t>{p, p});
  CHECK(plan.record_secondary_addresses == std::vector<std::uint32_t>{p + 12, p + 12});
  CHECK(plan.patches == std::vector<StaticTemplatePatch>{
                            {},
                            {word(0, value(0)), delta(1, 1), delta(2, 32), delta(3, -1),
                             word(4, symbol("tessel_stack_add_f16")), word(5, value(0x5C000))},
                            {word(0, value(0x78001238)), delta(1, -1), delta(2, -32), delta(3, 1),
                             word(4, symbol("tessel_stack_gemm_f16_accumulate")), delta(5, -32768)}});
  CHECK(plan.patch_addresses == std::vector<PatchSegmentAddresses>{{p + 24, p + 24, p + 24, p + 24},
                                                                     {p + 24, p + 44, p + 44, p + 68},
                                                                     {p + 68, p + 88, p + 88, p + 108}});
  CHECK(planned.cursor == p + 108);
  // This plan has no shared part, and its shared address stays 0.
  CHECK(plan.shared.empty());
  CHECK(plan.shared_address == 0);
}

TEST_CASE("templates follow one another in steps and in tile memory") {
  auto planning = alternating(4);
  // Two templates over consecutive phases, each taking two of the four exchange/compute pairs.
  planning.regions = {{"first", {{0, 2}, {2, 4}}}, {"second", {{4, 6}, {6, 8}}}};
  planning.cyclic = false;
  const auto planned = planning.plan().value();
  REQUIRE(planned.plans.size() == 2);
  CHECK(planned.plans[1].instance_steps == std::vector<StepRange>{{4, 6}, {6, 8}});
  // One slot each (the plan address): 4 bytes of record and, for the second
  // patch, a 4-word segment with one delta.
  CHECK(planned.plans[0].record_addresses == std::vector<std::uint32_t>{0x53004, 0x53004});
  // The record word ends at 0x53008. Patch 1's single delta costs 4 words (span, group, count and
  // delta) in its second segment and ends at 0x53018.
  CHECK(planned.plans[0].patch_addresses.back() == PatchSegmentAddresses{0x53008, 0x53008, 0x53018, 0x53018});
  CHECK(planned.plans[1].record_addresses == std::vector<std::uint32_t>{0x53018, 0x53018});
  // The second template repeats the same sizes: its record sits at 0x53018 and its 16-byte patch
  // runs from 0x5301C to 0x5302C.
  CHECK(planned.cursor == 0x5302C);
  // The builders are per template: both start from slot 0.
  CHECK(exchange_step(planned.plans[1].steps[0]).plan_address == record(0));
  // Every call uses 0x54000, so all operands are constants.
  CHECK(compute_step(planned.plans[1].steps[1]).operands ==
        std::vector{constant(0x80000), constant(0x50000), constant(0x54000)});
}

TEST_CASE("no regions: no plans and the cursor unchanged") {
  auto planning = alternating(2);
  // An unaligned cursor stays as it is, because with no template nothing is aligned or placed.
  planning.cursor = 0x53003;
  const auto planned = planning.plan().value();
  CHECK(planned.plans.empty());
  CHECK(planned.cursor == 0x53003);
}

TEST_CASE("a compute phase without calls in any instance is an idle step") {
  Planning planning;
  // Exchanges sit at phases 0 and 3 and calls at 1 and 4, so phases 2 and 5 have no steps in
  // either instance of [0, 3) and [3, 6).
  planning.program = {{exchange(0, true), compute(1, 0x54000, {}), exchange(3, true), compute(4, 0x54000, {})}, 7};
  planning.plan_addresses = {0x52000, 0x52020};
  // The rows are equal, so only the plan addresses differ.
  planning.plan_rows = {{1}, {1}};
  planning.regions = {{"layer", {{0, 3}, {3, 6}}}};
  const auto planned = planning.plan().value();
  const auto& steps = planned.plans.at(0).steps;
  REQUIRE(steps.size() == 3);
  // The third phase of the template is empty in both instances, so its step is Idle.
  CHECK(steps[2].get_if<StaticTemplateStep::Idle>() != nullptr);
  // Idle compute steps contribute no call either.
  planning.program.steps.insert(planning.program.steps.begin() + 2,
                                LoweredTileStep::IdleCompute{tessel_compiler::OpId(2), 2});
  planning.program.steps.push_back(LoweredTileStep::IdleCompute{tessel_compiler::OpId(5), 5});
  const auto with_idle = planning.plan().value();
  REQUIRE(with_idle.plans.at(0).steps.size() == 3);
  CHECK(with_idle.plans.at(0).steps[2].get_if<StaticTemplateStep::Idle>() != nullptr);
}

TEST_CASE("sender patches at different plan words take a per-instance address") {
  auto planning = alternating(3);
  // These are patches at word offsets 1 and 2 of plan addresses 0x52000 and 0x52040 (0x52004 =
  // 0x52000 + 4, 0x52048 = 0x52040 + 8); instance 1 has none.
  planning.plan_patches = {StaticPlanPatch{0x52004, 1, 0x78001238}, std::nullopt,
                           StaticPlanPatch{0x52048, 2, 0x78001238}};
  planning.regions = {{"layer", {{0, 2}, {2, 4}, {4, 6}}}};
  const auto planned = planning.plan().value();
  const auto& plan = planned.plans.at(0);
  const auto& epoch = exchange_step(plan.steps.at(0));
  CHECK(epoch.sender_word_offset == std::optional<std::uint16_t>{1});
  // Because the offsets differ, the sender address gets a slot of its own, while
  // sender_word_offset still reads 1.
  CHECK(epoch.sender_address == std::optional{record(0)});
  CHECK(epoch.sender_instruction == std::optional{record(1)});
  // All rows are {1, 2}, so no plan word varies. All three exchanges are active, so the flag is
  // the constant 1.
  CHECK(epoch.plan_words.empty());
  CHECK(epoch.plan_address == record(2));
  CHECK(epoch.active == constant(1));
  // Instance 1, which has no patch, stores 0 in both sender slots.
  CHECK(plan.records == std::vector<RecordWords>{{value(0x52004), value(0x78001238), value(0x52000)},
                                                  {value(0), value(0), value(0x52020)},
                                                  {value(0x52048), value(0x78001238), value(0x52040)}});
}

TEST_CASE("differing plan words are listed by index, shorter rows read as 0") {
  auto planning = alternating(2);
  // Index 2 exists only in the first row. The second row reads 0 there, so the word becomes a slot
  // holding 5 and 0.
  planning.plan_rows = {{7, 0x100000, 5}, {7, 0x100000}};
  planning.regions = {{"layer", {{0, 2}, {2, 4}}}};
  const auto planned = planning.plan().value();
  const auto& epoch = exchange_step(planned.plans.at(0).steps.at(0));
  CHECK(epoch.plan_words == std::vector{TemplatePlanWord{2, record(0)}});
  CHECK(planned.plans.at(0).records == std::vector<RecordWords>{{value(5), value(0x52000)}, {value(0), value(0x52020)}});
}

TEST_CASE("planning errors") {
  // Each case sets the regions over four exchange/compute pairs that occupy phases 0 to 7.
  const auto alternating_with = [](std::vector<StaticTemplateRegion> regions) {
    auto planning = alternating(4);
    planning.regions = std::move(regions);
    return planning;
  };
  struct Case {
    const char* name;
    Planning planning;
    std::string message;
  };
  // GENERATE_REF lets the generator expression use the local lambda by reference. The last case
  // points at phases 20 to 23, where the program has no steps.
  const auto c = GENERATE_REF(values<Case>({
      {"one instance", alternating_with({{"layer", {{0, 2}}}}), "template layer requires at least two instances"},
      {"no instances", alternating_with({{"layer", {}}}), "template layer requires at least two instances"},
      {"regions out of step order", alternating_with({{"late", {{4, 6}, {6, 8}}}, {"early", {{0, 2}, {2, 4}}}}),
       "template early instances must be ordered, contiguous, and non-overlapping"},
      {"overlapping regions", alternating_with({{"a", {{0, 2}, {2, 4}}}, {"b", {{2, 3}, {3, 4}}}}),
       "template b instances must be ordered, contiguous, and non-overlapping"},
      {"a gap between instances", alternating_with({{"layer", {{0, 2}, {4, 6}}}}),
       "template layer instances must be ordered, contiguous, and non-overlapping"},
      {"instances in reverse order", alternating_with({{"layer", {{2, 4}, {0, 2}}}}),
       "template layer instances must be ordered, contiguous, and non-overlapping"},
      {"different phase counts", alternating_with({{"layer", {{0, 2}, {2, 6}}}}),
       "template layer instances have different phase counts"},
      {"exchange against compute", alternating_with({{"layer", {{0, 1}, {1, 2}}}}),
       "template layer changes phase kind in phase 0"},
      {"an empty phase range", alternating_with({{"layer", {{2, 2}, {2, 4}}}}), "static template phase range is empty"},
      {"phases without steps", alternating_with({{"layer", {{20, 22}, {22, 24}}}}),
       "static template phase range does not map to contiguous tile steps"},
  }));
  CAPTURE(c.name);
  CHECK_THAT(c.planning.plan(), fails_with(c.message));
}

TEST_CASE("planning errors of the exchange inputs") {
  SECTION("unused entries") {
    auto planning = alternating(2);
    // An extra entry in any of the three lists is refused even without templates, because it
    // matches no exchange step.
    planning.plan_addresses.push_back(0x52100);
    CHECK_THAT(planning.plan(), fails_with("unused exchange plan while planning static templates"));
    planning = alternating(2);
    planning.plan_rows.push_back({});
    CHECK_THAT(planning.plan(), fails_with("unused exchange plan row while planning static templates"));
    planning = alternating(2);
    planning.plan_patches.emplace_back();
    CHECK_THAT(planning.plan(), fails_with("unused exchange plan patch while planning static templates"));
  }

  SECTION("missing entries of templated exchange steps") {
    auto planning = alternating(2);
    planning.regions = {{"layer", {{0, 2}, {2, 4}}}};
    // Dropping the last entry leaves the second instance's exchange without a row.
    planning.plan_rows.pop_back();
    CHECK_THAT(planning.plan(), fails_with("template exchange has no normalized row"));
    planning = alternating(2);
    planning.regions = {{"layer", {{0, 2}, {2, 4}}}};
    planning.plan_addresses.pop_back();
    CHECK_THAT(planning.plan(), fails_with("template exchange has no plan address"));
    // Shorter lists are fine while no template needs the missing entries.
    planning.regions.clear();
    CHECK(planning.plan().has_value());
  }
}

TEST_CASE("planning errors of phases, epochs and calls") {
  SECTION("an exchange phase with a different number of epochs") {
    Planning planning;
    // One instance's phase holds two exchange steps and the other's holds one, so their epoch
    // counts differ. Each of the three exchanges gets its own plan entry.
    planning.program = {{exchange(0, true), LoweredTileStep::Exchange{0, 1, tessel_compiler::make_row({1})},
                         exchange(1, true)},
                        7};
    planning.plan_addresses = {0x52000, 0x52020, 0x52040};
    planning.plan_rows = {{1}, {1}, {1}};
    planning.regions = {{"layer", {{0, 1}, {1, 2}}}};
    CHECK_THAT(planning.plan(), fails_with("template layer changes exchange epoch count in phase 0"));
  }

  SECTION("an exchange phase that is empty in one instance") {
    Planning planning;
    // Instance 1's exchange phase, phase 2, has no steps, while instance 0's holds an exchange;
    // this is reported as a change of phase kind rather than of epoch count.
    planning.program = {{exchange(0, true), compute(1, 0x54000, {}), compute(3, 0x54000, {})}, 7};
    planning.plan_addresses = {0x52000};
    planning.plan_rows = {{1}};
    planning.regions = {{"layer", {{0, 2}, {2, 4}}}};
    CHECK_THAT(planning.plan(), fails_with("template layer changes phase kind in phase 0"));
  }

  SECTION("steps out of phase order inside an instance") {
    Planning planning;
    // Within each instance the steps run through phases 0, 2, 1, so they are not ordered by phase.
    planning.program = {{exchange(0, true), exchange(2, true), exchange(1, true), exchange(3, true), exchange(5, true),
                         exchange(4, true)},
                        7};
    planning.regions = {{"layer", {{0, 3}, {3, 6}}}};
    CHECK_THAT(planning.plan(), fails_with("static template steps are not ordered by phase"));
  }

  SECTION("calls passing different numbers of arguments") {
    auto planning = alternating(2);
    // The second call passes one argument where the first passes none.
    planning.program.steps[3] = compute(3, 0x54000, {16});
    planning.regions = {{"layer", {{0, 2}, {2, 4}}}};
    CHECK_THAT(planning.plan(), fails_with("template layer changes compute ABI in phase 1 call 0"));
  }

  SECTION("a layout that would pass the top of the address space") {
    auto planning = alternating(2);
    planning.regions = {{"layer", {{0, 2}, {2, 4}}}};
    // Aligning 0xFFFFFFFE would pass 2^32, and the layout error comes through planning unchanged.
    planning.cursor = 0xFFFFFFFE;
    CHECK_THAT(planning.plan(), fails_with("static template record address overflow"));
  }
}

TEST_CASE("instances spanning huge phase ranges are refused, not planned phase by phase") {
  // Two instances of 2^62 phases, each holding one step at its first phase.
  const std::uint64_t width = std::uint64_t{1} << 62;
  Planning planning;
  planning.program = {{compute(0, 0x54000, {}), compute(width, 0x54000, {})}, 7};
  planning.regions = {{"layer", {{0, width}, {width, 2 * width}}}};
  // The range length is checked against a limit of 2^24 phases before any phase is visited.
  CHECK_THAT(planning.plan(), fails_with("static template phase range of 4611686018427387904 phases is longer than the "
                                         "16777216-phase limit"));
}
