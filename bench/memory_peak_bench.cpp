// Peak memory of reading an executable graph (and the profile layout and
// memory profile of the same case) and of the tool's commands that read a
// graph (validate, stats, memory-map), beside the document's size.
// Counters: `file_bytes` the document; `records_bytes` the heap its records
// hold once read; `peak_bytes` the heap at the peak beyond what was live before,
// as the binary's allocation hooks count it (heap_counter.hpp: whole blocks,
// so a parser's worst-case buffers count at full size); `resident_bytes` the
// memory the system backs at the peak beyond what was resident before,
// measured once more in a child process (one process per row); and
// `resident_per_file_byte`: for reading, (resident - records) / file (at most
// 2 is the aim), for a command resident / file (at most 2.5). The command
// rows run the whole tool in the process, its output to /dev/null.
#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench.hpp"
#include "commands.hpp"
#include "heap_counter.hpp"
#include "tessel_io/documents.hpp"
#include "tessel_io/files.hpp"
#include "tessel_runtime/profiling/memory_profile.hpp"
#include "tessel_runtime/profiling/profile_buffer.hpp"
#include "tessel_workload/workload.hpp"

namespace {

// A "VmRSS:"-style field of /proc/self/status, bytes; -1 if not found.
std::int64_t status_bytes(const char* field) {
  std::FILE* const status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  std::int64_t kib = -1;
  const std::string_view wanted = field;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::string_view(line).starts_with(wanted)) {
      kib = std::strtoll(line + wanted.size(), nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kib < 0 ? -1 : kib * 1024;
}

// The resident memory `work()` adds at its peak, bytes, measured in a forked
// child whose high-water mark is reset first (pages shared with this process
// count as resident before). The child first hands the heap this process
// freed back to the system, or `work()` would reuse pages already counted;
// -1 if it cannot be measured.
template <class Work>
std::int64_t resident_peak_of(Work&& work) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    std::int64_t grown = -1;
    malloc_trim(0);
    std::FILE* const clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear != nullptr && std::fputs("5", clear) >= 0 && std::fclose(clear) == 0) {
      const auto before = status_bytes("VmRSS:");
      work();
      const auto peak = status_bytes("VmHWM:");
      if (before >= 0 && peak >= 0) grown = peak - before;
    }
    [[maybe_unused]] const auto written = write(channel[1], &grown, sizeof grown);
    _exit(0);
  }
  close(channel[1]);
  std::int64_t grown = -1;
  if (child < 0 || read(channel[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  close(channel[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return grown;
}

// The graph document of the last size asked for, in memory and as a file.
struct GraphFile {
  std::string text;
  std::filesystem::path path;       // empty if it could not be written
  std::int64_t records_bytes = 0;  // heap of the graph read back, bytes
  ~GraphFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

const GraphFile& graph_file(std::int64_t allocations) {
  static std::int64_t built = -1;
  static std::unique_ptr<GraphFile> value;
  if (allocations != built) {
    value.reset();
    auto file = std::make_unique<GraphFile>();
    file->text = tessel_io::write_executable_graph(
        tessel_workload::make_workload({.allocations = static_cast<std::uint64_t>(allocations)}).graph);
    file->path =
        std::filesystem::temp_directory_path() / fmt::format("tessel_bench_graph_{}_{}.json", getpid(), allocations);
    if (!tessel_io::write_file(file->path, file->text)) file->path.clear();
    file->records_bytes = heap::held_by([&] { return tessel_io::read_executable_graph(file->text).value(); });
    value = std::move(file);
    built = allocations;
  }
  return *value;
}

const tessel_bench::Sweep PEAK_SIZES{{10'000, 1'000'000}, benchmark::oN};

// The counters of a row; `beyond` is the resident peak less what the row
// does not charge itself for.
void report(benchmark::State& state, std::size_t file_bytes, std::int64_t records_bytes, std::int64_t peak,
            std::int64_t resident, std::int64_t beyond) {
  state.counters["file_bytes"] = static_cast<double>(file_bytes);
  state.counters["records_bytes"] = static_cast<double>(records_bytes);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["resident_bytes"] = static_cast<double>(resident);
  state.counters["resident_per_file_byte"] = static_cast<double>(beyond) / static_cast<double>(file_bytes);
  state.SetComplexityN(state.range(0));
}

const bool registered_read = tessel_bench::add("peak/read_executable_graph", PEAK_SIZES, [](benchmark::State& state) {
  const auto& graph = graph_file(state.range(0));
  const auto read = [&] { benchmark::DoNotOptimize(tessel_io::read_executable_graph(graph.text)); };
  std::int64_t peak = 0;
  for (auto _ : state) peak = std::max(peak, heap::peak_of(read));
  const auto resident = resident_peak_of(read);
  report(state, graph.text.size(), graph.records_bytes, peak, resident, resident - graph.records_bytes);
});

// The profile layout (step granularity) and the memory profile of the same
// case, written once per size; the graph's workload is made again for them.
struct OtherDocuments {
  std::string layout_text;
  std::string memory_text;
  std::int64_t layout_records_bytes = 0;  // heap of the layout read back, bytes
  std::int64_t memory_records_bytes = 0;  // heap of the memory profile read back, bytes
};

const OtherDocuments& other_documents(std::int64_t allocations) {
  static std::int64_t built = -1;
  static std::unique_ptr<OtherDocuments> value;
  if (allocations != built) {
    value.reset();
    auto documents = std::make_unique<OtherDocuments>();
    {
      const auto workload = tessel_workload::make_workload({.allocations = static_cast<std::uint64_t>(allocations)});
      documents->layout_text = tessel_io::write_profile_layout(
          tessel_workload::make_workload_profile(workload, tessel_runtime::ProfileGranularity::Step).layout);
      documents->memory_text =
          tessel_io::write_memory_profile(tessel_runtime::allocator_memory_profile(workload.graph).value());
    }
    documents->layout_records_bytes =
        heap::held_by([&] { return tessel_io::read_profile_layout(documents->layout_text).value(); });
    documents->memory_records_bytes =
        heap::held_by([&] { return tessel_io::read_memory_profile(documents->memory_text).value(); });
    value = std::move(documents);
    built = allocations;
  }
  return *value;
}

// Reading one more document kind: `text` and `records` pick its text and its
// records' heap from `other_documents`.
template <class Text, class Records, class Read>
bool add_read_row(const std::string& kind, Text text, Records records, Read read) {
  return tessel_bench::add("peak/read_" + kind, PEAK_SIZES, [=](benchmark::State& state) {
    const auto& documents = other_documents(state.range(0));
    const std::string& written = text(documents);
    const auto run = [&] { benchmark::DoNotOptimize(read(written)); };
    std::int64_t peak = 0;
    for (auto _ : state) peak = std::max(peak, heap::peak_of(run));
    const auto resident = resident_peak_of(run);
    report(state, written.size(), records(documents), peak, resident, resident - records(documents));
  });
}

const bool registered_other_reads =
    add_read_row(
        "profile_layout", [](const OtherDocuments& d) -> const std::string& { return d.layout_text; },
        [](const OtherDocuments& d) { return d.layout_records_bytes; }, tessel_io::read_profile_layout) &&
    add_read_row(
        "memory_profile", [](const OtherDocuments& d) -> const std::string& { return d.memory_text; },
        [](const OtherDocuments& d) { return d.memory_records_bytes; }, tessel_io::read_memory_profile);

// The whole tool in this process on the graph file, as a user runs it.
bool add_tool_row(const std::string& command) {
  return tessel_bench::add("peak/tool_" + command, PEAK_SIZES, [command](benchmark::State& state) {
    const auto& graph = graph_file(state.range(0));
    if (graph.path.empty()) return state.SkipWithError("cannot write the graph file");
    std::FILE* const null = std::fopen("/dev/null", "w");
    std::string tool = "tessel";
    std::string name = command;
    std::string path = graph.path.string();
    const std::vector<char*> arguments{tool.data(), name.data(), path.data()};
    int status = 0;
    const auto run = [&] { status = tessel_cli::run_tool(arguments, {.out = null, .err = null}); };
    std::int64_t peak = 0;
    for (auto _ : state) {
      peak = std::max(peak, heap::peak_of(run));
      if (status != 0) state.SkipWithError("the tool failed");
    }
    const auto resident = resident_peak_of(run);
    std::fclose(null);
    report(state, graph.text.size(), graph.records_bytes, peak, resident, resident);
  });
}

const bool registered_tool = add_tool_row("validate") && add_tool_row("stats") && add_tool_row("memory-map");

}  // namespace
