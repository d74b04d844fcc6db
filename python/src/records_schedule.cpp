// The classes of the schedule, executable graph and tile program records.

#include "records.hpp"

namespace tessel_python {

void bind_schedule_records(py::module_& module) {
  bind_record<tessel_runtime::ExecutableGraph>(module);
  bind_type<std::vector<tessel_compiler::LoweredTileProgram>>(module, "");
}

}  // namespace tessel_python
