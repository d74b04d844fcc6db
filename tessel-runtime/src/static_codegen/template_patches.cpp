/*
 * Builds and sizes patches that turn one template record into the next. template_record_patch
 * compares two records slot by slot and lists each changed slot either as a small signed delta or
 * as the full new word. template_patch_ranges splits a record into a primary part before `split`
 * and a secondary part from `split` on, and halves each part at a segment boundary. For any one of
 * those ranges, the span and storage functions then measure how many segments the changes touch
 * and how many words their encoding takes. A formatter prints patch values for messages.
 */
#include "tessel_runtime/static_codegen/template_patches.hpp"

#include <algorithm>

#include "tessel/integer.hpp"
#include "tessel/overloaded.hpp"

namespace tessel_runtime::static_codegen {

namespace {

// Rounds the quotient up and needs a nonzero divisor, e.g. ceil_div(9, 4) = 2 + 1 = 3.
constexpr std::uint64_t ceil_div(std::uint64_t value, std::uint64_t divisor) noexcept {
  return value / divisor + (value % divisor != 0 ? 1 : 0);
}

// Offsets from the start of `slots` of the patch's changes inside it.
template <class F>
void for_each_change_in(SlotRange slots, std::span<const StaticTemplatePatchChange> patch, F&& visit) {
  // Changes outside `slots` are skipped, and the list need not be sorted for this to work.
  for (const auto& change : patch) {
    if (slots.contains(change.slot)) visit(change.slot - slots.start, change.change);
  }
}

}  // namespace

tessel::Result<StaticTemplatePatch> template_record_patch(std::span<const StaticTemplateRecordWord> previous,
                                                          std::span<const StaticTemplateRecordWord> next) {
  StaticTemplatePatch patch;
  // Only the common prefix is compared, so words past the end of the shorter record produce no
  // change.
  const std::size_t slots = std::min(previous.size(), next.size());
  for (std::size_t slot = 0; slot < slots; ++slot) {
    const auto& before = previous[slot];
    const auto& after = next[slot];
    if (before == after) continue;
    // Slot numbers must fit 16 bits, so a change at slot 65536 or later fails the whole patch.
    TESSEL_TRY(narrow_slot, tessel::narrow<std::uint16_t>(slot));
    const auto* before_value = before.get_if<StaticTemplateRecordWord::Value>();
    const auto* after_value = after.get_if<StaticTemplateRecordWord::Value>();
    std::optional<std::int16_t> delta;
    // A delta is only possible between two plain values; a symbol on either side forces a full
    // word.
    if (before_value != nullptr && after_value != nullptr) {
      // The difference is taken in 64 bits so it cannot wrap. For example, 69990 to 70000 becomes
      // Delta{10}, while 0 to 40000 does not fit int16 and falls back to Word.
      delta = tessel::try_narrow<std::int16_t>(static_cast<std::int64_t>(after_value->value) -
                                               static_cast<std::int64_t>(before_value->value));
    }
    if (delta) {
      patch.push_back({narrow_slot, StaticTemplatePatchValue::Delta{*delta}});
    } else {
      patch.push_back({narrow_slot, StaticTemplatePatchValue::Word{after}});
    }
  }
  return patch;
}

// The midpoint is half the length rounded up to a whole segment and clamped to the length, so the
// first half ends on a segment boundary relative to range.start. With 4-slot segments, a length of
// 10 splits at 8, and a length of 3 rounds 1 up to 4, which clamps to 3 and leaves the second half
// empty.
std::pair<SlotRange, SlotRange> halves(SlotRange range) noexcept {
  const std::uint64_t length = range.length();
  const std::uint64_t local_midpoint = std::min(ceil_div(length / 2, PATCH_SEGMENT_SLOTS) * PATCH_SEGMENT_SLOTS, length);
  const std::uint64_t midpoint = range.start + local_midpoint;
  return {SlotRange{range.start, midpoint}, SlotRange{midpoint, range.end}};
}

TemplatePatchRanges template_patch_ranges(std::uint64_t record_words, std::uint64_t split) noexcept {
  const auto [primary_first, primary_second] = halves(SlotRange{0, split});
  const auto [secondary_first, secondary_second] = halves(SlotRange{split, record_words});
  return {primary_first, primary_second, secondary_first, secondary_second};
}

// Offsets are relative to slots.start: from the first change rounded down to a segment boundary to
// one past the last change rounded up, clamped to the range length, or nullopt when no change
// falls inside. With 4-slot segments, changes at offsets 5 and 6 of a 10-slot range give [4, 8).
std::optional<SlotRange> template_patch_group_span(SlotRange slots,
                                                   std::span<const StaticTemplatePatchChange> patch) noexcept {
  std::optional<std::uint64_t> first;
  std::uint64_t last = 0;
  for_each_change_in(slots, patch, [&](std::uint64_t offset, const StaticTemplatePatchValue&) {
    // value_or(offset) seeds the minimum with the first visited offset.
    first = std::min(first.value_or(offset), offset);
    last = std::max(last, offset);
  });
  if (!first) return std::nullopt;
  // `last` is below the 2^16 slot numbers, so rounding it up cannot overflow.
  return SlotRange{*first / PATCH_SEGMENT_SLOTS * PATCH_SEGMENT_SLOTS,
                   std::min(ceil_div(last + 1, PATCH_SEGMENT_SLOTS) * PATCH_SEGMENT_SLOTS, slots.length())};
}

std::uint64_t template_patch_storage_words_range(SlotRange slots,
                                                 std::span<const StaticTemplatePatchChange> patch) noexcept {
  std::uint64_t narrow = 0;
  std::uint64_t wide = 0;
  for_each_change_in(slots, patch, [&](std::uint64_t, const StaticTemplatePatchValue& change) {
    if (change.get_if<StaticTemplatePatchValue::Delta>() != nullptr) {
      ++narrow;
    } else {
      ++wide;
    }
  });
  // The span is found in a second pass over the same changes, and the counts are dropped when no
  // change lies in the range.
  const auto span = template_patch_group_span(slots, patch);
  if (!span) return 0;
  // One fixed word, one per segment of the span, one per segment's worth of changes, deltas packed
  // two to a word, and one per full-word change. With 4-slot segments, 3 deltas and 1 word inside
  // a 2-segment span need 1 + 2 + 1 + 2 + 1 = 7 words.
  return 1 + ceil_div(span->length(), PATCH_SEGMENT_SLOTS) + ceil_div(narrow + wide, PATCH_SEGMENT_SLOTS) +
         ceil_div(narrow, 2) + wide;
}

}  // namespace tessel_runtime::static_codegen

auto fmt::formatter<tessel_runtime::static_codegen::StaticTemplatePatchValue>::format(
    const tessel_runtime::static_codegen::StaticTemplatePatchValue& value, fmt::format_context& context) const
    -> fmt::format_context::iterator {
  using P = tessel_runtime::static_codegen::StaticTemplatePatchValue;
  // Prints Word(...) or Delta(...), depending on which alternative the value holds.
  return value.visit(tessel::Overloaded{
      [&](const P::Word& word) { return fmt::format_to(context.out(), "Word({})", word.word); },
      [&](const P::Delta& delta) { return fmt::format_to(context.out(), "Delta({})", delta.delta); },
  });
}
