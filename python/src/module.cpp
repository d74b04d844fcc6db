// The extension module `tessel._tessel`; the package `tessel` presents it.

#include "bindings.hpp"

namespace tessel_python {
void bind_views(py::module_& module);          // views.cpp
void bind_profile_views(py::module_& module);  // profile_views.cpp, into the views submodule
void bind_planning(py::module_& module);       // planning.cpp
void bind_templates(py::module_& module);      // templates.cpp
void bind_bench(py::module_& module);          // bench.cpp, the submodule _bench
}  // namespace tessel_python

PYBIND11_MODULE(_tessel, module) {
  module.doc() = "tessel's libraries: records, documents, checks, planning and f143 (use the package `tessel`)";
  tessel_python::bind_errors(module);
  tessel_python::bind_schedule_records(module);
  tessel_python::bind_profile_records(module);
  tessel_python::bind_documents(module);
  tessel_python::bind_checks(module);
  tessel_python::bind_f143(module);
  tessel_python::bind_workload(module);
  tessel_python::bind_views(module);
  tessel_python::bind_profile_views(module);
  tessel_python::bind_planning(module);
  tessel_python::bind_templates(module);
  tessel_python::bind_bench(module);
}
