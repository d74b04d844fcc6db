// Built into a shared library together with every object of the static
// tessel libraries (see CMakeLists.txt); it only has to link.
#include <tessel_runtime/runtime.hpp>

extern "C" __attribute__((visibility("default"))) std::uint64_t tessel_pic_check_tile_count() {
  return tessel_exchange::Topology::slate().tile_count();
}
