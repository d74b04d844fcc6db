// tessel._tessel._bench: the C++ side of the Python benchmark
// (python/bench/bench.py). Each function runs one library call `repeats`
// times with the GIL released and no Python in between, and returns the
// CPU seconds of each run (of the calling thread, as Python's
// time.thread_time measures the package's call), so the script compares the
// two on the same input in the same process, and a busy machine does not
// count the time the thread waits for a core.

#include <time.h>

#include <filesystem>

#include <pybind11/numpy.h>

#include "bindings.hpp"
#include "tessel_compiler/allocation_validation.hpp"
#include "tessel_io/files.hpp"
#include "tessel_io/io.hpp"
#include "tessel_runtime/blocked_data/f143.hpp"

namespace tessel_python {
namespace {

namespace f143 = tessel_runtime::blocked_data;

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// CPU seconds of each of `repeats` runs of `call`, which returns false on failure.
template <class F>
py::list timed(std::size_t repeats, F call) {
  std::vector<double> seconds;
  bool failed = false;
  {
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < repeats && !failed; ++i) {
      const double start = thread_seconds();
      failed = !call();
      seconds.push_back(thread_seconds() - start);
    }
  }
  if (failed) raise(PyExc_RuntimeError, "the benchmarked call failed");
  py::list result;
  for (const double each : seconds) result.append(each);
  return result;
}

template <class T>
std::span<T> items(py::array_t<std::remove_const_t<T>, py::array::c_style>& array) {
  if constexpr (std::is_const_v<T>) {
    return {array.data(), static_cast<std::size_t>(array.size())};
  } else {
    return {array.mutable_data(), static_cast<std::size_t>(array.size())};
  }
}

}  // namespace

void bind_bench(py::module_& module) {
  py::module_ m = module.def_submodule("_bench", "The library's calls timed in C++, for the Python benchmark.");
  m.def("f143_encode_blocks", [](py::array_t<float, py::array::c_style> values, std::size_t block_size,
                                  py::array_t<std::int8_t, py::array::c_style> scales,
                                  py::array_t<std::uint8_t, py::array::c_style> codes, std::size_t repeats) {
    return timed(repeats, [&] {
      return f143::f143_encode_blocks(items<const float>(values), block_size, items<std::int8_t>(scales),
                                      items<std::uint8_t>(codes)).has_value();
    });
  }, py::arg("values"), py::arg("block_size"), py::arg("scales"), py::arg("codes"), py::arg("repeats"),
        "CPU seconds of each of `repeats` calls of f143_encode_blocks on the arrays given.");
  m.def("f143_decode_blocks", [](py::array_t<std::uint8_t, py::array::c_style> codes, std::size_t block_size,
                                  py::array_t<std::int8_t, py::array::c_style> scales,
                                  py::array_t<float, py::array::c_style> values, std::size_t repeats) {
    return timed(repeats, [&] {
      return f143::f143_decode_blocks(items<const std::uint8_t>(codes), block_size, items<const std::int8_t>(scales),
                                      items<float>(values)).has_value();
    });
  }, py::arg("codes"), py::arg("block_size"), py::arg("scales"), py::arg("values"), py::arg("repeats"),
        "CPU seconds of each of `repeats` calls of f143_decode_blocks on the arrays given.");
  m.def("read_executable_graph", [](const std::string& path, std::size_t repeats) {
    return timed(repeats, [&] {
      auto json = tessel_io::read_file(std::filesystem::path(path));
      return json && tessel_io::read_executable_graph(*json).has_value();
    });
  }, py::arg("path"), py::arg("repeats"),
        "CPU seconds of each of `repeats` readings of the executable graph file at `path` (file and parse).");
  m.def("find_allocation_problems", [](const tessel_compiler::Schedule& schedule, std::size_t repeats) {
    return timed(repeats, [&] {
      const auto problems = tessel_compiler::find_allocation_problems(schedule);
      return problems.size() != static_cast<std::size_t>(-1);
    });
  }, py::arg("schedule"), py::arg("repeats"),
        "CPU seconds of each of `repeats` calls of find_allocation_problems on `schedule`.");
}

}  // namespace tessel_python
