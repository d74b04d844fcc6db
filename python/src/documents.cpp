// Documents: `read`/`loads` give the record of whatever kind the text holds,
// `write`/`dumps` the text of a record; errors as the package's exceptions.

#include <filesystem>
#include <optional>

#include "records.hpp"
#include "tessel/internal_error.hpp"
#include "tessel_io/io.hpp"
#include "tessel_io/reports.hpp"

namespace tessel_python {
namespace {

using tessel_io::DocumentKind;
using TilePrograms = std::vector<tessel_compiler::LoweredTileProgram>;

// Raises tessel.FormatError for a reader's message ("/schedule/tile_count:
// expected ...", or "not valid JSON: ..."), the pointer being the text
// before the first ": " when the message starts with one.
[[noreturn]] void raise_format_error(const std::string& message, const py::object& file) {
  std::string pointer;
  if (!message.empty() && message.front() == '/') {
    const std::size_t end = message.find(": ");
    if (end != std::string::npos) pointer = message.substr(0, end);
  }
  py::object error = py::module_::import("tessel._errors").attr("FormatError")(text(message), text(pointer), file);
  PyErr_SetObject(error.get_type().ptr(), error.ptr());
  throw py::error_already_set();
}

// The value of a document's leading "kind" member, when the text starts so.
std::optional<std::string_view> leading_kind(std::string_view json) {
  std::size_t at = 0;
  auto skip_space = [&] {
    while (at < json.size() && (json[at] == ' ' || json[at] == '\n' || json[at] == '\r' || json[at] == '\t')) ++at;
  };
  auto take = [&](std::string_view expected) {
    skip_space();
    if (json.substr(at, expected.size()) != expected) return false;
    at += expected.size();
    return true;
  };
  if (!take("{") || !take("\"kind\"") || !take(":") || !take("\"")) return std::nullopt;
  const std::size_t end = json.find('"', at);
  if (end == std::string_view::npos) return std::nullopt;
  return json.substr(at, end - at);
}

std::optional<DocumentKind> kind_named(std::string_view name) {
  for (const DocumentKind kind : tessel_io::ALL_DOCUMENT_KINDS) {
    if (tessel_io::document_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

template <class T>
py::object record_or_raise(tessel::Result<T> result, const py::object& file) {
  if (!result) raise_format_error(result.error().message, file);
  return py::cast(std::move(*result), py::return_value_policy::move);
}

py::object read_kind(DocumentKind kind, const std::string& json, const py::object& file) {
  py::gil_scoped_release release;
  auto finish = [&](auto result) {
    py::gil_scoped_acquire acquire;
    return record_or_raise(std::move(result), file);
  };
  switch (kind) {
    case DocumentKind::Schedule: return finish(tessel_io::read_schedule(json));
    case DocumentKind::ExecutableGraph: return finish(tessel_io::read_executable_graph(json));
    case DocumentKind::TilePrograms: return finish(tessel_io::read_tile_programs(json));
    case DocumentKind::ProfileLayout: return finish(tessel_io::read_profile_layout(json));
    case DocumentKind::ProfileReport: return finish(tessel_io::read_profile_report(json));
    case DocumentKind::MemoryProfile: return finish(tessel_io::read_memory_profile(json));
    case DocumentKind::ValidationReport:
    case DocumentKind::MemoryStatistics:
    case DocumentKind::ProfileSummary:
    case DocumentKind::TilePlacement:
    case DocumentKind::GraphDiff:
    case DocumentKind::ProfileDiff: {
      py::gil_scoped_acquire acquire;
      raise_format_error(fmt::format("/kind: \"{}\" is a report the tool writes for reading as JSON; "
                                     "tessel.read reads the planning documents only",
                                     tessel_io::document_kind_name(kind)),
                         file);
    }
  }
  tessel::unreachable("document kind");
}

py::object read_text(const std::string& json, const py::object& file) {
  std::optional<DocumentKind> kind;
  if (const auto name = leading_kind(json)) {
    kind = kind_named(*name);
    if (!kind) {
      std::vector<std::string> names;
      for (const DocumentKind each : tessel_io::ALL_DOCUMENT_KINDS) {
        if (each == DocumentKind::ValidationReport) break;  // the tool's reports follow, written only
        names.emplace_back(tessel_io::document_kind_name(each));
      }
      raise_format_error(fmt::format("/kind: expected one of \"{}\", found \"{}\"", fmt::join(names, "\", \""), *name),
                         file);
    }
  } else {
    // Not the usual layout: the graph reader says what is wrong, or which
    // kind the document is.
    tessel::Result<tessel_runtime::ExecutableGraph> graph = [&] {
      py::gil_scoped_release release;
      return tessel_io::read_executable_graph(json);
    }();
    if (graph) return py::cast(std::move(*graph), py::return_value_policy::move);
    const std::string& message = graph.error().message;
    constexpr std::string_view other_kind = "/kind: expected \"executable_graph\", found \"";
    if (message.starts_with(other_kind) && message.ends_with('"')) {
      const std::string_view found = std::string_view(message).substr(other_kind.size());
      kind = kind_named(found.substr(0, found.size() - 1));
    }
    if (!kind) raise_format_error(message, file);
  }
  return read_kind(*kind, json, file);
}

py::object read(const py::object& path, std::uint64_t max_input_bytes) {
  const std::filesystem::path file = py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
  tessel::Result<std::string> json = [&] {
    py::gil_scoped_release release;
    return tessel_io::read_file(file, tessel_io::InputLimit{max_input_bytes, "max_input_bytes"});
  }();
  if (!json) raise(PyExc_OSError, json.error().message);
  return read_text(*json, py::str(file.string()));
}

// The text of a record of any document kind.
std::string dumps(const py::handle& record) {
  auto write = [](const auto& value, auto writer) {
    py::gil_scoped_release release;
    return writer(value);
  };
  if (py::isinstance<tessel_runtime::ExecutableGraph>(record)) {
    return write(record.cast<const tessel_runtime::ExecutableGraph&>(), &tessel_io::write_executable_graph);
  }
  if (py::isinstance<tessel_compiler::Schedule>(record)) {
    return write(record.cast<const tessel_compiler::Schedule&>(), &tessel_io::write_schedule);
  }
  if (py::isinstance<TilePrograms>(record)) {
    return write(record.cast<const TilePrograms&>(),
                 [](const TilePrograms& programs) { return tessel_io::write_tile_programs(programs); });
  }
  if (py::isinstance<tessel_runtime::ProfileLayout>(record)) {
    return write(record.cast<const tessel_runtime::ProfileLayout&>(), &tessel_io::write_profile_layout);
  }
  if (py::isinstance<tessel_package::ProfileReport>(record)) {
    return write(record.cast<const tessel_package::ProfileReport&>(), &tessel_io::write_profile_report);
  }
  if (py::isinstance<tessel_package::memory_profile::MemoryProfile>(record)) {
    return write(record.cast<const tessel_package::memory_profile::MemoryProfile&>(), &tessel_io::write_memory_profile);
  }
  if (py::isinstance<tessel_runtime::TilePlacementPlan>(record)) {
    return write(record.cast<const tessel_runtime::TilePlacementPlan&>(), &tessel_io::write_tile_placement);
  }
  raise(PyExc_TypeError,
        fmt::format("expected a Schedule, ExecutableGraph, TileProgramList, ProfileLayout, ProfileReport, "
                    "MemoryProfile or TilePlacement, found {}",
                    py::str(py::type::of(record).attr("__name__")).cast<std::string>()));
}

void write(const py::handle& record, const py::object& path) {
  const std::filesystem::path file = py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
  const std::string json = dumps(record);
  tessel::Result<void> written = [&]() -> tessel::Result<void> {
    py::gil_scoped_release release;
    tessel_io::OutputSet outputs;
    TESSEL_TRY_VOID(outputs.add(file, json));
    return outputs.commit();
  }();
  if (!written) raise(PyExc_OSError, written.error().message);
}

}  // namespace

void bind_errors(py::module_& module) {
  // The package defines the classes (tessel/_errors.py); C++ errors become them.
  py::register_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const tessel::InternalError& internal) {
      py::object type = py::module_::import("tessel._errors").attr("InternalError");
      PyErr_SetString(type.ptr(), internal.what());
    }
  });
  module.def("_raise_internal_error", [](const std::string& what) { throw tessel::InternalError(what); },
             "Raises the library's internal error with `what` (tests that it reaches Python as tessel.InternalError).");
}

void bind_documents(py::module_& module) {
  module.attr("DEFAULT_MAX_INPUT_BYTES") = py::int_(tessel_io::DEFAULT_MAX_INPUT_BYTES);
  module.def("read", &read, py::arg("path"), py::kw_only(),
             py::arg("max_input_bytes") = tessel_io::DEFAULT_MAX_INPUT_BYTES,
             "read(path, *, max_input_bytes=8 GiB) -> record\n\n"
             "The record of the document at `path`, whatever its kind: Schedule, ExecutableGraph,\n"
             "TileProgramList, ProfileLayout, ProfileReport or MemoryProfile. Raises tessel.FormatError\n"
             "(a ValueError with .message, .pointer and .file) when the text is not a valid document, and\n"
             "OSError when the file cannot be read or is larger than `max_input_bytes`.");
  module.def("loads", [](const std::string& json) { return read_text(json, py::none()); }, py::arg("text"),
             "loads(text) -> record\n\nThe record of a document given as text; errors as `read`.");
  module.def("dumps", [](const py::handle& record) { return text(dumps(record)); }, py::arg("record"),
             "dumps(record) -> str\n\nThe document text of a record (the bytes `write` writes).");
  module.def("write", &write, py::arg("record"), py::arg("path"),
             "write(record, path) -> None\n\n"
             "Writes the record's document to `path`, replacing the file only once the whole text is written\n"
             "(a failure leaves an existing file as it was). Raises OSError when it cannot be written and\n"
             "TypeError for an object that is not a document's record.");
}

}  // namespace tessel_python
