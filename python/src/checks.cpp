// Checks: the memory plan's problems (`validate`, `problems`), the
// consistency check of each document's record (`check`), and tile programs
// against their schedule.

#include "records.hpp"
#include "tessel_compiler/allocation_validation.hpp"
#include "tessel_compiler/program_consistency.hpp"
#include "tessel_compiler/schedule_checks.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_package/record_checks.hpp"
#include "tessel_runtime/record_checks.hpp"

namespace tessel_python {
namespace {

using tessel_compiler::AllocationProblem;
using tessel_compiler::ProblemAllocation;
using tessel_compiler::ProgramProblem;
using tessel_compiler::Schedule;
using tessel_runtime::ExecutableGraph;
using TilePrograms = std::vector<tessel_compiler::LoweredTileProgram>;

const tessel_exchange::Topology& machine() {
  static const tessel_exchange::Topology topology = tessel_exchange::Topology::slate();
  return topology;
}

std::uint64_t physical_tile_count() { return machine().physical_to_logical().size(); }

tessel::CheckOptions check_options(const py::object& limit) { return {optional_count(limit, "limit")}; }

template <class T>
py::list as_list(std::vector<T> items) {
  py::list result;
  for (T& item : items) result.append(py::cast(std::move(item)));
  return result;
}

py::list problems(const Schedule& schedule, const py::object& limit, std::size_t threads) {
  const tessel_compiler::ValidationOptions options{optional_count(limit, "limit"), threads};
  std::vector<AllocationProblem> found;
  {
    py::gil_scoped_release release;
    found = tessel_compiler::find_allocation_problems(schedule, options);
  }
  return as_list(std::move(found));
}

// The problem `validate_allocations` reports, or None.
py::object validate(const Schedule& schedule) {
  std::optional<AllocationProblem> first;
  {
    py::gil_scoped_release release;
    const auto valid = schedule.validate_allocations();
    if (!valid) {
      const auto* memory = std::get_if<tessel_compiler::CompileError::Memory>(&valid.error().value);
      tessel::invariant(memory != nullptr, "validate_allocations fails with a memory error");
      for (AllocationProblem& problem : tessel_compiler::find_allocation_problems(schedule)) {
        if (problem.message == memory->reason) {
          first = std::move(problem);
          break;
        }
      }
      tessel::invariant(first.has_value(), "find_allocation_problems holds the problem validate_allocations names");
    }
  }
  if (!first) return py::none();
  return py::cast(std::move(*first));
}

template <class F>
py::list problem_list(F check) {
  std::vector<tessel::Problem> found;
  {
    py::gil_scoped_release release;
    found = check();
  }
  py::list result;
  for (tessel::Problem& problem : found) result.append(py::cast(std::move(problem)));
  return result;
}

template <class T>
void add_method(const char* name, T function, const char* doc, py::handle cls, auto... arguments) {
  cls.attr(name) = py::cpp_function(function, py::name(name), py::is_method(cls),
                                    py::sibling(py::getattr(cls, name, py::none())), arguments..., doc);
}

constexpr const char* VALIDATE_DOC =
    "validate() -> AllocationProblem | None\n\n"
    "The problem of the memory plan that `validate_allocations` reports (an overlap, an address past 2^32,\n"
    "an unbacked alias, a tile outside the schedule), or None when the plan is valid.";
constexpr const char* PROBLEMS_DOC =
    "problems(limit=None, threads=1) -> list[AllocationProblem]\n\n"
    "Every problem of the memory plan, grouped by tile in ascending order; at most `limit` of them.\n"
    "`threads` sweep the tiles side by side (same result for any count). Empty exactly when `validate()`\n"
    "is None.";

}  // namespace

void bind_checks(py::module_& module) {
  py::class_<tessel::Problem>(module, "Problem", "A problem of a record, located by the JSON Pointer of the value at fault.")
      .def_property_readonly("path", [](const tessel::Problem& p) { return text(p.path); }, "JSON Pointer into the record's document")
      .def_property_readonly("message", [](const tessel::Problem& p) { return text(p.message); }, "what is wrong with it")
      .def("__str__", [](const tessel::Problem& p) { return text(fmt::format("{}", p)); })
      .def("__repr__", [](const tessel::Problem& p) {
        return py::str("Problem(path={!r}, message={!r})").format(text(p.path), text(p.message));
      })
      .def("__eq__", [](const tessel::Problem& self, const tessel::Problem& other) { return self == other; });

  py::class_<ProblemAllocation>(module, "ProblemAllocation", "One allocation named by an AllocationProblem.")
      .def_readonly("position", &ProblemAllocation::position, "index into the schedule's allocations")
      .def_property_readonly("tensor", [](const ProblemAllocation& a) { return a.tensor.index; }, "tensor index")
      .def_property_readonly("kind", [](const ProblemAllocation& a) { return py::cast(a.kind); }, "AllocationKind")
      .def_property_readonly("bytes", [](const ProblemAllocation& a) { return py::make_tuple(a.bytes.start, a.bytes.end); },
                             "(address, address + size), byte addresses; the end may pass 2^32")
      .def_property_readonly("phases", [](const ProblemAllocation& a) { return py::make_tuple(a.phases.start, a.phases.end); },
                             "(live_from, live_until), phases")
      .def("__repr__", [](const ProblemAllocation& a) {
        return fmt::format("ProblemAllocation(position={}, tensor={}, bytes=({}, {}), phases=({}, {}))", a.position,
                           a.tensor.index, a.bytes.start, a.bytes.end, a.phases.start, a.phases.end);
      });

  py::class_<AllocationProblem>(module, "AllocationProblem", "One problem of a memory plan.")
      .def_property_readonly("kind", [](const AllocationProblem& p) {
        return std::string(tessel_compiler::allocation_problem_kind_name(p.kind));
      }, "\"tile out of range\", \"address overflow\", \"unbacked alias\" or \"overlap\"")
      .def_readonly("tile", &AllocationProblem::tile, "logical tile of the allocation")
      .def_readonly("allocation", &AllocationProblem::allocation, "the allocation at fault")
      .def_property_readonly("other", [](const AllocationProblem& p) { return p.other ? py::cast(*p.other) : py::none(); },
                             "for an overlap, the live allocation it collides with; else None")
      .def_property_readonly("source", [](const AllocationProblem& p) {
        return p.source ? py::object(py::int_(p.source->index)) : py::object(py::none());
      }, "for an unbacked alias, the source tensor it names; else None")
      .def_property_readonly("message", [](const AllocationProblem& p) { return text(p.message); },
                             "the text validate_allocations gives for this problem")
      .def("__str__", [](const AllocationProblem& p) { return text(p.message); })
      .def("__repr__", [](const AllocationProblem& p) {
        return py::str("AllocationProblem(kind={!r}, tile={}, message={!r})")
            .format(std::string(tessel_compiler::allocation_problem_kind_name(p.kind)), p.tile, text(p.message));
      })
      .def("__eq__", [](const AllocationProblem& self, const AllocationProblem& other) { return self == other; });

  py::class_<ProgramProblem>(module, "ProgramProblem", "A tile program that does not match its schedule.")
      .def_readonly("tile", &ProgramProblem::tile, "logical tile of the program")
      .def_property_readonly("step", [](const ProgramProblem& p) { return p.step ? py::object(py::int_(*p.step)) : py::object(py::none()); },
                             "index of the step at fault; None for the program's tile")
      .def_property_readonly("phase", [](const ProgramProblem& p) { return p.phase ? py::object(py::int_(*p.phase)) : py::object(py::none()); },
                             "that step's phase")
      .def_property_readonly("message", [](const ProgramProblem& p) { return text(p.message); })
      .def("__str__", [](const ProgramProblem& p) { return text(p.message); })
      .def("__repr__", [](const ProgramProblem& p) { return py::str("ProgramProblem({!r})").format(text(p.message)); });

  const py::handle schedule = py::type::of<Schedule>();
  add_method("validate", &validate, VALIDATE_DOC, schedule);
  add_method("problems", &problems, PROBLEMS_DOC, schedule, py::arg("limit") = py::none(), py::arg("threads") = 1);
  add_method("check", [](const Schedule& s, const py::object& limit) {
    return problem_list([&] { return tessel_compiler::check_schedule(s, check_options(limit)); });
  }, "check(limit=None) -> list[Problem]\n\nThe schedule's references and machine limits: every value naming a tile,\n"
     "tensor or phase that does not exist, in document order; at most `limit`.", schedule, py::arg("limit") = py::none());

  const py::handle graph = py::type::of<ExecutableGraph>();
  add_method("validate", [](const ExecutableGraph& g) { return validate(g.schedule); }, VALIDATE_DOC, graph);
  add_method("problems", [](const ExecutableGraph& g, const py::object& limit, std::size_t threads) {
    return problems(g.schedule, limit, threads);
  }, PROBLEMS_DOC, graph, py::arg("limit") = py::none(), py::arg("threads") = 1);
  add_method("check", [](const ExecutableGraph& g, const py::object& limit) {
    return problem_list([&] { return tessel_runtime::check_executable_graph(g, machine(), check_options(limit)); });
  }, "check(limit=None) -> list[Problem]\n\nThe graph's consistency on the slate board: every value naming a tile,\n"
     "tensor, phase or physical tile that does not exist, or that the machine cannot run, in document order.",
     graph, py::arg("limit") = py::none());

  add_method("check", [](const tessel_runtime::ProfileLayout& layout, const py::object& limit) {
    return problem_list([&] { return tessel_runtime::check_profile_layout(layout, machine(), check_options(limit)); });
  }, "check(limit=None) -> list[Problem]\n\nThe layout's consistency on the slate board, in document order.",
     py::type::of<tessel_runtime::ProfileLayout>(), py::arg("limit") = py::none());
  add_method("check", [](const tessel_package::ProfileReport& report, const py::object& limit) {
    return problem_list([&] {
      return tessel_package::check_profile_report(report, physical_tile_count(), check_options(limit));
    });
  }, "check(limit=None) -> list[Problem]\n\nThe report's consistency on the slate board, in document order.",
     py::type::of<tessel_package::ProfileReport>(), py::arg("limit") = py::none());
  add_method("check", [](const tessel_package::memory_profile::MemoryProfile& profile, const py::object& limit) {
    return problem_list([&] {
      return tessel_package::check_memory_profile(profile, physical_tile_count(), check_options(limit));
    });
  }, "check(limit=None) -> list[Problem]\n\nThe memory profile's consistency on the slate board, in document order.",
     py::type::of<tessel_package::memory_profile::MemoryProfile>(), py::arg("limit") = py::none());

  module.def("check_tile_programs", [](const Schedule& s, const TilePrograms& programs, const py::object& limit) {
    return problem_list([&] { return tessel_compiler::check_tile_programs(s, programs, check_options(limit)); });
  }, py::arg("schedule"), py::arg("programs"), py::kw_only(), py::arg("limit") = py::none(),
     "check_tile_programs(schedule, programs, *, limit=None) -> list[Problem]\n\n"
     "The tile programs document against its schedule, each problem located in the programs' document.");
  module.def("check_programs_against_schedule", [](const Schedule& s, const TilePrograms& programs) {
    std::vector<ProgramProblem> found;
    {
      py::gil_scoped_release release;
      found = tessel_compiler::check_programs_against_schedule(s, programs);
    }
    return as_list(std::move(found));
  }, py::arg("schedule"), py::arg("programs"),
     "check_programs_against_schedule(schedule, programs) -> list[ProgramProblem]\n\n"
     "Every way the lowered tile programs differ from the schedule they came from, program by program.");
}

}  // namespace tessel_python
