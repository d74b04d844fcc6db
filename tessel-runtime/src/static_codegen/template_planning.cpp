/*
 * Plans static templates: groups of two or more consecutive, equally shaped instances of a lowered
 * tile program whose steps are emitted once and fed per-instance data through records.
 * plan_static_templates first hands the caller's exchange plan addresses, normalized rows and
 * sender patches to the program's Exchange steps in order. It then plans each region in turn,
 * threading a TemplatePosition so each region starts after the previous one's steps and lays out
 * its records from the previous one's byte cursor. Within a region, plan_region splits every
 * instance into the same number of phases and checks that each relative phase is all exchange or
 * all compute across instances. It then appends template steps through a TemplateBuilder whose
 * TemplateRecords turn per-instance columns into constants, shared words or record slots.
 */
#include "tessel_runtime/static_codegen/template_planning.hpp"

#include <algorithm>
#include <functional>

#include "tessel/integer.hpp"
#include "tessel_runtime/static_codegen/step_ranges.hpp"

namespace tessel_runtime::static_codegen {

using tessel_compiler::LoweredTileProgram;
using tessel_compiler::LoweredTileStep;

namespace {

// Per program step: what the caller supplied for it when it is an `Exchange`
// step, nothing for other steps.
struct ExchangeInputs {
  std::vector<std::optional<std::uint32_t>> plan_by_step;       // exchange plan address
  // Points into the caller's plan_rows span, so that span must outlive these inputs; null when the
  // caller supplied too few rows.
  std::vector<const std::vector<std::uint32_t>*> row_by_step;  // normalized plan words
  std::vector<std::optional<StaticPlanPatch>> patch_by_step;   // sender patch
};

// Each of the three caller lists is handed out one entry per Exchange step, in program order and
// independently of the others. For example, with Exchange steps at 2 and 5 and a single plan
// address, step 2 gets the address and step 5 gets none. Too few entries leave later Exchange
// steps empty, which fails only when a template reads them; leftover entries fail here.
tessel::Result<ExchangeInputs> exchange_inputs(const LoweredTileProgram& program,
                                               std::span<const std::uint32_t> plan_addresses,
                                               std::span<const std::vector<std::uint32_t>> plan_rows,
                                               std::span<const std::optional<StaticPlanPatch>> plan_patches) {
  const std::size_t steps = program.steps.size();
  ExchangeInputs inputs{std::vector<std::optional<std::uint32_t>>(steps),
                        std::vector<const std::vector<std::uint32_t>*>(steps, nullptr),
                        std::vector<std::optional<StaticPlanPatch>>(steps)};
  std::size_t next_address = 0;
  std::size_t next_row = 0;
  std::size_t next_patch = 0;
  for (std::size_t step = 0; step < steps; ++step) {
    if (program.steps[step].get_if<LoweredTileStep::Exchange>() == nullptr) continue;
    if (next_address < plan_addresses.size()) inputs.plan_by_step[step] = plan_addresses[next_address++];
    if (next_row < plan_rows.size()) inputs.row_by_step[step] = &plan_rows[next_row++];
    if (next_patch < plan_patches.size()) inputs.patch_by_step[step] = plan_patches[next_patch++];
  }
  if (next_address < plan_addresses.size()) return tessel::fail("unused exchange plan while planning static templates");
  if (next_row < plan_rows.size()) return tessel::fail("unused exchange plan row while planning static templates");
  if (next_patch < plan_patches.size()) {
    return tessel::fail("unused exchange plan patch while planning static templates");
  }
  return inputs;
}

// What every template of one call is planned from.
struct PlanningInputs {
  const LoweredTileProgram& program;  // the tile program the templates cover
  ExchangeInputs exchanges;           // per program step, the caller's exchange plan data
  bool cyclic = false;                // whether the last record is patched back to the first
};

// One template while its phases are planned: its records and its steps so far.
struct TemplateBuilder {
  const PlanningInputs& inputs;           // shared by every template of the call
  const std::string& name;                // template name, for messages
  TemplateRecords records;                // the instances' records
  std::vector<StaticTemplateStep> steps;  // planned steps, in execution order
};

// Where the next template may start.
struct TemplatePosition {
  std::uint64_t first_step = 0;  // program step; earlier steps belong to an earlier template
  std::uint32_t cursor = 0;      // byte address; first free byte for records and patches
};

// Result of planning one region: its plan and the position the next region must start from.
struct PlannedRegion {
  StaticTemplatePlan plan;
  TemplatePosition next;  // where the following template may start
};

// The index is narrowed to size_t without a bounds check, so callers pass indices inside the
// program.
const LoweredTileStep& step_at(const LoweredTileProgram& program, std::uint64_t index) {
  return program.steps[static_cast<std::size_t>(index)];
}

// Ranges come from `phase_step_ranges`, so they lie inside the program.
template <class Predicate>
bool all_steps(const LoweredTileProgram& program, StepRange range, Predicate&& predicate) {
  for (std::uint64_t index = range.start; index < range.end; ++index) {
    if (!predicate(step_at(program, index))) return false;
  }
  return true;
}

// One `Exchange` template step per epoch of relative phase `relative_phase`.
tessel::Result<void> plan_exchange_phase(TemplateBuilder& builder, std::span<const StepRange> phase_steps,
                                         std::uint64_t relative_phase) {
  const auto& program = builder.inputs.program;
  const auto& inputs = builder.inputs.exchanges;
  auto& records = builder.records;
  // Each step of an exchange phase is one epoch, so every instance must have the same number of
  // steps here; the front exists because plan_region requires at least two instances.
  const std::uint64_t epoch_count = phase_steps.front().length();
  if (std::any_of(phase_steps.begin(), phase_steps.end(),
                  [&](const StepRange& range) { return range.length() != epoch_count; })) {
    return tessel::fail("template {} changes exchange epoch count in phase {}", builder.name, relative_phase);
  }
  const std::size_t instances = phase_steps.size();
  // Each epoch yields one template step, built from the same epoch of every instance.
  for (std::uint64_t epoch = 0; epoch < epoch_count; ++epoch) {
    std::vector<std::size_t> step_of(instances);  // x(i): instance i's step for this epoch
    std::vector<std::uint32_t> actives(instances);
    std::vector<const StaticPlanPatch*> sender_patches(instances, nullptr);
    for (std::size_t instance = 0; instance < instances; ++instance) {
      step_of[instance] = static_cast<std::size_t>(phase_steps[instance].start + epoch);
      // The dereference relies on plan_region having checked that every step of this phase is an
      // Exchange.
      const auto& exchange = *step_at(program, step_of[instance]).get_if<LoweredTileStep::Exchange>();
      actives[instance] = tessel_compiler::row_is_active(exchange.row) ? 1U : 0U;
      const auto& patch = inputs.patch_by_step[step_of[instance]];
      if (patch) sender_patches[instance] = &*patch;
    }

    // Starts as a step with no sender patch, plan address 0 and inactive; the code below fills in
    // what the instances supply.
    StaticTemplateStep::Exchange step{.sender_word_offset = std::nullopt,
                                      .sender_address = std::nullopt,
                                      .sender_instruction = std::nullopt,
                                      .plan_words = {},
                                      .plan_address = TemplateValue::Constant{0},
                                      .active = TemplateValue::Constant{0}};
    // The first instance that has a sender patch fixes the step's word offset; instances without a
    // patch do not count.
    const auto with_patch = std::find_if(sender_patches.begin(), sender_patches.end(),
                                         [](const StaticPlanPatch* patch) { return patch != nullptr; });
    if (with_patch != sender_patches.end()) step.sender_word_offset = (*with_patch)->word_offset;
    // When patched instances disagree on the word offset, each instance's sender word address goes
    // into the records. Instances without a patch contribute 0 to every patch column.
    const bool dynamic_sender_offset =
        std::any_of(sender_patches.begin(), sender_patches.end(), [&](const StaticPlanPatch* patch) {
          return patch != nullptr && patch->word_offset != step.sender_word_offset;
        });
    // Builds one column of a StaticPlanPatch field over all instances, in instance order.
    const auto patch_column = [&](std::uint32_t StaticPlanPatch::*field) {
      std::vector<std::uint32_t> column;
      column.reserve(instances);
      for (const auto* patch : sender_patches) column.push_back(patch != nullptr ? patch->*field : 0U);
      return column;
    };
    if (dynamic_sender_offset) {
      TESSEL_TRY(address, records.values(patch_column(&StaticPlanPatch::word_address)));
      step.sender_address = address;
    }
    // The sender instruction is recorded whenever any instance has a patch, even when the word
    // offset is uniform.
    if (step.sender_word_offset) {
      TESSEL_TRY(instruction, records.values(patch_column(&StaticPlanPatch::instruction)));
      step.sender_instruction = instruction;
    }

    // Rows may differ in length: the longest sets how many plan words are compared, and shorter
    // rows read as 0 past their end.
    std::size_t plan_word_count = 0;
    for (const std::size_t index : step_of) {
      const auto* row = inputs.row_by_step[index];
      if (row == nullptr) return tessel::fail("template exchange has no normalized row");
      plan_word_count = std::max(plan_word_count, row->size());
    }
    for (std::size_t word = 0; word < plan_word_count; ++word) {
      std::vector<std::uint32_t> column;
      column.reserve(instances);
      for (const std::size_t index : step_of) {
        const auto& row = *inputs.row_by_step[index];
        column.push_back(word < row.size() ? row[word] : 0U);
      }
      // Words equal across every instance are left out of plan_words, so only varying words reach
      // the records; the column has at least two entries here.
      if (std::equal(column.begin() + 1, column.end(), column.begin())) continue;
      // A plan word index that does not fit 16 bits fails the template.
      TESSEL_TRY(word_index, tessel::narrow<std::uint16_t>(word));
      TESSEL_TRY(value, records.values(std::move(column)));
      step.plan_words.push_back({word_index, value});
    }

    std::vector<std::uint32_t> plan_addresses;
    plan_addresses.reserve(instances);
    // Every instance needs a plan address. The address and active columns are always passed to
    // records.values, which turns uniform ones into constants or shared words.
    for (const std::size_t index : step_of) {
      const auto& address = inputs.plan_by_step[index];
      if (!address) return tessel::fail("template exchange has no plan address");
      plan_addresses.push_back(*address);
    }
    TESSEL_TRY(plan_address, records.values(std::move(plan_addresses)));
    step.plan_address = plan_address;
    TESSEL_TRY(active, records.values(std::move(actives)));
    step.active = active;
    builder.steps.emplace_back(std::move(step));
  }
  return {};
}

// One `Compute` template step per call position, or `Idle` without calls.
tessel::Result<void> plan_compute_phase(TemplateBuilder& builder, std::span<const StepRange> phase_steps,
                                        std::uint64_t relative_phase) {
  // Gathers each instance's Compute commands in step order; other step kinds in the range
  // contribute no command.
  std::vector<InstanceCommands> commands(phase_steps.size());
  std::size_t command_count = 0;
  for (std::size_t instance = 0; instance < phase_steps.size(); ++instance) {
    for (std::uint64_t index = phase_steps[instance].start; index < phase_steps[instance].end; ++index) {
      if (const auto* compute = step_at(builder.inputs.program, index).get_if<LoweredTileStep::Compute>()) {
        commands[instance].emplace_back(compute->command);
      }
    }
    // The longest command list sets the number of call positions, and shorter lists are passed to
    // plan_template_compute_step unchanged.
    command_count = std::max(command_count, commands[instance].size());
  }
  // A phase in which no instance runs a command still yields one Idle step rather than none.
  if (command_count == 0) {
    builder.steps.emplace_back(StaticTemplateStep::Idle{});
    return {};
  }
  for (std::size_t call = 0; call < command_count; ++call) {
    TESSEL_TRY(step, plan_template_compute_step(commands, call, builder.records, builder.name, relative_phase));
    builder.steps.push_back(std::move(step));
  }
  return {};
}

bool is_exchange(const LoweredTileStep& step) { return step.get_if<LoweredTileStep::Exchange>() != nullptr; }

tessel::Result<PlannedRegion> plan_region(const PlanningInputs& inputs, const StaticTemplateRegion& region,
                                          TemplatePosition from) {
  const auto& program = inputs.program;
  const auto& phases = region.phase_instances;
  const std::size_t instances = phases.size();
  // Fewer than two instances fails before any step range is computed.
  if (instances < 2) return tessel::fail("template {} requires at least two instances", region.name);

  std::vector<StepRange> instance_steps;
  instance_steps.reserve(instances);
  for (const auto& instance : phases) {
    TESSEL_TRY(steps, phase_range_to_step_range(program, instance));
    instance_steps.push_back(steps);
  }
  // The first instance may not start before steps claimed by an earlier template, and each
  // instance must end exactly where the next starts. For example, step ranges [4, 10) and [10, 16)
  // pass, while [4, 10) and [11, 17) fail.
  bool contiguous = instance_steps.front().start >= from.first_step;
  for (std::size_t instance = 0; instance + 1 < instances; ++instance) {
    contiguous = contiguous && instance_steps[instance].end == instance_steps[instance + 1].start;
  }
  if (!contiguous) {
    return tessel::fail("template {} instances must be ordered, contiguous, and non-overlapping", region.name);
  }

  // Every instance must cover the same nonzero number of phases; for example, phase ranges [0, 3)
  // and [3, 6) both count 3.
  const std::uint64_t phase_count = phases.front().length();
  if (phase_count == 0 || std::any_of(phases.begin(), phases.end(), [&](const tessel::PhaseRange& instance) {
        return instance.length() != phase_count;
      })) {
    return tessel::fail("template {} instances have different phase counts", region.name);
  }
  std::vector<std::vector<StepRange>> instance_phase_steps;
  instance_phase_steps.reserve(instances);
  for (std::size_t instance = 0; instance < instances; ++instance) {
    // Splits each instance's steps into one StepRange per phase, indexed below by relative phase.
    TESSEL_TRY(ranges, phase_step_ranges(program, instance_steps[instance], phases[instance]));
    instance_phase_steps.push_back(std::move(ranges));
  }

  TemplateBuilder builder{.inputs = inputs, .name = region.name, .records = TemplateRecords(instances), .steps = {}};
  std::vector<StepRange> phase_steps(instances);
  for (std::uint64_t relative = 0; relative < phase_count; ++relative) {
    for (std::size_t instance = 0; instance < instances; ++instance) {
      phase_steps[instance] = instance_phase_steps[instance][static_cast<std::size_t>(relative)];
    }
    // An exchange phase needs at least one step in every instance and only Exchange steps, while a
    // compute phase needs no Exchange step anywhere. An empty range counts as compute, so an
    // instance with no steps in a phase matches only when no other instance exchanges there.
    const bool all_exchange = std::all_of(phase_steps.begin(), phase_steps.end(), [&](const StepRange& range) {
      return !range.empty() && all_steps(program, range, is_exchange);
    });
    const bool all_compute = std::all_of(phase_steps.begin(), phase_steps.end(), [&](const StepRange& range) {
      return all_steps(program, range, [](const LoweredTileStep& step) { return !is_exchange(step); });
    });
    if (all_exchange) {
      TESSEL_TRY_VOID(plan_exchange_phase(builder, phase_steps, relative));
    } else if (all_compute) {
      TESSEL_TRY_VOID(plan_compute_phase(builder, phase_steps, relative));
    } else {
      return tessel::fail("template {} changes phase kind in phase {}", region.name, relative);
    }
  }
  const std::uint64_t region_end = instance_steps.back().end;

  // Records are laid out only after every phase is planned, because the record rows are complete
  // only then. Layout starts at the incoming cursor and reports the cursor the next region starts
  // from.
  TESSEL_TRY(layout, layout_template_records(builder.records.rows, {.cursor = from.cursor, .cyclic = inputs.cyclic}));
  return PlannedRegion{
      .plan = StaticTemplatePlan{.name = region.name,
                                 .instance_steps = std::move(instance_steps),
                                 .record_addresses = std::move(layout.record_addresses),
                                 .record_secondary_addresses = std::move(layout.record_secondary_addresses),
                                 .record_split = layout.record_split,
                                 .records = std::move(builder.records.rows),
                                 .patch_addresses = std::move(layout.patch_addresses),
                                 .patches = std::move(layout.patches),
                                 .shared_address = 0,
                                 .shared = std::move(builder.records.shared_words),
                                 .steps = std::move(builder.steps)},
      .next = TemplatePosition{.first_step = region_end, .cursor = layout.cursor},
  };
}

}  // namespace

// Forwards the cursor and the cyclic flag as TemplateLayoutOptions.
tessel::Result<StaticTemplatePlans> plan_static_templates(const LoweredTileProgram& program,
                                                          std::span<const std::uint32_t> plan_addresses,
                                                          std::span<const std::vector<std::uint32_t>> plan_rows,
                                                          std::span<const std::optional<StaticPlanPatch>> plan_patches,
                                                          std::span<const StaticTemplateRegion> regions,
                                                          std::uint32_t cursor, bool cyclic) {
  return plan_static_templates(program, plan_addresses, plan_rows, plan_patches, regions,
                               TemplateLayoutOptions{.cursor = cursor, .cyclic = cyclic});
}

tessel::Result<StaticTemplatePlans> plan_static_templates(const LoweredTileProgram& program,
                                                          std::span<const std::uint32_t> plan_addresses,
                                                          std::span<const std::vector<std::uint32_t>> plan_rows,
                                                          std::span<const std::optional<StaticPlanPatch>> plan_patches,
                                                          std::span<const StaticTemplateRegion> regions,
                                                          const TemplateLayoutOptions& options) {
  const std::uint32_t cursor = options.cursor;
  const bool cyclic = options.cyclic;
  // Exchange inputs are distributed once for the whole program, so every region reads the same
  // per-step data.
  TESSEL_TRY(exchanges, exchange_inputs(program, plan_addresses, plan_rows, plan_patches));
  const PlanningInputs inputs{.program = program, .exchanges = std::move(exchanges), .cyclic = cyclic};
  StaticTemplatePlans result{.plans = {}, .cursor = cursor};
  result.plans.reserve(regions.size());
  // Regions are planned in the given order: each must start at or after the end of the previous
  // one, and the byte cursor advances through all of them.
  TemplatePosition position{.first_step = 0, .cursor = cursor};
  for (const auto& region : regions) {
    TESSEL_TRY(planned, plan_region(inputs, region, position));
    result.plans.push_back(std::move(planned.plan));
    position = planned.next;
  }
  // With no regions, the returned cursor equals the starting one.
  result.cursor = position.cursor;
  return result;
}

}  // namespace tessel_runtime::static_codegen
