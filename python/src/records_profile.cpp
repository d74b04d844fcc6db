// The classes of the profile layout, profile report and memory profile
// records; decoding a host result, and a report's samples as columns.

#include <span>

#include "records.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_inspect/trace/profile_timeline.hpp"

namespace tessel_python {
namespace {

using tessel_package::ProfileReport;
using tessel_runtime::ProfileLayout;

// The bytes of any buffer of one-byte items (bytes, bytearray, memoryview, a
// numpy uint8 array), C-contiguous, without a copy.
py::buffer_info byte_buffer(const py::buffer& buffer, const char* name) {
  // The item size is checked first: a numpy int32 array has items of 4 bytes and is rejected here
  // with TypeError, before its layout is looked at.
  py::buffer_info info = buffer.request();
  if (info.itemsize != 1) {
    raise(PyExc_TypeError, fmt::format("{} must be a buffer of bytes (bytes, bytearray, memoryview or a uint8 array), "
                                       "found items of {} bytes", name, info.itemsize));
  }
  // Walks the dimensions from last to first. `expected` is the stride a C-contiguous byte buffer
  // needs there: the product of the later extents. Shape (2, 3) therefore needs strides (3, 1).
  py::ssize_t expected = 1;
  for (py::ssize_t dimension = info.ndim; dimension-- > 0;) {
    // A dimension of extent 0 or 1 is never stepped along, so its stride is not checked; only
    // extents above 1 must match `expected`.
    if (info.shape[static_cast<std::size_t>(dimension)] > 1 && info.strides[static_cast<std::size_t>(dimension)] != expected) {
      raise(PyExc_ValueError, fmt::format("{} must be C-contiguous", name));
    }
    expected *= info.shape[static_cast<std::size_t>(dimension)];
  }
  return info;
}

ProfileReport decode(const ProfileLayout& layout, const py::buffer& host_result, std::uint64_t clock_hz) {
  const py::buffer_info info = byte_buffer(host_result, "host_result");
  // The span covers `info.size` items, which is also the byte count because `byte_buffer` only
  // lets through one-byte items; `info` stays alive until this function returns, so the span keeps
  // pointing into the Python buffer throughout the decode.
  const std::span bytes(static_cast<const std::uint8_t*>(info.ptr), static_cast<std::size_t>(info.size));
  tessel::Result<ProfileReport> report = [&] {
    // The GIL is released only around the library decode, which sees the span and the layout and
    // no Python object.
    py::gil_scoped_release release;
    return layout.decode(bytes, clock_hz);
  }();
  // An error result is raised as a Python exception here, so the dereference below only runs on a
  // successful decode.
  raise_on_error(report);
  return std::move(*report);
}

// Returns a new 1-D numpy array of `size` items with a raw pointer for writing it. The array is
// not zero-filled, so the caller must write every row.
template <class T>
std::pair<py::array_t<T>, T*> column(std::size_t size) {
  py::array_t<T> values(static_cast<py::ssize_t>(size));
  T* data = values.mutable_data();
  return {std::move(values), data};
}

// Codes into the distinct texts in the order met.
struct TextCodes {
  // The keys are views, so the texts they point at (the report's strings) must outlive this
  // object.
  std::unordered_map<std::string_view, std::uint32_t> codes;
  std::vector<std::string_view> distinct;

  // `try_emplace` offers the next free index and keeps an existing code. The texts "a", "b", "a"
  // get codes 0, 1, 0, and `distinct` becomes ["a", "b"].
  std::uint32_t code(std::string_view value) {
    const auto [entry, added] = codes.try_emplace(value, static_cast<std::uint32_t>(distinct.size()));
    if (added) distinct.push_back(value);
    return entry->second;
  }
  // Position i of the tuple is the text whose code is i, so a code column indexes straight into
  // it.
  [[nodiscard]] py::tuple categories() const {
    py::tuple result(distinct.size());
    for (std::size_t i = 0; i < distinct.size(); ++i) result[i] = text(distinct[i]);
    return result;
  }
};

// One row per sample, tiles in report order: the columns of `samples()`.
py::list sample_columns(const ProfileReport& report) {
  // Checked before any column is allocated, so a report with no clock raises without partial work.
  if (report.clock_hz == 0) raise(PyExc_ValueError, "the report's clock_hz is 0: its cycles have no duration");
  // Static: the tile places of the slate topology are built on the first call and reused by every
  // later call.
  static const tessel_inspect::TilePlaces places = tessel_inspect::TilePlaces::of(tessel_exchange::Topology::slate());
  // Rows are counted over all tiles first so each column is allocated once, at its final size.
  std::size_t rows = 0;
  for (const auto& tile : report.tiles) rows += tile.samples.size();
  auto [logical, logical_out] = column<std::int32_t>(rows);
  auto [physical, physical_out] = column<std::uint32_t>(rows);
  auto [step, step_out] = column<std::uint32_t>(rows);
  auto [phase, phase_out] = column<std::uint32_t>(rows);
  auto [kind, kind_out] = column<std::uint8_t>(rows);
  auto [kernel, kernel_out] = column<std::uint32_t>(rows);
  auto [operation, operation_out] = column<std::uint32_t>(rows);
  auto [start_cycle, start_cycle_out] = column<std::uint32_t>(rows);
  auto [end_cycle, end_cycle_out] = column<std::uint32_t>(rows);
  auto [start_ns, start_ns_out] = column<std::uint64_t>(rows);
  auto [duration_ns, duration_ns_out] = column<std::uint64_t>(rows);
  TextCodes kernels;
  TextCodes operations;
  // `row` runs on across tiles, so each tile's samples take one contiguous block of rows in report
  // order.
  std::size_t row = 0;
  for (const auto& tile : report.tiles) {
    // A physical tile with no logical place gets -1 in the signed `logical_tile` column below.
    const std::optional<std::uint16_t> logical_tile = places.place(tile.physical_tile).logical;
    // `spans[i]` is read as the span of sample i, one vector per tile.
    const std::vector<tessel_inspect::CycleSpan> spans = tessel_inspect::unwrapped_cycles(tile);
    for (std::size_t i = 0; i < tile.samples.size(); ++i, ++row) {
      const tessel_package::CycleSample& sample = tile.samples[i];
      logical_out[row] = logical_tile ? std::int32_t{*logical_tile} : -1;
      physical_out[row] = tile.physical_tile;
      step_out[row] = sample.step.local_index;
      phase_out[row] = sample.step.phase;
      kind_out[row] = static_cast<std::uint8_t>(sample.step.kind);
      // Kernel and operation texts become codes, with one code table per column, numbered in the
      // order first met across all tiles.
      kernel_out[row] = kernels.code(sample.step.kernel);
      operation_out[row] = operations.code(sample.step.operation);
      start_cycle_out[row] = sample.start_cycle;
      end_cycle_out[row] = sample.end_cycle;
      // The nanosecond times come from the unwrapped spans, not from the raw `start_cycle` and
      // `end_cycle` columns; the duration is the difference of the two converted ends.
      const std::uint64_t start = tessel_inspect::cycles_to_nanoseconds(spans[i].start, report.clock_hz);
      const std::uint64_t end = tessel_inspect::cycles_to_nanoseconds(spans[i].end, report.clock_hz);
      start_ns_out[row] = start;
      duration_ns_out[row] = end - start;
    }
  }
  // The kind column holds the enum's numeric value; this tuple of its names is passed as that
  // column's categories.
  const auto& kind_names = tessel_io::EnumNames<tessel_package::ProfileStepKind>::names;
  py::tuple kinds(kind_names.size());
  for (std::size_t i = 0; i < kind_names.size(); ++i) kinds[i] = py::str(std::string(kind_names[i]));
  // Each column is a (name, values, categories) tuple; a plain numeric column has None as its
  // categories.
  py::list result;
  result.append(py::make_tuple("logical_tile", logical, py::none()));
  result.append(py::make_tuple("physical_tile", physical, py::none()));
  result.append(py::make_tuple("step_index", step, py::none()));
  result.append(py::make_tuple("phase", phase, py::none()));
  result.append(py::make_tuple("kind", kind, kinds));
  result.append(py::make_tuple("kernel", kernel, kernels.categories()));
  result.append(py::make_tuple("operation", operation, operations.categories()));
  result.append(py::make_tuple("start_cycle", start_cycle, py::none()));
  result.append(py::make_tuple("end_cycle", end_cycle, py::none()));
  result.append(py::make_tuple("start_ns", start_ns, py::none()));
  result.append(py::make_tuple("duration_ns", duration_ns, py::none()));
  return result;
}

}  // namespace

void bind_profile_records(py::module_& module) {
  // The three record classes are registered first: `py::type::of` below needs `ProfileLayout` and
  // `ProfileReport` to be bound already.
  bind_record<ProfileLayout>(module);
  bind_record<ProfileReport>(module);
  bind_record<tessel_package::memory_profile::MemoryProfile>(module);

  auto layout = py::type::of<ProfileLayout>();
  // With `is_method`, the layout instance fills the first parameter of `decode`, so Python calls
  // it as `layout.decode(host_result, clock_hz)`.
  layout.attr("decode") = py::cpp_function(
      &decode, py::name("decode"), py::is_method(layout), py::arg("host_result"), py::arg("clock_hz"),
      "decode(host_result, clock_hz) -> ProfileReport\n\n"
      "The report of a run: every tile's samples read from `host_result` (bytes, bytearray, memoryview or a\n"
      "C-contiguous uint8 array, read in place) as this layout places them; `clock_hz` is the device clock.\n"
      "Raises ValueError with the library's message when a tile's range lies outside the result.");
  auto report = py::type::of<ProfileReport>();
  report.attr("_sample_columns") =
      py::cpp_function(&sample_columns, py::name("_sample_columns"), py::is_method(report),
                       "(name, values, categories) per column of `samples()`.");
}

}  // namespace tessel_python
