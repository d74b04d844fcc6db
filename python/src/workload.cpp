// tessel.workload: the whole-machine case generator, with the defaults of
// `tessel generate`.

#include <pybind11/numpy.h>

#include "bindings.hpp"
#include "tessel_workload/workload.hpp"

namespace tessel_python {
namespace {

// The `tessel generate` defaults.
constexpr std::uint16_t DEFAULT_TILES = 1472;
// The allocation count and seed are passed to `make_workload` unchanged.
constexpr std::uint64_t DEFAULT_ALLOCATIONS = 100'000;
constexpr std::uint64_t DEFAULT_SEED = 1;

// `tiles` comes in as a signed wide integer so that 0, negative or too-large counts reach the
// range check instead of failing conversion.
py::tuple generate(long long tiles, std::uint64_t allocations, std::uint64_t seed) {
  // The upper bound is `DEFAULT_TILES`, so the narrowing to `uint16_t` below keeps the value
  // unchanged.
  if (tiles < 1 || tiles > DEFAULT_TILES) {
    raise(PyExc_ValueError, fmt::format("tiles must be from 1 to {}, found {}", DEFAULT_TILES, tiles));
  }
  tessel_workload::Workload workload;
  tessel_workload::WorkloadProfile profile;
  {
    // The GIL is released across both generation and profiling; both results are assigned to
    // variables declared outside the block.
    py::gil_scoped_release release;
    workload = tessel_workload::make_workload(
        {.allocations = allocations, .tile_count = static_cast<std::uint16_t>(tiles), .seed = seed});
    // The host result is profiled at step granularity, and `profile.layout` is returned alongside
    // it so the two can be decoded together.
    profile = tessel_workload::make_workload_profile(workload, tessel_runtime::ProfileGranularity::Step);
  }
  // The host result is copied into a new numpy uint8 array, one of the buffer forms
  // `ProfileLayout.decode` accepts.
  py::array_t<std::uint8_t> host_result(static_cast<py::ssize_t>(profile.host_result.size()));
  std::copy(profile.host_result.begin(), profile.host_result.end(), host_result.mutable_data());
  // Graph, programs and layout are moved into Python-owned objects with the move policy.
  return py::make_tuple(py::cast(std::move(workload.graph), py::return_value_policy::move),
                        py::cast(std::move(workload.programs), py::return_value_policy::move),
                        py::cast(std::move(profile.layout), py::return_value_policy::move), host_result);
}

}  // namespace

void bind_workload(py::module_& module) {
  py::module_ m = module.def_submodule("workload", "The whole-machine case generator.");
  m.def("_generate", &generate, py::arg("tiles") = DEFAULT_TILES, py::arg("allocations") = DEFAULT_ALLOCATIONS,
        py::arg("seed") = DEFAULT_SEED,
        "(graph, programs, layout, host_result) of a generated case; see tessel.workload.generate.");
  // The defaults are also exposed as module attributes, so the Python wrapper can show the same
  // values.
  m.attr("DEFAULT_TILES") = py::int_(DEFAULT_TILES);
  m.attr("DEFAULT_ALLOCATIONS") = py::int_(DEFAULT_ALLOCATIONS);
  m.attr("DEFAULT_SEED") = py::int_(DEFAULT_SEED);
}

}  // namespace tessel_python
