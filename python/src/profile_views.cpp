// Views of profiles: the Chrome trace written through the safe outputs, and
// the summary tables per kernel, tile and region as columns and as text.

#include <filesystem>
#include <sstream>
#include <unordered_map>

#include <pybind11/numpy.h>

#include "bindings.hpp"
#include "tessel_inspect/trace/chrome_trace.hpp"
#include "tessel_inspect/trace/profile_summary.hpp"
#include "tessel_io/outputs.hpp"
#include "tessel_runtime/graph.hpp"

namespace tessel_python {
namespace {

using tessel_package::ProfileReport;

// Renders the whole trace into memory before anything is written, so a rendering failure leaves
// the target file untouched. The pointer into the graph's schedule is only used during this call,
// while `graph` still holds the Python object.
void write_chrome_trace(const ProfileReport& report, const py::object& path, const py::object& graph) {
  // The path goes through os.fspath, so str and path-like objects are both accepted.
  const std::filesystem::path file = py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
  tessel_inspect::TraceOptions options;
  if (!graph.is_none()) {
    // The type is checked before the cast, so a wrong object raises this TypeError rather than a
    // generic cast failure.
    if (!py::isinstance<tessel_runtime::ExecutableGraph>(graph)) raise(PyExc_TypeError, "graph must be an ExecutableGraph or None");
    options.schedule = &graph.cast<const tessel_runtime::ExecutableGraph&>().schedule;
  }
  tessel::Result<void> written = [&]() -> tessel::Result<void> {
    // Every Python argument has already been turned into C++ values, so the body can run without
    // the GIL.
    py::gil_scoped_release release;
    std::ostringstream out;
    // Each TESSEL_TRY_VOID returns the first failure at once, so a failed render never reaches the
    // output set.
    TESSEL_TRY_VOID(tessel_inspect::write_chrome_trace(out, report, options));
    tessel_io::OutputSet outputs;
    TESSEL_TRY_VOID(outputs.add(file, out.str()));
    // Nothing is written until commit, which performs the add made just above.
    return outputs.commit();
  }();
  // A failure from rendering, adding or committing reaches Python as a ValueError with the
  // library's message.
  if (!written) raise(PyExc_ValueError, written.error().message);
}

// Columns of summary rows: each column a number array, or codes into names.
template <class Row>
class Table {
 public:
  // Holds a reference, not a copy, so the rows must outlive the table; in summary they belong to
  // the summary held until the function returns.
  explicit Table(const std::vector<Row>& rows) : rows_(rows) {}

  template <class T, class Get>
  Table& number(const char* name, Get get) {
    // Each call appends one array of T with one entry per row, converted by static_cast, stored as
    // (name, values, None).
    py::array_t<T> values(static_cast<py::ssize_t>(rows_.size()));
    T* out = values.mutable_data();
    for (std::size_t i = 0; i < rows_.size(); ++i) out[i] = static_cast<T>(get(rows_[i]));
    columns_.append(py::make_tuple(name, values, py::none()));
    return *this;
  }

  // Codes are given in order of first appearance: the values "a", "b", "a" become codes 0, 1, 0
  // with categories ("a", "b").
  template <class Get>
  Table& names(const char* name, Get get) {
    py::array_t<std::uint32_t> values(static_cast<py::ssize_t>(rows_.size()));
    std::uint32_t* out = values.mutable_data();
    std::unordered_map<std::string, std::uint32_t> codes;
    py::list distinct;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const std::string value(get(rows_[i]));
      // codes.size() taken before insertion is the next free code, and try_emplace keeps the
      // existing code for a repeated string.
      const auto [entry, added] = codes.try_emplace(value, static_cast<std::uint32_t>(codes.size()));
      if (added) distinct.append(text(value));
      out[i] = entry->second;
    }
    columns_.append(py::make_tuple(name, values, py::tuple(distinct)));
    return *this;
  }

  [[nodiscard]] py::list columns() const { return columns_; }

 private:
  const std::vector<Row>& rows_;
  py::list columns_;
};

// Returns (kernels, tiles, regions, text), where each table is a list of (name, values,
// categories) tuples in the order its columns are added.
py::tuple summary(const ProfileReport& report) {
  tessel::Result<tessel_inspect::ProfileSummary> result = [&] {
    py::gil_scoped_release release;
    return tessel_inspect::summarize_profile(report);
  }();
  // Raises before any table is built, so a failed summary never yields partial columns.
  raise_on_error(result);
  const tessel_inspect::ProfileSummary& s = *result;
  using tessel_inspect::KernelSummary;
  using tessel_inspect::RegionSummary;
  using tessel_inspect::TileSummary;
  // The kind names are indexed by the enum's numeric value, and at() throws if a kind falls
  // outside the list.
  const auto& kinds = tessel_io::EnumNames<tessel_package::ProfileStepKind>::names;
  Table<KernelSummary> kernels(s.kernels);
  kernels.names("kind", [&](const KernelSummary& k) { return kinds.at(static_cast<std::size_t>(k.kind)); })
      .names("kernel", [](const KernelSummary& k) { return k.kernel; })
      .number<std::uint64_t>("calls", [](const KernelSummary& k) { return k.calls; })
      .number<std::uint64_t>("total_cycles", [](const KernelSummary& k) { return k.total_cycles; })
      .number<std::uint64_t>("min_cycles", [](const KernelSummary& k) { return k.min_cycles; })
      .number<std::uint64_t>("max_cycles", [](const KernelSummary& k) { return k.max_cycles; })
      .number<double>("mean_cycles", [](const KernelSummary& k) { return k.mean_cycles; })
      .number<std::uint64_t>("total_ns", [](const KernelSummary& k) { return k.total_ns; })
      .number<double>("share", [](const KernelSummary& k) { return k.share; });
  Table<TileSummary> tiles(s.tiles);
  // A tile without a logical number is stored as -1, so the logical_tile column is signed 32-bit
  // while the others are unsigned.
  tiles.number<std::uint32_t>("physical_tile", [](const TileSummary& t) { return t.physical_tile; })
      .number<std::int32_t>("logical_tile", [](const TileSummary& t) { return t.logical_tile ? std::int32_t{*t.logical_tile} : -1; })
      .number<std::uint32_t>("row", [](const TileSummary& t) { return t.row; })
      .number<std::uint32_t>("column", [](const TileSummary& t) { return t.column; })
      .number<std::uint64_t>("samples", [](const TileSummary& t) { return t.samples; })
      .number<std::uint64_t>("span_cycles", [](const TileSummary& t) { return t.span_cycles; })
      .number<std::uint64_t>("compute_cycles", [](const TileSummary& t) { return t.compute_cycles; })
      .number<std::uint64_t>("exchange_cycles", [](const TileSummary& t) { return t.exchange_cycles; })
      .number<std::uint64_t>("synchronization_cycles", [](const TileSummary& t) { return t.synchronization_cycles; })
      .number<std::uint64_t>("idle_cycles", [](const TileSummary& t) { return t.idle_cycles; });
  Table<RegionSummary> regions(s.regions);
  regions.names("region", [](const RegionSummary& r) { return r.region; })
      .number<std::uint32_t>("first_phase", [](const RegionSummary& r) { return r.first_phase; })
      .number<std::uint32_t>("last_phase", [](const RegionSummary& r) { return r.last_phase; })
      .number<std::uint64_t>("samples", [](const RegionSummary& r) { return r.samples; })
      .number<std::uint64_t>("compute_cycles", [](const RegionSummary& r) { return r.compute_cycles; })
      .number<std::uint64_t>("exchange_cycles", [](const RegionSummary& r) { return r.exchange_cycles; })
      .number<std::uint64_t>("synchronization_cycles", [](const RegionSummary& r) { return r.synchronization_cycles; })
      .number<std::uint64_t>("idle_cycles", [](const RegionSummary& r) { return r.idle_cycles; })
      .number<std::uint64_t>("total_cycles", [](const RegionSummary& r) { return r.total_cycles; })
      .number<double>("share", [](const RegionSummary& r) { return r.share; });
  // The text form is written from the same summary as the tables, so the two always describe the
  // same numbers.
  std::ostringstream out;
  tessel_inspect::write_profile_summary(out, s);
  return py::make_tuple(kernels.columns(), tiles.columns(), regions.columns(), text(out.str()));
}

}  // namespace

void bind_profile_views(py::module_& module) {
  // The functions are added to the existing "views" attribute of the module, which must already
  // exist when this runs.
  py::module_ m = py::reinterpret_borrow<py::module_>(module.attr("views"));
  m.def("write_chrome_trace", &write_chrome_trace, py::arg("report"), py::arg("path"), py::kw_only(),
        py::arg("graph") = py::none(),
        "write_chrome_trace(report, path, *, graph=None) -> None\n\n"
        "The report as a Chrome trace (opens in Perfetto and chrome://tracing): one row per tile, counter wraps\n"
        "undone; with the graph, flow arrows from senders to receivers. The file is replaced only once the\n"
        "whole trace is written. Raises ValueError with the library's message (a zero clock rate).");
  // The result has the same layout as summary's tuple, with names stored as codes that index each
  // column's categories tuple.
  m.def("_summary", &summary, py::arg("report"), "(kernels, tiles, regions, text) of summarize(report).");
}

}  // namespace tessel_python
