#include "tool.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "tessel_io/files.hpp"

namespace tessel_cli {

void print_error(std::string_view message) { fmt::print(stderr, "tessel: {}\n", message); }

void finish(Tool& tool, const tessel::Result<void>& done) {
  if (done) return;
  print_error(done.error().message);
  tool.status = UNUSABLE;
}

tessel::Result<std::string> read_input(const std::filesystem::path& path) { return tessel_io::read_file(path); }

tessel::Result<void> write_output(const std::optional<std::filesystem::path>& output, std::string_view text) {
  if (output) return tessel_io::write_file(*output, text);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return tessel::fail("cannot write to standard output");
  }
  return {};
}

tessel::Result<void> write_output_stream(const std::optional<std::filesystem::path>& output,
                                        const std::function<tessel::Result<void>(std::ostream&)>& writer) {
  if (!output) {
    TESSEL_TRY_VOID(writer(std::cout));
    if (!std::cout.flush()) return tessel::fail("cannot write to standard output");
    return {};
  }
  std::ofstream file(*output, std::ios::binary | std::ios::trunc);
  if (!file) return tessel::fail("cannot write {}: {}", output->string(), std::strerror(errno));
  auto written = writer(file);
  if (written) {
    file.close();
    if (!file) written = tessel::fail("cannot write {}: {}", output->string(), std::strerror(errno));
  }
  if (!written) {
    // No half-written file is left to be mistaken for a result.
    file.close();
    std::error_code ignored;
    std::filesystem::remove(*output, ignored);
  }
  return written;
}

Progress::Progress(const Tool& tool, bool long_work)
    : active_(long_work && !tool.quiet && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { done(); }

void Progress::step(std::string_view what) {
  if (!active_) return;
  // Carriage return and erase-line: the new step replaces the old one.
  fmt::print(stderr, "\r\x1b[2Ktessel: {} ...", what);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::done() {
  if (!shown_) return;
  fmt::print(stderr, "\r\x1b[2K");
  std::fflush(stderr);
  shown_ = false;
}

bool is_long_input(std::initializer_list<std::filesystem::path> paths) {
  for (const auto& path : paths) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > LONG_INPUT_BYTES) return true;
  }
  return false;
}

CLI::Validator integer_range(std::uint64_t min, std::uint64_t max) {
  return CLI::Validator(
      [min, max](const std::string& text) -> std::string {
        std::uint64_t value = 0;
        if (CLI::detail::lexical_cast(text, value) && min <= value && value <= max) return {};
        return fmt::format("expected an integer from {} to {}, found {}", min, max, text);
      },
      fmt::format("INT in [{} - {}]", min, max));
}

std::string example(std::string_view text) { return fmt::format("\nexample:\n  {}\n", text); }

}  // namespace tessel_cli
