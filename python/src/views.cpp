// Views of memory maps: a graph's memory profile, per-tile statistics as
// columns, the board page and a tile's SVG as text.

#include <sstream>

#include <pybind11/numpy.h>

#include "bindings.hpp"
#include "tessel_inspect/memory/board_html.hpp"
#include "tessel_inspect/memory/statistics.hpp"
#include "tessel_inspect/memory/tile_svg.hpp"
#include "tessel_runtime/profiling/memory_profile.hpp"

namespace tessel_python {
namespace {

using tessel_inspect::TileStatistics;
using tessel_package::memory_profile::MemoryProfile;

// Every view that needs statistics calls this and recomputes the board statistics; the GIL is
// released for the whole computation, which uses `threads` worker threads.
tessel_inspect::BoardStatistics statistics_of(const MemoryProfile& profile, std::uint32_t threads) {
  py::gil_scoped_release release;
  return tessel_inspect::board_statistics(profile, {.threads = threads});
}

// Builds one numpy column with a row per tile: `get` picks the value from a tile's statistics and
// it is stored as T. The categories slot is always None.
template <class T, class Get>
py::tuple column(const char* name, const std::vector<TileStatistics>& tiles, Get get) {
  py::array_t<T> values(static_cast<py::ssize_t>(tiles.size()));
  T* out = values.mutable_data();
  for (std::size_t i = 0; i < tiles.size(); ++i) out[i] = get(tiles[i]);
  return py::make_tuple(name, values, py::none());
}

// One row per tile of the profile, in profile order.
py::list statistics_columns(const MemoryProfile& profile, std::uint32_t threads) {
  const tessel_inspect::BoardStatistics board = statistics_of(profile, threads);
  const auto& t = board.tiles;
  py::list result;
  result.append(column<std::uint16_t>("logical_tile", t, [](const TileStatistics& s) { return s.logical_tile; }));
  result.append(column<std::uint16_t>("physical_tile", t, [](const TileStatistics& s) { return s.physical_tile; }));
  result.append(column<std::uint64_t>("region_count", t, [](const TileStatistics& s) { return s.region_count; }));
  result.append(column<std::uint64_t>("peak_bytes", t, [](const TileStatistics& s) { return s.peak_bytes; }));
  result.append(column<std::int64_t>("peak_phase", t, [](const TileStatistics& s) {
    // A missing peak phase becomes -1, which is why this column is signed 64-bit rather than the
    // phase's own type.
    return s.peak_phase ? static_cast<std::int64_t>(*s.peak_phase) : std::int64_t{-1};
  }));
  result.append(column<std::int64_t>("lowest_start", t, [](const TileStatistics& s) { return s.lowest_start; }));
  result.append(column<std::int64_t>("high_water", t, [](const TileStatistics& s) { return s.high_water; }));
  result.append(column<double>("fragmentation", t, [](const TileStatistics& s) { return s.fragmentation; }));
  result.append(column<std::uint64_t>("largest_free_block", t, [](const TileStatistics& s) { return s.largest_free_block; }));
  result.append(column<std::int64_t>("largest_free_address", t, [](const TileStatistics& s) {
    // As with `peak_phase`, -1 marks a tile with no largest free block address.
    return s.largest_free_address ? static_cast<std::int64_t>(*s.largest_free_address) : std::int64_t{-1};
  }));
  result.append(column<std::uint64_t>("headroom", t, [](const TileStatistics& s) { return s.headroom; }));
  result.append(column<std::uint64_t>("peak_home", t, [](const TileStatistics& s) { return s.peak_by_category.home; }));
  result.append(column<std::uint64_t>("peak_home_alias", t, [](const TileStatistics& s) { return s.peak_by_category.home_alias; }));
  result.append(column<std::uint64_t>("peak_exchange_staging", t, [](const TileStatistics& s) { return s.peak_by_category.exchange_staging; }));
  result.append(column<std::uint64_t>("peak_other", t, [](const TileStatistics& s) { return s.peak_by_category.other; }));
  return result;
}

// One row per step of every tile's live bytes over phases: the tile, the
// first phase of the step and its bytes, tiles in profile order.
py::list live_bytes_columns(const MemoryProfile& profile, std::uint32_t threads) {
  const tessel_inspect::BoardStatistics board = statistics_of(profile, threads);
  // Rows are counted over every tile's live-bytes steps first, so the three arrays are allocated
  // once.
  std::size_t rows = 0;
  for (const auto& tile : board.tiles) rows += tile.live_bytes.size();
  py::array_t<std::uint16_t> tiles(static_cast<py::ssize_t>(rows));
  py::array_t<std::uint64_t> phases(static_cast<py::ssize_t>(rows));
  py::array_t<std::uint64_t> bytes(static_cast<py::ssize_t>(rows));
  std::size_t row = 0;
  for (const auto& tile : board.tiles) {
    for (const auto& step : tile.live_bytes) {
      // Rows are keyed by logical tile only; the physical tile is not carried into this view.
      tiles.mutable_data()[row] = tile.logical_tile;
      phases.mutable_data()[row] = step.phase;
      bytes.mutable_data()[row] = step.bytes;
      ++row;
    }
  }
  py::list result;
  result.append(py::make_tuple("logical_tile", tiles, py::none()));
  result.append(py::make_tuple("phase", phases, py::none()));
  result.append(py::make_tuple("bytes", bytes, py::none()));
  return result;
}

std::string board_html(const MemoryProfile& profile, const std::string& title, std::uint32_t threads) {
  const tessel_inspect::BoardStatistics board = statistics_of(profile, threads);
  std::ostringstream out;
  // The page is written with no tile selected.
  tessel_inspect::write_board_html(out, profile, board, {.title = title, .selected = std::nullopt});
  return out.str();
}

// The first tile whose logical number matches is drawn against the profile's memory base and size;
// when no tile matches, ValueError is raised.
std::string tile_svg(const MemoryProfile& profile, long long logical_tile) {
  for (const auto& tile : profile.tiles) {
    if (tile.logical_tile == logical_tile) {
      std::ostringstream out;
      tessel_inspect::write_tile_svg(out, tile, profile.memory_base, profile.memory_size);
      return out.str();
    }
  }
  raise(PyExc_ValueError, fmt::format("the memory profile has no logical tile {}", logical_tile));
}

// A method of `ExecutableGraph`; the allocator's profile is computed with the GIL released, and an
// error result becomes a Python exception.
MemoryProfile memory_profile(const tessel_runtime::ExecutableGraph& graph, std::size_t threads) {
  tessel::Result<MemoryProfile> profile = [&] {
    py::gil_scoped_release release;
    return tessel_runtime::allocator_memory_profile(graph, threads);
  }();
  raise_on_error(profile);
  return std::move(*profile);
}

}  // namespace

void bind_views(py::module_& module) {
  // The functions with a leading underscore return raw columns and text for the Python side of
  // `tessel.views`.
  py::module_ m = module.def_submodule("views", "Memory maps as statistics, pages and pictures.");
  m.def("_statistics_columns", &statistics_columns, py::arg("profile"), py::arg("threads") = 1);
  m.def("_live_bytes_columns", &live_bytes_columns, py::arg("profile"), py::arg("threads") = 1);
  m.def("_board_html", &board_html, py::arg("profile"), py::arg("title"), py::arg("threads") = 1);
  m.def("_tile_svg", &tile_svg, py::arg("profile"), py::arg("logical_tile"));
  // `ExecutableGraph` must already be registered, by the schedule record bindings, before this
  // runs, since `py::type::of` looks the type up.
  auto graph = py::type::of<tessel_runtime::ExecutableGraph>();
  graph.attr("memory_profile") = py::cpp_function(
      &memory_profile, py::name("memory_profile"), py::is_method(graph), py::arg("threads") = 1,
      "memory_profile(threads=1) -> MemoryProfile\n\n"
      "Every tile's memory map as the runtime's allocator sees it: one region per allocation on a tile of\n"
      "the schedule, named after what it holds (as `tessel memory-map` draws it).");
}

}  // namespace tessel_python
