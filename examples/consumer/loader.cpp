// Loads a plugin built against tessel (the path in argv[1]) and runs it.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PLUGIN\n", argv[0]);
    return 2;
  }
  void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
  using Run = int (*)();
  auto run = reinterpret_cast<Run>(dlsym(plugin, "tessel_consumer_plugin_run"));
  if (run == nullptr) {
    std::fprintf(stderr, "%s has no tessel_consumer_plugin_run\n", argv[1]);
    return 2;
  }
  const int status = run();
  dlclose(plugin);
  return status;
}
