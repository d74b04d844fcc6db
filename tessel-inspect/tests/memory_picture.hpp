#pragma once
// Memory maps drawn as text pictures, for tests: rows of addresses, columns
// of phases, one symbol per region, '.' for free memory.
//
//   0x4c000  aaaa....
//   0x4c010  aaaabb..
//   0x4c020  ..ccbb..
//
// Each row starts with its address; column k is phase k. Every symbol must
// fill a rectangle, which becomes one region of `bytes_per_row` x rows
// bytes, live over its columns, named after its symbol, category "home"
// unless `categories` says otherwise. The regions come out sorted by
// (address, live_from, live_until), as a memory profile lists them.

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tessel_package/memory_profile.hpp"

namespace memory_picture {

using tessel_package::memory_profile::MemoryRegion;
using tessel_package::memory_profile::TileMemory;

inline std::vector<MemoryRegion> regions_from_picture(std::string_view picture, std::uint32_t bytes_per_row,
                                                      const std::map<char, std::string>& categories = {}) {
  struct Box {
    std::size_t first_row = SIZE_MAX, last_row = 0, first_column = SIZE_MAX, last_column = 0, cells = 0;
    std::uint32_t address = 0;
  };
  std::map<char, Box> boxes;
  std::istringstream lines{std::string(picture)};
  std::string line;
  std::size_t row = 0;
  while (std::getline(lines, line)) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const auto gap = line.find(' ', start);
    const auto address = static_cast<std::uint32_t>(std::stoul(line.substr(start, gap - start), nullptr, 16));
    const auto cells_start = line.find_first_not_of(' ', gap);
    for (std::size_t column = 0; cells_start + column < line.size(); ++column) {
      const char symbol = line[cells_start + column];
      if (symbol == '.') continue;
      Box& box = boxes[symbol];
      if (box.cells == 0) box.address = address;
      box.first_row = std::min(box.first_row, row);
      box.last_row = std::max(box.last_row, row);
      box.first_column = std::min(box.first_column, column);
      box.last_column = std::max(box.last_column, column);
      ++box.cells;
    }
    ++row;
  }
  std::vector<MemoryRegion> regions;
  for (const auto& [symbol, box] : boxes) {
    const std::size_t rows = box.last_row - box.first_row + 1;
    const std::size_t columns = box.last_column - box.first_column + 1;
    if (rows * columns != box.cells) throw std::invalid_argument(std::string("symbol is not a rectangle: ") + symbol);
    const auto category = categories.find(symbol);
    regions.push_back(MemoryRegion{
        .address = box.address,
        .size = static_cast<std::uint32_t>(rows * bytes_per_row),
        .category = category == categories.end() ? "home" : category->second,
        .name = std::string(1, symbol),
        .tensor = static_cast<std::uint64_t>(symbol),
        .live_from = box.first_column,
        .live_until = box.last_column + 1,
    });
  }
  std::stable_sort(regions.begin(), regions.end(), [](const MemoryRegion& left, const MemoryRegion& right) {
    if (left.address != right.address) return left.address < right.address;
    if (left.live_from != right.live_from) return left.live_from < right.live_from;
    return left.live_until < right.live_until;
  });
  return regions;
}

inline TileMemory tile_from_picture(std::string_view picture, std::uint32_t bytes_per_row,
                                    const std::map<char, std::string>& categories = {}) {
  return TileMemory{.logical_tile = 0, .physical_tile = 0, .regions = regions_from_picture(picture, bytes_per_row, categories)};
}

}  // namespace memory_picture
