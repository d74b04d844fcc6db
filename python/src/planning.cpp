// Planning: code and data placement with the relocation it causes, transient
// relocation alone, first-fit arena allocation, profile steps and the profile
// buffer plan. Every call works on copies of the records it is given and
// returns new ones, so a failure leaves the caller's records as they were;
// the GIL is released while the library plans.

#include <array>
#include <span>

#include <pybind11/numpy.h>

#include "records.hpp"
#include "tessel_compiler/arena_allocation.hpp"
#include "tessel_compiler/program_consistency.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_runtime/placement/relocation.hpp"
#include "tessel_runtime/placement/tile_placement.hpp"
#include "tessel_runtime/profiling/profile_assembly.hpp"
#include "tessel_runtime/profiling/profile_buffer.hpp"

namespace tessel_python {
namespace {

using tessel::AddressRange;
using tessel_compiler::Allocation;
using tessel_compiler::LoweredTileProgram;
using tessel_compiler::Schedule;
using tessel_runtime::ExecutableGraph;
using tessel_runtime::ProfileGranularity;
using TilePrograms = std::vector<LoweredTileProgram>;

// A function-local static, built once on first use. Its initialization is thread-safe under C++
// rules, so it may first run inside the GIL-released lambdas of `relocate` and `profile_buffer`,
// which share it.
const tessel_exchange::Topology& slate() {
  static const tessel_exchange::Topology topology = tessel_exchange::Topology::slate();
  return topology;
}

// The granularity names of `tessel profile --granularity`, in enum order.
constexpr std::array<std::string_view, 3> GRANULARITY_NAMES{"graph", "phase", "step"};

// The position in GRANULARITY_NAMES is cast to the enum, so "graph", "phase" and "step" map to 0,
// 1 and 2. The array must stay in enum order.
ProfileGranularity granularity_from(const std::string& name) {
  for (std::size_t i = 0; i < GRANULARITY_NAMES.size(); ++i) {
    if (GRANULARITY_NAMES[i] == name) return static_cast<ProfileGranularity>(i);
  }
  // raise never returns, which is why the function needs no return after it. The message lists
  // every accepted name, for example: granularity must be one of "graph", "phase", "step", found
  // "tile".
  raise(PyExc_ValueError, fmt::format("granularity must be one of \"{}\", found \"{}\"",
                                      fmt::join(GRANULARITY_NAMES, "\", \""), name));
}

// The record a Python argument holds: a reference into the bound object when
// it is one, else the value converted into `storage` (a list of records, for
// example), so large records given as themselves are not copied.
template <class T>
const T& argument(py::handle value, std::optional<T>& storage, const char* name) {
  // A bound instance is used in place. The reference is valid only while the Python argument is,
  // which is the duration of the call.
  if (py::isinstance<T>(value)) return value.cast<const T&>();
  try {
    // The record is default-built, then filled from the Python value. `storage` belongs to the
    // caller, so the returned reference outlives this function.
    storage.emplace(default_value<T>());
    from_python(value, *storage);
  } catch (py::error_already_set& error) {
    // Only TypeError and ValueError from conversion are re-raised with the argument name in front,
    // keeping their type, as in "programs: ...". Any other exception propagates as it was.
    if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_ValueError)) throw;
    raise(error.type().ptr(), fmt::format("{}: {}", name, py::str(error.value()).cast<std::string>()));
  }
  return *storage;
}

// The schedule of a Schedule or an ExecutableGraph argument.
const Schedule& schedule_argument(py::handle value) {
  // ExecutableGraph is tested first, and its embedded schedule is returned by reference into the
  // bound graph.
  if (py::isinstance<ExecutableGraph>(value)) return value.cast<const ExecutableGraph&>().schedule;
  if (py::isinstance<Schedule>(value)) return value.cast<const Schedule&>();
  // The message names the Python type that was passed, for example "found list".
  raise(PyExc_TypeError, fmt::format("schedule must be a Schedule or an ExecutableGraph, found {}",
                                     py::str(py::type::of(value).attr("__name__")).cast<std::string>()));
}

// Unlike `argument`, nothing is converted: only a bound ExecutableGraph is accepted.
const ExecutableGraph& graph_argument(py::handle value) {
  if (!py::isinstance<ExecutableGraph>(value)) {
    raise(PyExc_TypeError, fmt::format("graph must be an ExecutableGraph, found {}",
                                       py::str(py::type::of(value).attr("__name__")).cast<std::string>()));
  }
  return value.cast<const ExecutableGraph&>();
}

// field_from_python converts the value and uses `name` in any error, so a bad argument is reported
// under its own name.
std::uint32_t u32_argument(py::handle value, const char* name) {
  std::uint32_t result = 0;
  field_from_python(name, value, result);
  return result;
}

// An int array of `shape` (a trailing dimension of `width`) whose items are
// all from 0 to 2^32 - 1, from any array-like.
py::array_t<std::int64_t> u32_table(py::handle value, const char* name, std::vector<py::ssize_t> inner,
                                    const char* form) {
  // Stays null until a conversion succeeds, and the null case is then reported as a TypeError.
  py::array_t<std::int64_t> table;
  // str and bytes are refused outright with the form message rather than handed to numpy.
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
    raise(PyExc_TypeError, fmt::format("{} must be {}", name, form));
  }
  try {
    // ensure yields a C-contiguous int64 array converted from any array-like, or null when it
    // cannot. The catch folds a thrown conversion error into the same null case.
    table = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(value);
  } catch (py::error_already_set&) {
  }
  if (!table) raise(PyExc_TypeError, fmt::format("{} must be {}", name, form));
  // An empty list becomes shape (0,). It is accepted as zero rows whatever the inner shape, since
  // a list cannot show its trailing dimensions.
  const bool empty_list = table.ndim() == 1 && table.shape(0) == 0;
  // Otherwise the rank must be the inner shape plus one leading row dimension, and each trailing
  // extent must equal `inner`. With inner {2, 2}, shape (5, 2, 2) passes and (5, 4) fails with
  // "found shape (5, 4)".
  bool shaped = empty_list || table.ndim() == static_cast<py::ssize_t>(inner.size() + 1);
  for (std::size_t d = 0; shaped && !empty_list && d < inner.size(); ++d) {
    shaped = table.shape(static_cast<py::ssize_t>(d + 1)) == inner[d];
  }
  if (!shaped) {
    std::vector<py::ssize_t> found(table.shape(), table.shape() + table.ndim());
    raise(PyExc_ValueError, fmt::format("{} must be {}, found shape ({})", name, form, fmt::join(found, ", ")));
  }
  const std::int64_t* items = table.data();
  // Every item is range-checked here, so the later casts to std::uint32_t cannot wrap.
  for (py::ssize_t i = 0; i < table.size(); ++i) {
    if (items[i] < 0 || items[i] > 0xFFFFFFFF) {
      raise(PyExc_ValueError, fmt::format("{} must hold addresses from 0 to 4294967295, found {}", name, items[i]));
    }
  }
  return table;
}

// ---- placement and relocation ----

py::tuple place(const py::object& graph_value, const py::object& code_bytes, const py::object& data_bytes,
                const py::object& data_alignment, const py::object& runtime_end) {
  // Each option is checked as an unsigned 32-bit value under its own name. The designated
  // initializers must keep the declaration order of TilePlacementOptions.
  const tessel_runtime::TilePlacementOptions options{
      .code_bytes = u32_argument(code_bytes, "code_bytes"),
      .data_bytes = u32_argument(data_bytes, "data_bytes"),
      .data_alignment = u32_argument(data_alignment, "data_alignment"),
      .runtime_end = u32_argument(runtime_end, "runtime_end"),
  };
  // A copy: the library relocates allocations in `placed`, and the caller's graph is left
  // untouched even when planning fails.
  ExecutableGraph placed = graph_argument(graph_value);
  tessel::Result<tessel_runtime::TilePlacementPlan> plan = [&] {
    py::gil_scoped_release release;
    return tessel_runtime::plan_tile_placements(placed, options);
  }();
  raise_on_error(plan);
  // Both results are moved into new Python objects: the plan first, then the relocated graph copy.
  return py::make_tuple(py::cast(std::move(*plan), py::return_value_policy::move),
                        py::cast(std::move(placed), py::return_value_policy::move));
}

// One reservation per leading row of a (tiles, 2, 2) table. An empty list gives no tiles.
std::vector<tessel_runtime::ExecutableReservation> reservations_from(py::handle value) {
  const auto table = u32_table(value, "reservations", {2, 2},
                               "an array of shape (tiles, 2, 2): per logical tile two [start, end) address ranges");
  const std::int64_t* items = table.data();
  // Each tile covers four items: two [start, end) pairs.
  std::vector<tessel_runtime::ExecutableReservation> result(static_cast<std::size_t>(table.size() / 4));
  for (std::size_t tile = 0; tile < result.size(); ++tile) {
    for (std::size_t range = 0; range < 2; ++range) {
      // Range r of tile t starts at item 4t + 2r. For tile 1, range 0 reads items 4 and 5.
      const std::int64_t* pair = items + 4 * tile + 2 * range;
      result[tile][range] = AddressRange{static_cast<std::uint32_t>(pair[0]), static_cast<std::uint32_t>(pair[1])};
    }
  }
  return result;
}

py::tuple relocate(const py::object& graph_value, const py::object& reservations_value) {
  // Parsed before the graph is copied, so a malformed table fails without copying the graph.
  const std::vector<tessel_runtime::ExecutableReservation> reservations = reservations_from(reservations_value);
  ExecutableGraph relocated = graph_argument(graph_value);
  tessel::Result<std::vector<tessel_runtime::Relocation>> records = [&] {
    py::gil_scoped_release release;
    // Works on the copy, against the same slate topology that profile_buffer uses.
    return tessel_runtime::relocate_transient_allocations_with_records(relocated, slate(), reservations);
  }();
  raise_on_error(records);
  return py::make_tuple(py::cast(std::move(*records), py::return_value_policy::move),
                        py::cast(std::move(relocated), py::return_value_policy::move));
}

// The arguments are converted as tile, address, then relocations, so the first bad one is the
// error raised.
std::uint32_t relocate_address(const py::object& tile_value, const py::object& address_value,
                               const py::object& relocations_value) {
  std::uint16_t tile = 0;
  field_from_python("tile", tile_value, tile);
  std::uint32_t address = u32_argument(address_value, "address");
  std::optional<std::vector<tessel_runtime::Relocation>> storage;
  // Accepts a bound relocation list, used in place, or anything convertible into one.
  const auto& relocations = argument(relocations_value, storage, "relocations");
  // relocate_literal_address updates `address` through its reference. The returned value is the
  // moved address, or the input when no relocation of the tile holds it.
  tessel_runtime::relocate_literal_address(tile, address, relocations);
  return address;
}

// ---- arena allocation ----

// Arenas as (base, limit) or (base, limit, "low" | "high") tuples.
std::vector<tessel_compiler::MemoryArena> arenas_from(py::handle value) {
  // The accepted forms, repeated in each type or shape error.
  constexpr const char* form =
      "a list of (base, limit) or (base, limit, placement) tuples, placement \"low\" or \"high\"";
  // A str is iterable, so it is refused explicitly. Otherwise its characters would be read as
  // entries.
  if (PyUnicode_Check(value.ptr()) || !py::isinstance<py::iterable>(value)) {
    raise(PyExc_TypeError, fmt::format("arenas must be {}", form));
  }
  std::vector<tessel_compiler::MemoryArena> arenas;
  for (const py::handle entry : py::reinterpret_borrow<py::iterable>(value)) {
    // Entries must be tuples or lists. Any other sequence is refused.
    if (!py::isinstance<py::tuple>(entry) && !py::isinstance<py::list>(entry)) {
      raise(PyExc_TypeError, fmt::format("arenas must be {}", form));
    }
    const py::sequence parts = py::reinterpret_borrow<py::sequence>(entry);
    if (parts.size() != 2 && parts.size() != 3) raise(PyExc_ValueError, fmt::format("arenas must be {}", form));
    // Base and limit are checked as unsigned 32-bit values. The placement keeps the arena's
    // default unless a third item says "high".
    tessel_compiler::MemoryArena arena{u32_argument(parts[0], "arena base"), u32_argument(parts[1], "arena limit")};
    if (parts.size() == 3) {
      // A non-string placement becomes the empty string, so it is reported with the same message
      // as a misspelled one.
      const std::string placement = PyUnicode_Check(parts[2].ptr()) ? parts[2].cast<std::string>() : std::string();
      if (placement == "high") {
        arena.placement = tessel_compiler::MemoryPlacement::High;
      } else if (placement != "low") {
        raise(PyExc_ValueError, "arena placement must be \"low\" or \"high\"");
      }
    }
    arenas.push_back(arena);
  }
  return arenas;
}

// Turns a library allocation failure into a ValueError carrying the formatted CompileError. On
// success it returns the address.
template <class T>
T address_or_raise(const tessel::Expected<T, tessel_compiler::CompileError>& result) {
  if (!result) raise(PyExc_ValueError, fmt::format("{}", result.error()));
  return *result;
}

// Arguments are converted in the order allocations, tile, size, alignment, arenas, so the first
// bad one raises. live_from and live_until arrive already converted to 64-bit.
std::uint32_t find_free_region(const py::object& allocations_value, const py::object& tile_value, const py::object& size,
                               std::uint64_t live_from, std::uint64_t live_until, const py::object& arenas_value,
                               const py::object& alignment) {
  std::optional<std::vector<Allocation>> storage;
  const auto& allocations = argument(allocations_value, storage, "allocations");
  std::uint16_t tile = 0;
  field_from_python("tile", tile_value, tile);
  const std::uint32_t bytes = u32_argument(size, "size");
  const std::uint32_t align = u32_argument(alignment, "alignment");
  const auto arenas = arenas_from(arenas_value);
  // The first-fit search runs with the GIL released. The result is unwrapped only after the GIL is
  // back.
  const auto address = [&] {
    py::gil_scoped_release release;
    return tessel_compiler::find_free_region_in_arenas(allocations, tile, bytes, live_from, live_until, arenas, align);
  }();
  return address_or_raise(address);
}

py::tuple allocate_from_occupied(const py::object& occupied_value, const py::object& size, const py::object& arenas_value,
                                 const py::object& alignment) {
  const auto table =
      u32_table(occupied_value, "occupied", {2}, "an array of shape (n, 2): [start, end) address ranges");
  // Each (start, end) row becomes one range. The table check above guarantees an even item count.
  std::vector<AddressRange> occupied(static_cast<std::size_t>(table.size() / 2));
  for (std::size_t i = 0; i < occupied.size(); ++i) {
    occupied[i] = {static_cast<std::uint32_t>(table.data()[2 * i]),
                   static_cast<std::uint32_t>(table.data()[2 * i + 1])};
  }
  // The library inserts the new range into `occupied` and returns its address. This call runs with
  // the GIL held.
  const std::uint32_t address = address_or_raise(tessel_compiler::allocate_from_occupied_arenas(
      occupied, u32_argument(size, "size"), arenas_from(arenas_value), u32_argument(alignment, "alignment")));
  // Sized after the call, so it holds the n + 1 ranges including the inserted one.
  py::array_t<std::uint32_t> result({static_cast<py::ssize_t>(occupied.size()), py::ssize_t{2}});
  std::uint32_t* out = result.mutable_data();
  for (std::size_t i = 0; i < occupied.size(); ++i) {
    out[2 * i] = occupied[i].start;
    out[2 * i + 1] = occupied[i].end;
  }
  return py::make_tuple(address, result);
}

// ---- profile steps and the profile buffer ----

// Raises ValueError with the first problem of `programs` against `schedule`,
// the check `tessel profile` makes before it assembles steps.
void check_consistent(const Schedule& schedule, std::span<const LoweredTileProgram> programs) {
  // The check runs without the GIL. The exception is raised after the block ends and the GIL is
  // back.
  std::vector<tessel_compiler::ProgramProblem> problems;
  {
    py::gil_scoped_release release;
    problems = tessel_compiler::check_programs_against_schedule(schedule, programs);
  }
  // Only the first problem is reported, even when several are found.
  if (!problems.empty()) raise(PyExc_ValueError, problems.front().message);
}

// Checks the schedule, program and granularity, then program-against-schedule consistency, before
// any steps are assembled.
tessel_runtime::ProfileSteps steps(const py::object& schedule_value, const py::object& program_value,
                                   const std::string& granularity) {
  const Schedule& schedule = schedule_argument(schedule_value);
  std::optional<LoweredTileProgram> storage;
  const LoweredTileProgram& program = argument(program_value, storage, "program");
  const ProfileGranularity level = granularity_from(granularity);
  // A one-element span over the single program, so the same check serves one program or many.
  check_consistent(schedule, std::span(&program, 1));
  // The GIL stays released until the return. The guard is destroyed, retaking the GIL, before
  // pybind11 converts the returned ProfileSteps.
  py::gil_scoped_release release;
  return tessel_runtime::profile_steps(schedule, program, level);
}

// Checks follow the same order as `steps`. `threads` goes straight to the library.
py::list all_tile_steps(const py::object& schedule_value, const py::object& programs_value, const std::string& granularity,
                        std::size_t threads) {
  const Schedule& schedule = schedule_argument(schedule_value);
  std::optional<TilePrograms> storage;
  const TilePrograms& programs = argument(programs_value, storage, "programs");
  const ProfileGranularity level = granularity_from(granularity);
  check_consistent(schedule, programs);
  std::vector<tessel_runtime::ProfileSteps> assembled;
  {
    py::gil_scoped_release release;
    assembled = tessel_runtime::profile_all_tiles(schedule, programs, level, threads);
  }
  py::list result;
  // Each assembled record is moved into its own Python object, in program order.
  for (auto& one : assembled) result.append(py::cast(std::move(one), py::return_value_policy::move));
  return result;
}

// Named phase ranges as (name, start, end) tuples.
std::vector<tessel_runtime::StaticProfileRegion> regions_from(py::handle value) {
  std::vector<tessel_runtime::StaticProfileRegion> regions;
  // None means no regions.
  if (value.is_none()) return regions;
  constexpr const char* form = "regions must be None or a list of (name, start_phase, end_phase) tuples";
  if (PyUnicode_Check(value.ptr()) || !py::isinstance<py::iterable>(value)) raise(PyExc_TypeError, form);
  for (const py::handle entry : py::reinterpret_borrow<py::iterable>(value)) {
    // Only tuples of exactly three items are taken. Lists are refused here, unlike arena entries.
    if (!py::isinstance<py::tuple>(entry) || py::len(entry) != 3) raise(PyExc_TypeError, form);
    const py::tuple parts = py::reinterpret_borrow<py::tuple>(entry);
    tessel_runtime::StaticProfileRegion region;
    // Each field is converted under its own name, so a bad start is reported as "region start".
    field_from_python("region name", parts[0], region.name);
    field_from_python("region start", parts[1], region.phases.start);
    field_from_python("region end", parts[2], region.phases.end);
    regions.push_back(std::move(region));
  }
  return regions;
}

// No program-against-schedule check is made here; errors come only from the library's result. The
// regions are parsed before the granularity, so a bad region is reported first.
tessel_runtime::ProfileBuffer profile_buffer(const py::object& schedule_value, const py::object& programs_value,
                                             const std::string& granularity, bool boundary_samples,
                                             std::uint64_t output_offset, const py::object& regions) {
  const Schedule& schedule = schedule_argument(schedule_value);
  std::optional<TilePrograms> storage;
  const TilePrograms& programs = argument(programs_value, storage, "programs");
  tessel_runtime::ProfileBufferOptions options{
      .boundary_samples = boundary_samples, .output_offset = output_offset, .regions = regions_from(regions)};
  const ProfileGranularity level = granularity_from(granularity);
  tessel::Result<tessel_runtime::ProfileBuffer> buffer = [&] {
    py::gil_scoped_release release;
    return tessel_runtime::plan_profile_buffer(schedule, programs, level, slate(), options);
  }();
  raise_on_error(buffer);
  // The buffer is moved out of the Result, which raise_on_error has just shown holds a value.
  return std::move(*buffer);
}

// Builds one bool array per boundary field, each with one entry per boundary, in the (name,
// values, categories) form that `_boundary_columns` documents.
py::list boundary_columns(const tessel_runtime::ProfileSteps& steps) {
  const std::size_t rows = steps.boundaries.size();
  py::array_t<bool> after_sync(static_cast<py::ssize_t>(rows));
  py::array_t<bool> after_step(static_cast<py::ssize_t>(rows));
  for (std::size_t i = 0; i < rows; ++i) {
    after_sync.mutable_data()[i] = steps.boundaries[i].after_sync;
    after_step.mutable_data()[i] = steps.boundaries[i].after_step;
  }
  py::list result;
  // These columns carry no categories, so that slot is None.
  result.append(py::make_tuple("after_sync", after_sync, py::none()));
  result.append(py::make_tuple("after_step", after_step, py::none()));
  return result;
}

// The literal defaults in this text do not track the bound defaults, which are read from a default
// TilePlacementOptions below. Both must be changed together.
constexpr const char* PLACE_DOC =
    "place(graph, *, code_bytes=65536, data_bytes=4096, data_alignment=8, runtime_end=0x58000)\n"
    "    -> (TilePlacement, ExecutableGraph)\n\n"
    "Where every tile's code and static data go, as `tessel place` plans them: per logical tile, the\n"
    "lowest code region (whole memory elements) and then data region clear of the allocations that live to\n"
    "the end of the program, and the transient allocations moved out of their way. Returns the plan (the\n"
    "record `tessel place --format json` writes) and a copy of `graph` with the allocations, preloaded\n"
    "buffers and host bindings relocated (what `--relocated` writes); `graph` itself is not changed.\n"
    "Raises ValueError with the library's message when a tile cannot hold its code or data.";
constexpr const char* RELOCATE_DOC =
    "relocate(graph, reservations) -> (RelocationList, ExecutableGraph)\n\n"
    "Moves the transient allocations that share a memory element with a tile's reserved ranges, largest\n"
    "first, to the lowest free 32-byte aligned address of [0x88000, 0xE8000) on their tile, aliases,\n"
    "preloaded buffers and host bindings following. `reservations` has shape (tiles, 2, 2): per logical\n"
    "tile two [start, end) byte ranges ((0, 0) reserves nothing). Returns one Relocation per moved\n"
    "allocation, in the order moved, and the relocated copy of `graph` (which is not changed). Raises\n"
    "ValueError with the library's message when an allocation cannot move or the result is invalid.";
constexpr const char* FIND_FREE_REGION_DOC =
    "find_free_region(allocations, *, tile, size, live_from, live_until, arenas, alignment) -> int\n\n"
    "The first-fit address of `size` bytes on `tile`, `alignment`-aligned (a power of two) and inside one\n"
    "of `arenas` (tried in order; each (base, limit) or (base, limit, \"low\" | \"high\"), \"low\" taking\n"
    "the lowest address that fits and \"high\" the highest), clear of every allocation of the tile live\n"
    "during [live_from, live_until). `allocations` is an AllocationList or a list of Allocation records.\n"
    "Raises ValueError with the library's message (\"SRAM allocation failed: no arena can hold ...\").";
constexpr const char* ALLOCATE_DOC =
    "allocate_from_occupied(occupied, *, size, arenas, alignment) -> (int, numpy.ndarray)\n\n"
    "First fit of `size` bytes around `occupied` (shape (n, 2): [start, end) byte ranges sorted by start)\n"
    "inside `arenas` (as `find_free_region`). Returns the address and the occupied ranges with the new one\n"
    "inserted (uint32, shape (n + 1, 2)). Raises ValueError with the library's message.";
constexpr const char* PROFILE_STEPS_DOC =
    "profile_steps(schedule, program, *, granularity=\"step\") -> ProfileSteps\n\n"
    "The profile steps of one tile program at `granularity` (\"graph\": none; \"phase\": one compute step\n"
    "per compute phase and compacted exchange steps; \"step\": every lowered step and full exchange\n"
    "steps), and where in the lowered program each ends. `schedule` is a Schedule or an ExecutableGraph.\n"
    "Raises ValueError with the first problem of the program against the schedule.";
constexpr const char* PROFILE_ALL_DOC =
    "profile_all_tiles(schedule, programs, *, granularity=\"step\", threads=1) -> list[ProfileSteps]\n\n"
    "`profile_steps` for every program of `programs` (a TileProgramList or a list of programs), in their\n"
    "order, from one index of the schedule; `threads` assemble contiguous ranges side by side (the same\n"
    "result for any count). Raises ValueError with the first problem of a program against the schedule.";
constexpr const char* PROFILE_BUFFER_DOC =
    "plan_profile_buffer(schedule, programs, *, granularity=\"step\", boundary_samples=True, output_offset=0,\n"
    "                    regions=None) -> ProfileBuffer\n\n"
    "Where every profiled tile writes its cycle samples in the host result, as `tessel profile` plans it:\n"
    "the tiles with steps at `granularity` in physical order, their ranges packed from the start of the\n"
    "profile area on 8-byte boundaries. `boundary_samples=False` takes paired samples (`--paired`);\n"
    "`output_offset` is the bytes of the host result before the area, a multiple of 8; `regions` names\n"
    "phase ranges as (name, start, end) tuples and annotates each step with its region. Raises ValueError\n"
    "with the library's message.";

}  // namespace

void bind_planning(py::module_& module) {
  // Registers the placement plan record so `place` can return it.
  bind_record<tessel_runtime::TilePlacementPlan>(module);
  bind_type<std::vector<tessel_package::ProfileStep>>(module, "");

  // A default-built TilePlacementOptions supplies the Python defaults, so they follow the
  // library's own.
  const tessel_runtime::TilePlacementOptions defaults;
  module.def("place", &place, py::arg("graph"), py::kw_only(), py::arg("code_bytes") = defaults.code_bytes,
             py::arg("data_bytes") = defaults.data_bytes, py::arg("data_alignment") = defaults.data_alignment,
             py::arg("runtime_end") = defaults.runtime_end, PLACE_DOC);
  module.def("relocate", &relocate, py::arg("graph"), py::arg("reservations"), RELOCATE_DOC);
  module.def("relocate_address", &relocate_address, py::arg("tile"), py::arg("address"), py::arg("relocations"),
             "relocate_address(tile, address, relocations) -> int\n\n"
             "`address` of logical `tile` moved with the first relocation of that tile whose old range holds it\n"
             "(its end excluded), or unchanged: for address tables of a caller's own after `relocate`.");
  module.def("find_free_region", &find_free_region, py::arg("allocations"), py::kw_only(), py::arg("tile"),
             py::arg("size"), py::arg("live_from"), py::arg("live_until"), py::arg("arenas"), py::arg("alignment"),
             FIND_FREE_REGION_DOC);
  module.def("allocate_from_occupied", &allocate_from_occupied, py::arg("occupied"), py::kw_only(), py::arg("size"),
             py::arg("arenas"), py::arg("alignment"), ALLOCATE_DOC);

  // Binds the record that `profile_steps` and `profile_all_tiles` return.
  py::class_<tessel_runtime::ProfileSteps>(module, "ProfileSteps",
                                           "The profile steps of one tile program and where each ends.")
      .def_property_readonly(
          "steps", [](py::object self) { return to_python(self.cast<tessel_runtime::ProfileSteps&>().steps, self); },
          "ProfileStepList: the steps in execution order; local_index is the position")
      .def("_boundary_columns", &boundary_columns, "(name, values, categories) per column of `boundaries()`.")
      .def("__len__", [](const tessel_runtime::ProfileSteps& self) { return self.steps.size(); },
           "The number of profile steps.")
      .def("__repr__", [](const tessel_runtime::ProfileSteps& self) {
        // Reports both counts: the profile steps, and the boundary entries, one per lowered step.
        return fmt::format("ProfileSteps(<{} steps over {} lowered steps>)", self.steps.size(), self.boundaries.size());
      });
  module.def("profile_steps", &steps, py::arg("schedule"), py::arg("program"), py::kw_only(),
             py::arg("granularity") = "step", PROFILE_STEPS_DOC);
  module.def("profile_all_tiles", &all_tile_steps, py::arg("schedule"), py::arg("programs"), py::kw_only(),
             py::arg("granularity") = "step", py::arg("threads") = 1, PROFILE_ALL_DOC);

  // Binds the record that `plan_profile_buffer` returns.
  py::class_<tessel_runtime::ProfileBuffer>(module, "ProfileBuffer",
                                            "Where every profiled tile writes its samples in the host result.")
      .def_property_readonly(
          "layout", [](py::object self) { return to_python(self.cast<tessel_runtime::ProfileBuffer&>().layout, self); },
          "ProfileLayout: the profiled tiles in physical order (the document `tessel profile` writes)")
      .def_property_readonly("area_bytes", [](const tessel_runtime::ProfileBuffer& self) { return self.area_bytes; },
                             "bytes of the profile area, a multiple of 8")
      .def_property_readonly("host_result_bytes", &tessel_runtime::ProfileBuffer::host_result_bytes,
                             "bytes of a host result that holds the whole profile area")
      .def("__repr__", [](const tessel_runtime::ProfileBuffer& self) {
        // host_result_bytes is a method, called here as the read-only property below calls it.
        return fmt::format("ProfileBuffer(<{} tiles>, area_bytes={}, host_result_bytes={})", self.layout.tiles.size(),
                           self.area_bytes, self.host_result_bytes());
      });
  // The defaults mirror the docstring: step granularity, boundary samples on, offset 0 and no
  // regions.
  module.def("plan_profile_buffer", &profile_buffer, py::arg("schedule"), py::arg("programs"), py::kw_only(),
             py::arg("granularity") = "step", py::arg("boundary_samples") = true, py::arg("output_offset") = 0,
             py::arg("regions") = py::none(), PROFILE_BUFFER_DOC);
}

}  // namespace tessel_python
