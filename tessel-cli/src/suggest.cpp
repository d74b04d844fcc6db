/*
 * Ranks candidate names by closeness to a mistyped one and turns the closest into a message.
 * closest_names strips the leading dashes on both sides. A prefix match scores 0, otherwise a
 * candidate scores its edit distance if that is within the bound. Every candidate tied at the
 * lowest score is kept. unknown_name_message only formats that list.
 */
#include "suggest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <limits>

namespace tessel_cli {

namespace {

std::string_view without_dashes(std::string_view name) {
  while (name.starts_with('-')) name.remove_prefix(1);
  return name;
}

// Edits (insert, remove, replace, swap two neighbours) from `a` to `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the usual table: the one before last, the last, this one.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> last(b.size() + 1);
  std::vector<std::size_t> row(b.size() + 1);
  // Row 0: reaching the first j letters of b from nothing takes j inserts.
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, replace});
      // A swap of neighbours costs one edit, so "la" against "al" scores 1 rather than 2
      // replacements; this needs the row from two steps back.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
    }
    // Rotates the rows so that before holds row i-1 and last holds row i. The next pass overwrites
    // every entry of row.
    std::swap(before, last);
    std::swap(last, row);
  }
  // With an empty a the loop never runs, and the result is b's length.
  return last[b.size()];
}

}  // namespace

std::vector<std::string> closest_names(std::string_view typed, std::span<const std::string> candidates) {
  const std::string_view word = without_dashes(typed);
  if (word.empty()) return {};
  // A third of the letters, at least one, but never all of them: "-x" is
  // not close to "-o".
  const std::size_t allowed = std::min(std::max<std::size_t>(1, word.size() / 3), word.size() - 1);
  constexpr std::size_t FAR = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> distances;
  distances.reserve(candidates.size());
  for (const std::string& candidate : candidates) {
    const std::string_view name = without_dashes(candidate);
    // A prefix scores 0, the same as an exact match, so every name that "al" begins ties for best.
    if (word.size() >= 2 && name.starts_with(word)) {
      distances.push_back(0);
    } else {
      const std::size_t distance = edit_distance(word, name);
      distances.push_back(distance <= allowed ? distance : FAR);
    }
  }
  const std::size_t best = distances.empty() ? FAR : *std::ranges::min_element(distances);
  std::vector<std::string> names;
  if (best == FAR) return names;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // The find keeps a name that appears twice among the candidates from being suggested twice.
    if (distances[i] == best && std::ranges::find(names, candidates[i]) == names.end()) names.push_back(candidates[i]);
  }
  return names;
}

std::string unknown_name_message(std::string_view what, std::string_view typed,
                                 std::span<const std::string> candidates) {
  const std::vector<std::string> names = closest_names(typed, candidates);
  std::string message = fmt::format("unknown {} '{}'", what, typed);
  if (names.size() == 1) {
    message += fmt::format("; did you mean '{}'?", names.front());
  } else if (!names.empty()) {
    message += "; did you mean one of ";
    for (std::size_t i = 0; i < names.size(); ++i) message += fmt::format("{}'{}'", i == 0 ? "" : ", ", names[i]);
    message += '?';
  }
  return message;
}

}  // namespace tessel_cli
