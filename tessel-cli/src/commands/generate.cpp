// tessel generate: a whole-machine case from the workload generator, synthetic
// or shaped like a published vision encoder (--model).

#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "tessel_io/io.hpp"
#include "tessel_workload/models.hpp"
#include "tessel_workload/workload.hpp"
#include "tool.hpp"

namespace tessel_cli {

namespace {

// Defaults for a synthetic case of 1472 tiles and 100,000 allocations; a non-null `model` switches
// `generate` to the model path, where `tiles` and `allocations` are unused because the parser
// excludes them.
struct GenerateOptions {
  std::uint16_t tiles = 1472;
  // Above LONG_GENERATE_ALLOCATIONS (200,000), a synthetic run shows progress; the default of
  // 100,000 does not.
  std::uint64_t allocations = 100'000;
  std::uint64_t seed = 1;
  std::filesystem::path output;
  const tessel_workload::ModelConfig* model = nullptr;  // --model; none for the synthetic case
  std::uint32_t batch = 1;
  // --layers accepts 1 to 65535, so 0 only means the option was absent; `generate` lets 0 through
  // its layer check as "all layers".
  std::uint32_t layers = 0;  // --layers; 0 for all of the model's
  tessel_workload::WeightType weights = tessel_workload::WeightType::F16;
  bool list_models = false;
};

// Maps each --model name to its entry in tessel_workload::MODELS by address, so the options hold
// the model itself rather than a copy.
constexpr NameTable<const tessel_workload::ModelConfig*, tessel_workload::MODELS.size()> MODEL_NAMES{{
    {tessel_workload::MODELS[0].name, &tessel_workload::MODELS[0]},
    {tessel_workload::MODELS[1].name, &tessel_workload::MODELS[1]},
    {tessel_workload::MODELS[2].name, &tessel_workload::MODELS[2]},
}};
constexpr NameTable<tessel_workload::WeightType, 2> WEIGHT_TYPES{{
    {"f16", tessel_workload::WeightType::F16},
    {"f8", tessel_workload::WeightType::F8},
}};

// The table of --list-models.
std::string model_table() {
  // The header and each row share one column layout; changing a width in one format string without
  // the other misaligns the table.
  std::string table = fmt::format("{:<22} {:<28} {:>6} {:>6} {:>6} {:>5} {:>6} {:>11} {:>10} {:>9}\n", "name",
                                  "model", "layers", "width", "mlp", "heads", "tokens", "f16 weights", "f8 weights",
                                  "max batch");
  for (const auto& model : tessel_workload::MODELS) {
    // Decimal megabytes: 400,000,000 weight bytes print as "400.0 MB".
    const auto megabytes = [&](tessel_workload::WeightType weights) {
      return fmt::format("{:.1f} MB", static_cast<double>(tessel_workload::weight_bytes(model, weights)) / 1e6);
    };
    table += fmt::format("{:<22} {:<28} {:>6} {:>6} {:>6} {:>5} {:>6} {:>11} {:>10} {:>9}\n", model.name,
                         model.description, model.layers, model.width, model.mlp_width, model.heads, model.tokens,
                         megabytes(tessel_workload::WeightType::F16), megabytes(tessel_workload::WeightType::F8),
                         tessel_workload::largest_batch(model));
  }
  return table;
}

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
    // Normalising first removes "." and ".." steps, so "case/./out" is walked as "case/out".
    auto path = directory.lexically_normal();
    // A trailing separator leaves an empty filename, and its parent_path is the directory itself,
    // so "case/" is noted as "case".
    if (!path.has_filename()) path = path.parent_path();  // "case/"
    std::error_code error;
    // Walks upward from the deepest missing directory and stops at the first one that exists, at a
    // failed check, or when no relative part is left. With only "out" present, "out/a/b" notes
    // "out/a/b" and then "out/a". A failed check counts as existing, so that directory is never
    // removed.
    while (path.has_relative_path() && !std::filesystem::exists(path, error) && !error) {
      created_.push_back(path);
      path = path.parent_path();
    }
  }
  // Removes deepest first and stops at the first removal that fails, since every ancestor of a
  // directory that could not be removed still contains it.
  ~CreatedDirectories() {
    std::error_code error;
    for (const auto& path : created_) {
      if (!std::filesystem::remove(path, error)) return;
    }
  }
  // Copies are deleted because two owners would both try to remove the same directories.
  CreatedDirectories(const CreatedDirectories&) = delete;
  CreatedDirectories& operator=(const CreatedDirectories&) = delete;

  // Called only after the outputs are committed; with the list empty, the destructor removes
  // nothing.
  void keep() { created_.clear(); }

 private:
  std::vector<std::filesystem::path> created_;  // deepest first
};

// Checks the model options, builds the workload and its profile, and only then creates the
// directory and writes its four files. Every failure after the directory is created returns
// through `directories`, which removes what this run made.
tessel::Result<void> generate(Tool& tool, const GenerateOptions& options) {
  // Lists the models and returns before anything is generated or any directory is made; the parser
  // rejects --model, --tiles and --allocations alongside --list-models.
  if (options.list_models) {
    Outputs outputs;
    TESSEL_TRY_VOID(outputs.write({}, model_table()));
    return outputs.commit();
  }
  // The batch and layer count are checked before any long work starts, so a bad option fails at
  // once.
  if (options.model != nullptr) {
    TESSEL_TRY_VOID(tessel_workload::check_batch(*options.model, options.batch));
    if (options.layers > options.model->layers) {
      return tessel::fail("--layers: {} has {} layers, not {}", options.model->description, options.model->layers,
                          options.layers);
    }
  }
  // Progress is shown for every model case and for synthetic cases above 200,000 allocations.
  Progress progress(tool, options.model != nullptr || options.allocations > LONG_GENERATE_ALLOCATIONS);
  progress.step("generating the case");
  tessel_workload::Workload workload;
  if (options.model != nullptr) {
    auto model = tessel_workload::make_model_workload(
        {.model = options.model, .batch = options.batch, .weights = options.weights, .seed = options.seed,
         .layers = options.layers});
    // A model that does not fit is reported here with status PROBLEMS and an empty success, so the
    // message is printed once. No directory exists yet, which is why such a run writes nothing.
    if (!model) {
      // The case is well formed and does not fit: a problem of the input.
      progress.done();
      print_error(model.error().message);
      tool.status = PROBLEMS;
      return {};
    }
    workload = std::move(*model);
  } else {
    workload = tessel_workload::make_workload(
        {.allocations = options.allocations, .tile_count = options.tiles, .seed = options.seed});
  }
  progress.step("laying out the profile");
  // Step granularity; the profile's layout and host result become layout.json and host-result.bin.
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
  // All four paths are checked before any file is written.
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
  // If any write or this commit fails, the early return skips keep(). The outputs are destroyed
  // first, and the directories destructor then removes the directories this run created.
  TESSEL_TRY_VOID(outputs.commit());
  directories.keep();
  progress.done();
  // The counts come from the graph's schedule, for synthetic and model cases alike.
  print_note(tool, "wrote {} tiles, {} allocations, {} phases to {}", workload.graph.schedule.tile_count,
             workload.graph.schedule.allocations.size(), workload.graph.schedule.phases.size(),
             options.output.string());
  return {};
}

}  // namespace

// The options live in a shared_ptr so that the callbacks below can still reach them after this
// function returns.
void add_generate_command(CLI::App& command, Tool& tool) {
  auto options = std::make_shared<GenerateOptions>();
  command.footer(example("tessel generate --tiles 1472 --allocations 100000 --seed 1 -o case") +
                 "\nwrites DIR/graph.json (the executable graph with its schedule), DIR/programs.json (every\n"
                 "tile's lowered program), DIR/layout.json (the profile layout at step granularity) and\n"
                 "DIR/host-result.bin (a synthetic host result for that layout)\n"
                 "\nA model case (--model; --list-models lists them) is a vision encoder lowered onto the\n"
                 "1472 tiles; a model that does not fit names the tiles that overflow, exits 1 and writes\n"
                 "nothing:\n  tessel generate --model siglip-so400m-14-384 --weights f8 -o so400m\n");
  // The option pointers kept here are used below to declare which options exclude or need each
  // other.
  auto* tiles =
      command.add_option("--tiles", options->tiles, "logical tiles of the machine")->transform(integer_range(1, 1472));
  auto* allocations = command.add_option("--allocations", options->allocations, "approximate number of allocations")
                          ->transform(integer_range(1, 100'000'000));
  command
      .add_option("--seed", options->seed,
                  "varies kernel shapes and transfer sizes, or a model case's cycles (its cost model's noise)")
      ->transform(integer_range(0, std::numeric_limits<std::uint64_t>::max()));
  auto* model = add_named_option(command, "--model", options->model, MODEL_NAMES,
                                 "a vision encoder lowered onto the whole machine instead of the synthetic case")
                    ->excludes(tiles)
                    ->excludes(allocations);
  // The parser only bounds the batch to 1..65535; check_batch in `generate` tests it against the
  // chosen model.
  command.add_option("--batch", options->batch, "images per run of --model")
      ->transform(integer_range(1, 65535))
      ->needs(model);
  command.add_option("--layers", options->layers, "lower only the first N layers of --model (default: all)")
      ->transform(integer_range(1, 65535))
      ->needs(model);
  add_named_option(command, "--weights", options->weights, WEIGHT_TYPES,
                   "element type of --model's weights (f8: 8-bit weights, 16-bit activations)")
      ->needs(model);
  command.add_flag("--list-models", options->list_models, "list the models of --model and exit")
      ->excludes(model)
      ->excludes(tiles)
      ->excludes(allocations);
  // The validator returns an empty string to accept a value and a message to reject it; only "-"
  // is refused.
  command.add_option("-o,--output", options->output, "directory to write the case into")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            return text == "-" ? "a case is four files in a directory, which standard output (-) cannot hold" : "";
          },
          ""));
  // -o is required unless the models are listed; the message is CLI11's own.
  command.parse_complete_callback([options] {
    // Runs once parsing is complete. --output cannot simply be marked required, because
    // --list-models runs without it.
    if (!options->list_models && options->output.empty()) throw CLI::RequiredError("--output");
  });
  command.callback([&tool, options] { finish(tool, generate(tool, *options)); });
}

}  // namespace tessel_cli
