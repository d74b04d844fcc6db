// Static templates: `plan_static_templates` on one tile program, its inputs
// and its plans as the classes of their descriptions
// (tessel_io/template_descriptions.hpp).

#include "records.hpp"
#include "tessel_io/template_descriptions.hpp"

namespace tessel_python {
namespace {

namespace codegen = tessel_runtime::static_codegen;
using tessel_runtime::StaticTemplateRegion;

// The same message serves a top-level `regions` of the wrong form and a single region of the wrong
// form.
constexpr const char* REGIONS_FORM =
    "regions must be StaticTemplateRegion records or (name, [(start_phase, end_phase), ...]) tuples";

// A region given as a StaticTemplateRegion or as (name, [(start, end), ...]).
StaticTemplateRegion region_from(py::handle value) {
  // A record instance is copied as it is; only the tuple form is parsed field by field.
  if (py::isinstance<StaticTemplateRegion>(value)) return value.cast<const StaticTemplateRegion&>();
  // Exactly a tuple of two is accepted; a list of two, or a tuple of any other length, raises
  // TypeError.
  if (!py::isinstance<py::tuple>(value) || py::len(value) != 2) {
    raise(PyExc_TypeError, REGIONS_FORM);
  }
  const py::tuple parts = py::reinterpret_borrow<py::tuple>(value);
  StaticTemplateRegion region;
  field_from_python("name", parts[0], region.name);
  // A str is iterable in Python, so it is rejected explicitly here; otherwise its characters would
  // be read as phase pairs.
  if (PyUnicode_Check(parts[1].ptr()) || !py::isinstance<py::iterable>(parts[1])) {
    raise(PyExc_TypeError, "phase_instances: expected a list of (start_phase, end_phase) pairs");
  }
  // Each instance is either a `PhaseRange` record or a two-item sequence, which is read as (start,
  // end) into 64-bit values.
  for (const py::handle instance : py::reinterpret_borrow<py::iterable>(parts[1])) {
    if (py::isinstance<tessel::PhaseRange>(instance)) {
      region.phase_instances.push_back(instance.cast<const tessel::PhaseRange&>());
      continue;
    }
    std::array<std::uint64_t, 2> pair{};
    field_from_python("phase_instances", instance, pair);
    region.phase_instances.push_back({pair[0], pair[1]});
  }
  return region;
}

codegen::StaticTemplatePlans plan(const tessel_compiler::LoweredTileProgram& program, const py::object& plan_addresses,
                                  const py::object& plan_rows, const py::object& plan_patches, const py::object& regions_value,
                                  const py::object& cursor, bool cyclic) {
  // Every Python argument is converted into a C++ value before planning starts, so the call below
  // needs no Python object.
  std::vector<std::uint32_t> addresses;
  std::vector<std::vector<std::uint32_t>> rows;
  std::vector<std::optional<codegen::StaticPlanPatch>> patches;
  field_from_python("plan_addresses", plan_addresses, addresses);
  field_from_python("plan_rows", plan_rows, rows);
  field_from_python("plan_patches", plan_patches, patches);
  // The str check runs for the same reason as in `region_from`: a string would otherwise be
  // iterated character by character.
  if (PyUnicode_Check(regions_value.ptr()) || !py::isinstance<py::iterable>(regions_value)) {
    raise(PyExc_TypeError, REGIONS_FORM);
  }
  std::vector<StaticTemplateRegion> regions;
  for (const py::handle region : py::reinterpret_borrow<py::iterable>(regions_value)) {
    regions.push_back(region_from(region));
  }
  // `cyclic` is set when `options` is built; `cursor` overwrites the option's default from the
  // argument just after.
  codegen::TemplateLayoutOptions options{.cyclic = cyclic};
  field_from_python("cursor", cursor, options.cursor);
  // The GIL is released only for the planner, after all conversion is done; the lambda reads only
  // the C++ vectors and `program`.
  tessel::Result<codegen::StaticTemplatePlans> plans = [&] {
    py::gil_scoped_release release;
    return codegen::plan_static_templates(program, addresses, rows, patches, regions, options);
  }();
  raise_on_error(plans);
  return std::move(*plans);
}

}  // namespace

void bind_templates(py::module_& module) {
  bind_record<StaticTemplateRegion>(module);
  bind_record<codegen::StaticPlanPatch>(module);
  bind_record<codegen::StaticTemplatePlans>(module);
  // The Python defaults of `cursor` and `cyclic` are read from a default-built options value, so
  // they follow the C++ defaults.
  const codegen::TemplateLayoutOptions defaults;
  // `py::kw_only()` makes every argument after `program` keyword-only.
  module.def("plan_static_templates", &plan, py::arg("program"), py::kw_only(), py::arg("plan_addresses"),
             py::arg("plan_rows"), py::arg("plan_patches"), py::arg("regions"), py::arg("cursor") = defaults.cursor,
             py::arg("cyclic") = defaults.cyclic,
             "plan_static_templates(program, *, plan_addresses, plan_rows, plan_patches, regions, cursor=0,\n"
             "                      cyclic=False) -> StaticTemplatePlans\n\n"
             "One shared template per region of `program` (a TileProgram): the steps every instance runs, the\n"
             "words that differ as per-instance records, and the patches that turn each record into the next,\n"
             "laid out in tile memory from `cursor` (aligned up to 4), one template after another; `cyclic` adds\n"
             "the patch from the last record back to the first. `plan_addresses`, `plan_rows` and `plan_patches`\n"
             "hold per exchange step, in program order, its exchange plan's address, its normalized words and its\n"
             "sender patch (a StaticPlanPatch or None). `regions` are StaticTemplateRegion records or\n"
             "(name, [(start_phase, end_phase), ...]) tuples, in step order. Raises ValueError with the\n"
             "library's message (\"template encoder requires at least two instances\").");
}

}  // namespace tessel_python
