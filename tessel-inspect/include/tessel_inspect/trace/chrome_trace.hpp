#pragma once
// Export of a decoded profile as a Chrome Trace Event Format document (the
// JSON object form with "traceEvents"), which Perfetto and chrome://tracing
// open.
//
// `write_chrome_trace(out, report, options)` streams the document to `out`
// in 64 KiB blocks, tile by tile, without building its text in memory:
//   - one process, pid 0, named `options.process_name`;
//   - one thread per tile of the report, tid = its physical tile number, named
//     "tile {logical} (physical {physical}, row {row}, column {column})" (or
//     "physical tile {physical} (row {row}, column {column})" when the topology
//     maps no logical tile to it), with "thread_sort_index" = the physical tile
//     number so viewers list tiles in board order;
//   - one complete event ("X") per sample: name = the step's operation, cat =
//     its kind ("exchange", "compute", "synchronization", "idle"), ts and dur
//     in microseconds with three decimals, args = "kernel", "phase", "epoch",
//     "index" (the step's local index), then its metadata in order (a name met
//     again gets "#2", "#3", ... appended, so keys stay unique);
//   - with `options.schedule`: one flow ("s" then "f", cat "transfer", name
//     "tensor {} ({} bytes)") per transfer between two different profiled
//     tiles, from the sender's first exchange sample of the transfer's phase
//     to the receiver's, so data movement shows as arrows.
// Times: each tile's readings are unwrapped (see profile_timeline.hpp), every
// reading becomes nanoseconds on its own (rounded to the nearest, no drift
// over the run), and dur is end minus start of those, so events of a tile
// never overlap. Every event carries ph, ts, pid and tid (metadata events at
// ts 0). Strings are escaped; invalid UTF-8 becomes U+FFFD. A report that
// lists one physical tile twice puts both lists of samples on one thread.
// Fails with "profile clock rate is zero" before writing anything, or with
// "trace output failed" when the stream reports an error.

#include <ostream>
#include <string>

#include "tessel/error.hpp"
#include "tessel_compiler/schedule.hpp"
#include "tessel_exchange/topology.hpp"
#include "tessel_package/profile.hpp"
#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel_inspect {

struct TraceOptions {
  tessel_exchange::Topology topology = tessel_exchange::Topology::slate();  // logical tiles of the thread names
  const tessel_compiler::Schedule* schedule = nullptr;  // when set, flow events from senders to receivers
  std::string process_name = "slate";                   // name of the one process
};

[[nodiscard]] tessel::Result<void> write_chrome_trace(std::ostream& out, const tessel_package::ProfileReport& report,
                                                      const TraceOptions& options = {});

// Category of a kind in the trace: "exchange", "compute", "synchronization", "idle".
[[nodiscard]] std::string_view trace_category(tessel_package::ProfileStepKind kind) noexcept;

}  // namespace tessel_inspect
TESSEL_PUBLIC_END
