#pragma once
// Export of a profile as a Chrome Trace Event Format document (the JSON
// object form with "traceEvents"), which Perfetto, chrome://tracing and
// speedscope open.
//
// `write_chrome_trace(out, report, options)` streams the document of a
// decoded report to `out` in 64 KiB blocks, tile by tile, without building
// its text in memory. `write_chrome_trace(out, layout, host_result,
// clock_hz, options)` writes the very same bytes straight from a run, reading
// each tile's samples from the host result as `ProfileLayout::decode` would,
// without building the report; it checks every tile's range first and fails
// with decode's messages before writing anything.
//   - one process, pid 0, named `options.process_name`;
//   - one thread per tile, tid = its physical tile number, named
//     "tile {logical} (physical {physical}, row {row}, column {column})" (or
//     "physical tile {physical} (row {row}, column {column})" when the topology
//     maps no logical tile to it), with "thread_sort_index" = the physical tile
//     number so viewers list tiles in board order;
//   - one complete event ("X") per sample: name = the kernel for compute
//     steps ("compute" when a compute step names none) and the kind for the
//     others ("exchange", "synchronization", "idle"), so that viewers group
//     the slices of one kernel; cat = the kind; args = "operation" (the
//     step's text), "kernel", "phase", "epoch", "index" (the step's local
//     index), then its metadata in order (a name met again gets "#2", "#3",
//     ... appended, so keys stay unique); with `options.slice_args` false,
//     no args: speedscope tells frames apart by name and args together, so
//     only then do its aggregate views (Left Heavy, Sandwich) gather a
//     kernel's slices into one frame;
//   - with `options.schedule`: one flow ("s" then "f", cat "transfer", name
//     "tensor {} ({} bytes)") per transfer between two different traced
//     tiles. It leaves the sender's first exchange slice of the transfer's
//     phase on its last tick (its start when shorter) and enters, with
//     "bp":"e" at its start, the receiver's first traced slice that starts
//     at or after the sender's slice ends, from the receiver's first exchange
//     slice of that phase on; so no arrow points back in time, even when the
//     tiles' clocks differ. Without such a slice there is no arrow.
// Selection: `options.tiles` keeps the tiles whose logical number it holds
// (a tile no logical tile maps to is then left out), `options.phases` the
// samples whose phase it holds; flows join kept slices only. Left-out
// samples still count for unwrapping, so a kept slice has the same times as
// in the whole trace.
// Times: each tile's readings are unwrapped (see profile_timeline.hpp) and
// every reading becomes trace ticks (1/1024 us, profile_timeline.hpp) on its
// own, rounded to the nearest, with no drift over the run; ts is the start's
// tick count and dur the end's minus the start's, both written as exact
// decimals of microseconds (1.5, 0.0009765625). Below 2^53 ticks every such
// number is an exact double and ts + dur is the end to the bit, so a slice
// never passes the next one on its tile in a viewer's arithmetic. Every
// event carries ph, ts, pid and tid (metadata events at ts 0). Strings are
// escaped; invalid UTF-8 becomes U+FFFD. A report that lists one physical
// tile twice puts both lists of samples on one thread; flows use the first.
// Fails with "profile clock rate is zero" before writing anything, or with
// "trace output failed" when the stream reports an error.

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "tessel/error.hpp"
#include "tessel_compiler/schedule.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_inspect/trace/number_set.hpp"
#include "tessel_package/profile.hpp"
#include "tessel_runtime/profiling/profile_layout.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_inspect {

struct TraceOptions {
  tessel_exchange::Topology topology = tessel_exchange::Topology::slate();  // logical tiles of the thread names
  const tessel_compiler::Schedule* schedule = nullptr;  // when set, flow events from senders to receivers
  std::string process_name = "slate";                   // name of the one process
  std::optional<NumberSet> tiles;                       // logical tiles to keep; all when unset
  std::optional<NumberSet> phases;                      // phases whose samples to keep; all when unset
  bool slice_args = true;                               // each slice's args (operation, phase, ...); see above
};

[[nodiscard]] tessel::Result<void> write_chrome_trace(std::ostream& out, const tessel_package::ProfileReport& report,
                                                      const TraceOptions& options = {});

// The same document as decoding `host_result` with `layout` at `clock_hz`
// (hertz) and exporting the report.
[[nodiscard]] tessel::Result<void> write_chrome_trace(std::ostream& out, const tessel_runtime::ProfileLayout& layout,
                                                      std::span<const std::uint8_t> host_result, std::uint64_t clock_hz,
                                                      const TraceOptions& options = {});

// Category of a kind in the trace: "exchange", "compute", "synchronization", "idle".
[[nodiscard]] std::string_view trace_category(tessel_package::ProfileStepKind kind) noexcept;

// Name of a step's slice: its kernel for a compute step that names one, its
// category otherwise.
[[nodiscard]] std::string_view trace_slice_name(const tessel_package::ProfileStep& step) noexcept;

}  // namespace tessel_inspect
TESSEL_PUBLIC_END
