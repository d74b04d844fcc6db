// tessel generate: a whole-machine case from the workload generator.

#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "tessel_io/io.hpp"
#include "tessel_workload/workload.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

struct GenerateOptions {
  std::uint16_t tiles = 1472;
  std::uint64_t allocations = 100'000;
  std::uint64_t seed = 1;
  std::filesystem::path output;
};

// Allocations above which generating counts as long work.
constexpr std::uint64_t LONG_GENERATE_ALLOCATIONS = 200'000;

// The directories a run creates for its output, removed again, deepest
// first, unless the run succeeds: a failed run leaves no empty case
// directory behind, and never touches one that was there before it or one
// that holds anything (removing a directory that is not empty fails).
class CreatedDirectories {
 public:
  // Notes the directories that `directory` needs and that do not exist yet.
  explicit CreatedDirectories(const std::filesystem::path& directory) {
    auto path = directory.lexically_normal();
    if (!path.has_filename()) path = path.parent_path();  // "case/"
    std::error_code error;
    while (path.has_relative_path() && !std::filesystem::exists(path, error) && !error) {
      created_.push_back(path);
      path = path.parent_path();
    }
  }
  ~CreatedDirectories() {
    std::error_code error;
    for (const auto& path : created_) {
      if (!std::filesystem::remove(path, error)) return;
    }
  }
  CreatedDirectories(const CreatedDirectories&) = delete;
  CreatedDirectories& operator=(const CreatedDirectories&) = delete;

  void keep() { created_.clear(); }

 private:
  std::vector<std::filesystem::path> created_;  // deepest first
};

tessel::Result<void> generate(const Tool& tool, const GenerateOptions& options) {
  Progress progress(tool, options.allocations > LONG_GENERATE_ALLOCATIONS);
  progress.step("generating the case");
  const auto workload = tessel_workload::make_workload(
      {.allocations = options.allocations, .tile_count = options.tiles, .seed = options.seed});
  progress.step("laying out the profile");
  const auto profile = tessel_workload::make_workload_profile(workload, tessel_runtime::ProfileGranularity::Step);

  // Declared before the outputs, so that their temporaries are gone when
  // it removes the directories.
  CreatedDirectories directories(options.output);
  std::error_code error;
  std::filesystem::create_directories(options.output, error);
  if (error) return tessel::fail("cannot create directory {}: {}", options.output.string(), error.message());
  const auto graph_path = options.output / "graph.json";
  const auto programs_path = options.output / "programs.json";
  const auto layout_path = options.output / "layout.json";
  const auto result_path = options.output / "host-result.bin";
  TESSEL_TRY_VOID(Outputs::check({}, {graph_path, programs_path, layout_path, result_path}));
  Outputs outputs;
  progress.step("writing graph.json");
  TESSEL_TRY_VOID(outputs.write(graph_path, tessel_io::write_executable_graph(workload.graph)));
  progress.step("writing programs.json");
  TESSEL_TRY_VOID(outputs.write(programs_path, tessel_io::write_tile_programs(workload.programs)));
  progress.step("writing layout.json");
  TESSEL_TRY_VOID(outputs.write(layout_path, tessel_io::write_profile_layout(profile.layout)));
  const auto& result = profile.host_result;
  TESSEL_TRY_VOID(
      outputs.write(result_path, std::string_view(reinterpret_cast<const char*>(result.data()), result.size())));
  TESSEL_TRY_VOID(outputs.commit());
  directories.keep();
  progress.done();
  print_note(tool, "wrote {} tiles, {} allocations, {} phases to {}", workload.graph.schedule.tile_count,
             workload.graph.schedule.allocations.size(), workload.graph.schedule.phases.size(),
             options.output.string());
  return {};
}

}  // namespace

void add_generate_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<GenerateOptions>();
  command.footer(example("tessel generate --tiles 1472 --allocations 100000 --seed 1 -o case") +
                 "\nwrites DIR/graph.json (the executable graph with its schedule), DIR/programs.json (every\n"
                 "tile's lowered program), DIR/layout.json (the profile layout at step granularity) and\n"
                 "DIR/host-result.bin (a synthetic host result for that layout)\n");
  command.add_option("--tiles", options->tiles, "logical tiles of the machine")->transform(integer_range(1, 1472));
  command.add_option("--allocations", options->allocations, "approximate number of allocations")
      ->transform(integer_range(1, 100'000'000));
  command.add_option("--seed", options->seed, "varies kernel shapes and transfer sizes")
      ->transform(integer_range(0, std::numeric_limits<std::uint64_t>::max()));
  command.add_option("-o,--output", options->output, "directory to write the case into")
      ->required()
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            return text == "-" ? "a case is four files in a directory, which standard output (-) cannot hold" : "";
          },
          ""));
  command.callback([&tool, options] { finish(tool, generate(tool, *options)); });
}

}  // namespace tessel_cli
