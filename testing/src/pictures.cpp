/*
 * Converts between text pictures of one tile's memory and allocation lists for tests. picture
 * reads rows made of an address, a '|' and one cell per phase. Each letter names a tensor, and its
 * cells must form one rectangle whose rows give the byte range, ending at the next row's address,
 * and whose columns give the live phases. draw does the reverse, using every allocation boundary
 * as a row and marking cells shared by two records with '#'. A malformed picture throws
 * std::invalid_argument naming its source line.
 */
#include "tessel_testing/pictures.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

namespace tessel_testing {

using tessel_compiler::Allocation;
using tessel_compiler::AllocationKind;
using tessel_compiler::LIVE_TO_END;
using tessel_compiler::TensorId;

namespace {

// Upper case takes tensors 1 to 26 and lower case 27 to 52.
constexpr std::uint64_t LETTERS = 52;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Tensor 0, or any tensor past 52, draws as '?'.
char letter_of(std::uint64_t tensor) {
  if (tensor >= 1 && tensor <= 26) return static_cast<char>('A' + (tensor - 1));
  if (tensor >= 27 && tensor <= LETTERS) return static_cast<char>('a' + (tensor - 27));
  return '?';
}

[[noreturn]] void refuse(std::size_t line, std::string_view reason) {
  throw std::invalid_argument(fmt::format("picture line {}: {}", line, reason));
}

// Strips spaces and tabs at the front, and also carriage returns at the back, so CRLF lines parse.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Accepts decimal, or hex with 0x or 0X, with no sign or separators; a bare prefix or any other
// character gives nothing. Parsing stops once the value passes 2^32, so exactly 0x100000000 still
// parses.
std::optional<std::uint64_t> parse_address(std::string_view token) {
  int base = 10;
  if (token.starts_with("0x") || token.starts_with("0X")) {
    base = 16;
    token.remove_prefix(2);
  }
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : token) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFULL + 1) return std::nullopt;
  }
  return value;
}

// One parsed line: its address, the raw cell text after '|', and the source line used in error
// messages.
struct Row {
  std::uint64_t address = 0;
  std::string cells;
  std::size_t line = 0;
};

// The bounding box of one letter's cells.
struct Box {
  std::size_t first_row = 0;
  std::size_t last_row = 0;
  std::size_t first_phase = 0;
  std::size_t last_phase = 0;
  // Number of letter cells seen; it equals the box's area only when the letter filled a rectangle.
  std::size_t cells = 0;
};

}  // namespace

std::uint64_t picture_tensor(char letter) {
  if (letter >= 'A' && letter <= 'Z') return static_cast<std::uint64_t>(letter - 'A') + 1;
  if (letter >= 'a' && letter <= 'z') return static_cast<std::uint64_t>(letter - 'a') + 27;
  throw std::invalid_argument(fmt::format("'{}' is not a picture letter", letter));
}

std::vector<Allocation> picture(std::string_view drawing, std::uint16_t tile,
                                const std::map<char, AllocationKind>& kinds) {
  std::vector<Row> rows;
  std::size_t line_number = 0;
  while (!drawing.empty()) {
    const auto newline = drawing.find('\n');
    const auto line = drawing.substr(0, newline);
    drawing.remove_prefix(newline == std::string_view::npos ? drawing.size() : newline + 1);
    ++line_number;
    const auto text = trim(line);
    // Blank lines and a "phase" header ruler are skipped without any checks.
    if (text.empty() || text.starts_with("phase")) continue;
    const auto bar = text.find('|');
    // Without a '|', the whole trimmed line is the address and the row has no cells.
    const auto address = parse_address(trim(text.substr(0, bar)));
    if (!address) refuse(line_number, "expected an address, 0x... or decimal, before '|'");
    if (!rows.empty() && *address <= rows.back().address) refuse(line_number, "addresses must increase down the rows");
    std::string cells;
    if (bar != std::string_view::npos) {
      // Cells come from the untrimmed line, so leading spaces keep their phase positions; only one
      // space after '|' is dropped. Example: "100 |  A" puts A in phase 1.
      auto rest = line.substr(line.find('|') + 1);
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      cells = std::string(trim(rest).empty() ? std::string_view{} : rest);
      while (!cells.empty() && (cells.back() == ' ' || cells.back() == '\r')) cells.pop_back();
    }
    rows.push_back({*address, std::move(cells), line_number});
  }
  if (rows.empty()) return {};
  // The last row only supplies the end address of the row above it, so it may hold dots and spaces
  // but no letters.
  if (!std::ranges::all_of(rows.back().cells, [](char c) { return c == '.' || c == ' '; })) {
    refuse(rows.back().line, "the last line gives the end address and holds no cells");
  }

  std::map<char, Box> boxes;
  // r + 1 < size leaves the last row out.
  for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
    for (std::size_t phase = 0; phase < rows[r].cells.size(); ++phase) {
      const char c = rows[r].cells[phase];
      if (c == '.' || c == ' ') continue;
      if (!is_letter(c)) refuse(rows[r].line, fmt::format("'{}' is neither a letter nor '.'", c));
      // The first cell seeds the box; later cells only widen it.
      auto [it, inserted] = boxes.try_emplace(c, Box{r, r, phase, phase, 0});
      Box& box = it->second;
      box.first_row = std::min(box.first_row, r);
      box.last_row = std::max(box.last_row, r);
      box.first_phase = std::min(box.first_phase, phase);
      box.last_phase = std::max(box.last_phase, phase);
      ++box.cells;
    }
  }

  // Upper case sorts before lower case in ASCII, which is the documented order.
  std::vector<Allocation> allocations;
  for (const auto& [letter, box] : boxes) {
    const auto width = box.last_phase - box.first_phase + 1;
    // A gap or a stray cell leaves the count short of the area. Example: A at (0, 0) and (1, 1)
    // gives a 2x2 box with only 2 cells.
    if (box.cells != (box.last_row - box.first_row + 1) * width) {
      refuse(rows[box.first_row].line, fmt::format("the cells of '{}' do not form a rectangle", letter));
    }
    const auto start = rows[box.first_row].address;
    // The byte range ends at the row after the box, which always exists because the last row holds
    // no letters.
    const auto end = rows[box.last_row + 1].address;
    // A letter missing from kinds becomes a Home record.
    const auto kind = kinds.find(letter);
    allocations.push_back(Allocation{TensorId(picture_tensor(letter)), tile, static_cast<std::uint32_t>(start),
                                     static_cast<std::uint32_t>(end - start), box.first_phase, box.last_phase + 1,
                                     kind == kinds.end() ? AllocationKind::Home{} : kind->second});
  }
  return allocations;
}

// Only records on tile that have bytes and a non-empty lifetime are drawn. The rows are the sorted
// distinct start and end addresses, so adjacent identical rows merge, and the last boundary is
// printed alone as the end address. The width is the latest live_until, where a LIVE_TO_END record
// counts only through live_from + 1.
std::string draw(std::span<const Allocation> allocations, std::uint16_t tile) {
  std::vector<const Allocation*> drawn;
  std::set<std::uint64_t> boundaries;
  std::uint64_t phases = 0;
  for (const Allocation& a : allocations) {
    if (a.tile != tile || a.size == 0 || a.live_from >= a.live_until) continue;
    drawn.push_back(&a);
    boundaries.insert(a.address);
    boundaries.insert(std::uint64_t{a.address} + a.size);
    phases = std::max(phases, a.live_until == LIVE_TO_END ? a.live_from + 1 : a.live_until);
  }
  if (drawn.empty()) return "";
  const std::vector<std::uint64_t> rows(boundaries.begin(), boundaries.end());
  // Every address is right-aligned to the width of the largest one, which is the last row.
  const auto width = fmt::format("{:#x}", rows.back()).size();
  std::string text;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    text += fmt::format("{:>{}}", fmt::format("{:#x}", rows[r]), width);
    if (r + 1 == rows.size()) {
      text += '\n';
      break;
    }
    // Each row starts as dots. Every record covering the row's start address letters its live
    // phases, and a cell that already holds a letter becomes '#'.
    std::string cells(phases, '.');
    for (const Allocation* a : drawn) {
      if (rows[r] < a->address || rows[r] >= std::uint64_t{a->address} + a->size) continue;
      // until is clamped to the width, so a LIVE_TO_END record fills to the last column.
      const auto until = std::min(a->live_until, phases);
      for (std::uint64_t phase = a->live_from; phase < until; ++phase) {
        char& cell = cells[phase];
        cell = cell == '.' ? letter_of(a->tensor.index) : '#';
      }
    }
    text += " | " + cells + "\n";
  }
  return text;
}

}  // namespace tessel_testing
