// A plugin: a shared library that plans with tessel behind a C entry point.
// Relocates one transient tensor out of a measured executable's memory and
// reports where it went, passing errors up with context.
#include <cstdint>
#include <cstdio>
#include <vector>

#include <tessel_runtime/runtime.hpp>

namespace {

tessel_runtime::ExecutableGraph one_transient_tensor() {
  tessel_runtime::ExecutableGraph graph;
  graph.schedule.tile_count = 1;
  graph.schedule.allocations.push_back(tessel_compiler::Allocation{
      .tensor = tessel_compiler::TensorId{1},
      .tile = 0,
      .address = 0x50000,
      .size = 0x100,
      .live_from = 0,
      .live_until = 1,
      .kind = tessel_compiler::AllocationKind::Home{},
  });
  return graph;
}

tessel::Result<std::uint32_t> relocated_address() {
  auto graph = one_transient_tensor();
  const auto board = tessel_exchange::Topology::slate();
  const std::vector<tessel_runtime::ExecutableReservation> reservations{{{{0x4C000, 0x54000}, {0, 0}}}};
  TESSEL_TRY(records, tessel::with_context(tessel_runtime::relocate_transient_allocations_with_records(
                                               graph, board, reservations),
                                           "while relocating tile {}", 0));
  if (records.size() != 1) return tessel::fail("expected one relocation, got {}", records.size());
  return records.front().new_start;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tessel_consumer_plugin_run() {
  const auto address = relocated_address();
  if (!address) {
    std::fprintf(stderr, "%s\n", address.error().message.c_str());
    return 1;
  }
  std::printf("plugin: tensor 1 moved to 0x%x\n", *address);
  return *address == 0x88000 ? 0 : 1;
}
