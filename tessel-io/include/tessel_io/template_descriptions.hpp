/*
 * Specializes `Description` for the static template planner's records so that each type carries a
 * display name, a one-line meaning, a `multiline` flag and a compile-time tuple of its members. A
 * record type lists its members in `fields`, each pairing a key and a member pointer with a note.
 * A type with alternatives lists them in `variants` instead, each alternative tagged by a string
 * and described by its own specialization. The specializations run from leaves to containers:
 * values and words, then patch changes and steps built from them, then a plan and the plans of a
 * tile program. The `templates` aliases only shorten the long type names used as arguments.
 */
#pragma once
// Descriptions (see descriptions.hpp) of the static template planner's
// records: its inputs (the regions to template, the sender patches of the
// exchange plans) and its plans. No document holds them yet; the Python
// package makes its classes from these tables, as it does for the documents'
// records, so a field is declared here once.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "tessel/range.hpp"
#include "tessel_io/descriptions.hpp"
#include "tessel_runtime/static_codegen/template_planning.hpp"
#include "tessel/export.hpp"

// Opens the exported region that the matching TESSEL_PUBLIC_END at the end of the file closes;
// every specialization below lies between them.
TESSEL_PUBLIC_BEGIN

namespace tessel_io {

namespace templates {
using tessel_runtime::static_codegen::StaticPlanPatch;
using tessel_runtime::static_codegen::StaticTemplatePatchChange;
using tessel_runtime::static_codegen::StaticTemplatePlan;
using tessel_runtime::static_codegen::StaticTemplatePlans;
using tessel_runtime::static_codegen::TemplatePlanWord;
using Value = tessel_runtime::static_codegen::TemplateValue;
using Word = tessel_runtime::static_codegen::StaticTemplateRecordWord;
using PatchValue = tessel_runtime::static_codegen::StaticTemplatePatchValue;
using Step = tessel_runtime::static_codegen::StaticTemplateStep;
}  // namespace templates

// Ranges are half-open: start 3 and end 5 cover positions 3 and 4, and start equal to end covers
// nothing.
template <>
struct Description<tessel::Range<std::uint64_t>> {
  using R = tessel::Range<std::uint64_t>;
  static constexpr std::string_view name = "Range";
  static constexpr std::string_view meaning = "[start, end) of phases or of step positions";
  // Only the two plan descriptions at the end set this flag true; every other record here sets it
  // false.
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{
      field("start", &R::start, "first phase or step position"),
      field("end", &R::end, "phase or step position past the last"),
  };
};

// A region names the template and lists, per instance, the phases that instance spans; the planner
// plans the instances as one template.
template <>
struct Description<tessel_runtime::StaticTemplateRegion> {
  using R = tessel_runtime::StaticTemplateRegion;
  static constexpr std::string_view name = "StaticTemplateRegion";
  static constexpr std::string_view meaning = "a stretch of a tile program that repeats, to plan as one template";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{
      field("name", &R::name, "template name, used in the plan and in messages"),
      field("phase_instances", &R::phase_instances, "per instance, in order: the schedule phases it spans"),
  };
};

// A patch gives the plan word it rewrites twice over: as a byte address, and as a word index
// within its exchange plan.
template <>
struct Description<templates::StaticPlanPatch> {
  using R = templates::StaticPlanPatch;
  static constexpr std::string_view name = "StaticPlanPatch";
  static constexpr std::string_view meaning = "the sender patch of one exchange step: a word of its plan to rewrite";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{
      field("word_address", &R::word_address, "byte address of the plan word"),
      field("word_offset", &R::word_offset, "index of that word within the exchange plan"),
      field("instruction", &R::instruction, "instruction word written there"),
  };
};

// ---- template values ----

template <>
struct Description<templates::Value::Constant> {
  using R = templates::Value::Constant;
  static constexpr std::string_view name = "Constant";
  static constexpr std::string_view meaning = "the same value for every instance";
  static constexpr bool multiline = false;
  // The bound on the value is stated only in the note text.
  static constexpr auto fields = std::tuple{field("value", &R::value, "below 0x100000")};
};

template <>
struct Description<templates::Value::Record> {
  using R = templates::Value::Record;
  static constexpr std::string_view name = "Record";
  static constexpr std::string_view meaning = "a word of the current instance's record";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{field("slot", &R::slot, "record slot")};
};

template <>
struct Description<templates::Value::RecordOffset> {
  using R = templates::Value::RecordOffset;
  static constexpr std::string_view name = "RecordOffset";
  static constexpr std::string_view meaning = "a word of the current instance's record plus a fixed offset";
  static constexpr bool multiline = false;
  // The value is the slot's word plus the offset: a slot holding 1000 with offset -16 gives 984.
  static constexpr auto fields = std::tuple{
      field("slot", &R::slot, "record slot"),
      field("offset", &R::offset, "added in signed 16-bit immediate steps"),
  };
};

template <>
struct Description<templates::Value::Shared> {
  using R = templates::Value::Shared;
  static constexpr std::string_view name = "Shared";
  static constexpr std::string_view meaning = "a word of the template's shared list";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{field("index", &R::index, "index into the shared word list")};
};

// Each Variant pairs an alternative type with its tag, and every alternative listed here has its
// own Description above. The tags, not the C++ type names, tell the alternatives apart.
template <>
struct Description<templates::Value> {
  static constexpr std::string_view name = "TemplateValue";
  static constexpr std::string_view meaning = "how one operand of the shared code obtains its value per instance";
  static constexpr bool multiline = false;
  static constexpr auto variants = std::tuple{
      Variant<templates::Value::Constant>{"constant"},
      Variant<templates::Value::Record>{"record"},
      Variant<templates::Value::RecordOffset>{"record_offset"},
      Variant<templates::Value::Shared>{"shared"},
  };
};

// ---- record words and patches ----

template <>
struct Description<templates::Word::Value> {
  using R = templates::Word::Value;
  static constexpr std::string_view name = "Value";
  static constexpr std::string_view meaning = "a plain numeric word";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{field("value", &R::value, "the word")};
};

// A symbol word keeps a name instead of a number; the note says the name is a kernel entry, which
// is resolved later.
template <>
struct Description<templates::Word::Symbol> {
  using R = templates::Word::Symbol;
  static constexpr std::string_view name = "Symbol";
  static constexpr std::string_view meaning = "a word standing for a named symbol, resolved later";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{field("name", &R::name, "symbol name (a kernel entry)")};
};

template <>
struct Description<templates::Word> {
  // The described name "RecordWord" is independent of the `Word` alias, and the patch alternative
  // `PatchValue::Word` is described as "Word". The described names are not taken from the C++
  // types.
  static constexpr std::string_view name = "RecordWord";
  static constexpr std::string_view meaning = "one word of a record or of the shared list";
  static constexpr bool multiline = false;
  static constexpr auto variants = std::tuple{
      Variant<templates::Word::Value>{"value"},
      Variant<templates::Word::Symbol>{"symbol"},
  };
};

template <>
struct Description<templates::PatchValue::Word> {
  using R = templates::PatchValue::Word;
  static constexpr std::string_view name = "Word";
  static constexpr std::string_view meaning = "the slot takes this word";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{field("word", &R::word, "the new word")};
};

template <>
struct Description<templates::PatchValue::Delta> {
  using R = templates::PatchValue::Delta;
  static constexpr std::string_view name = "Delta";
  static constexpr std::string_view meaning = "the slot's number changes by a signed 16-bit amount";
  static constexpr bool multiline = false;
  // The note calls the delta a signed 16-bit amount, so it runs from -32768 to 32767; a slot
  // holding 40 with delta -8 ends up holding 32.
  static constexpr auto fields = std::tuple{field("delta", &R::delta, "added to the slot's word")};
};

template <>
struct Description<templates::PatchValue> {
  static constexpr std::string_view name = "PatchValue";
  static constexpr std::string_view meaning = "how a patch changes one record slot";
  static constexpr bool multiline = false;
  static constexpr auto variants = std::tuple{
      Variant<templates::PatchValue::Word>{"word"},
      Variant<templates::PatchValue::Delta>{"delta"},
  };
};

// A patch is a list of these changes, each naming one slot and either a new word or a delta for
// it. Applying them turns one instance's record into the next.
template <>
struct Description<templates::StaticTemplatePatchChange> {
  using R = templates::StaticTemplatePatchChange;
  static constexpr std::string_view name = "PatchChange";
  static constexpr std::string_view meaning = "one slot a patch changes, turning one record into the next";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{
      field("slot", &R::slot, "record slot"),
      field("change", &R::change, "how it changes"),
  };
};

// ---- template steps ----

template <>
struct Description<templates::TemplatePlanWord> {
  using R = templates::TemplatePlanWord;
  // Only words that differ between instances are listed, each by its index with a per-instance
  // value. Words that are the same for every instance need no entry.
  static constexpr std::string_view name = "TemplatePlanWord";
  static constexpr std::string_view meaning = "a word of an exchange plan that differs between instances";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{
      field("index", &R::index, "word index within the exchange plan"),
      field("value", &R::value, "per-instance value of that word"),
  };
};

template <>
struct Description<templates::Step::Exchange> {
  using R = templates::Step::Exchange;
  static constexpr std::string_view name = "Exchange";
  static constexpr std::string_view meaning = "one exchange epoch of the template";
  static constexpr bool multiline = false;
  // The notes mark several fields as conditional: the sender fields apply only when a sender patch
  // exists, and `sender_address` only when that address differs per instance. `active` gives 1 or
  // 0 per instance, so an instance can sit an epoch out.
  static constexpr auto fields = std::tuple{
      field("sender_word_offset", &R::sender_word_offset, "plan word rewritten by the sender patch, if any"),
      field("sender_address", &R::sender_address, "byte address of that word, when it differs per instance"),
      field("sender_instruction", &R::sender_instruction, "the word the sender patch writes, if any"),
      field("plan_words", &R::plan_words, "plan words that differ between instances, ascending index"),
      field("plan_address", &R::plan_address, "byte address of the instance's exchange plan"),
      field("active", &R::active, "1 when the instance takes part in the epoch, else 0"),
  };
};

template <>
struct Description<templates::Step::Compute> {
  using R = templates::Step::Compute;
  static constexpr std::string_view name = "Compute";
  static constexpr std::string_view meaning = "one call position of a compute phase of the template";
  static constexpr bool multiline = false;
  // Operands come in a fixed order: the output address, then the input addresses, then the
  // arguments. `kernel` and `condition` matter only when instances call different kernels or some
  // skip the call.
  static constexpr auto fields = std::tuple{
      field("operation", &R::operation, "kernel of the first instance making the call"),
      field("operands", &R::operands, "output address, input addresses, arguments"),
      field("kernel", &R::kernel, "per-instance kernel symbol, when the kernels differ"),
      field("condition", &R::condition, "1 (call) or 0 (skip) per instance, when some skip"),
  };
};

// Idle has no members, so its description declares no `R` alias and an empty `fields` tuple; only
// its "idle" tag marks it.
template <>
struct Description<templates::Step::Idle> {
  static constexpr std::string_view name = "Idle";
  static constexpr std::string_view meaning = "a compute phase of the template without calls";
  static constexpr bool multiline = false;
  static constexpr auto fields = std::tuple{};
};

template <>
struct Description<templates::Step> {
  static constexpr std::string_view name = "TemplateStep";
  static constexpr std::string_view meaning = "one step of the code the instances share";
  static constexpr bool multiline = false;
  static constexpr auto variants = std::tuple{
      Variant<templates::Step::Exchange>{"exchange"},
      Variant<templates::Step::Compute>{"compute"},
      Variant<templates::Step::Idle>{"idle"},
  };
};

// ---- plans ----

template <>
struct Description<templates::StaticTemplatePlan> {
  using R = templates::StaticTemplatePlan;
  static constexpr std::string_view name = "StaticTemplatePlan";
  static constexpr std::string_view meaning = "one template: its shared steps, the instances' records and patches";
  // Of the plan's fields, `record_split` counts the slots held in the primary part at
  // `record_addresses`. The rest of each record lies in the secondary part at
  // `record_secondary_addresses`. Each patch has four segment addresses, and the note on
  // `shared_address` says it is always 0.
  static constexpr bool multiline = true;
  static constexpr auto fields = std::tuple{
      field("name", &R::name, "the region's name"),
      field("instance_steps", &R::instance_steps, "per instance, the program steps it covers"),
      field("record_addresses", &R::record_addresses, "per instance, primary record part address", "byte address"),
      field("record_secondary_addresses", &R::record_secondary_addresses,
            "per instance, secondary record part address", "byte address"),
      field("record_split", &R::record_split, "record slots in the primary part"),
      field("records", &R::records, "per instance, its record"),
      field("patch_addresses", &R::patch_addresses, "per patch, its four segment addresses", "byte address"),
      field("patches", &R::patches, "record patches, in application order"),
      field("shared_address", &R::shared_address, "address of the shared list; always 0 here"),
      field("shared", &R::shared, "the shared word list"),
      field("steps", &R::steps, "shared template steps, in execution order"),
  };
};

template <>
struct Description<templates::StaticTemplatePlans> {
  using R = templates::StaticTemplatePlans;
  // This is the outer record of the planner's output: one plan per region, in region order, plus a
  // cursor.
  static constexpr std::string_view name = "StaticTemplatePlans";
  static constexpr std::string_view meaning = "the templates of one tile program";
  static constexpr bool multiline = true;
  // The note places the cursor at the byte address just past the last template's patches.
  static constexpr auto fields = std::tuple{
      field("plans", &R::plans, "one per region, in region order"),
      field("cursor", &R::cursor, "byte address past the last template's patches"),
  };
};

}  // namespace tessel_io
// Closes the exported region opened before the `tessel_io` namespace.
TESSEL_PUBLIC_END
