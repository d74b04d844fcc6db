#include "tessel_io/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tessel_io {

namespace {

constexpr std::size_t PARSER_PADDING = 64;  // bytes the JSON parser may read past the end

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

tessel::Result<std::string> read_file(const std::filesystem::path& path) {
  const File file(std::fopen(path.c_str(), "rb"));
  if (!file) return tessel::fail("cannot read {}: {}", path.string(), std::strerror(errno));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.append(buffer, count);
    if (count < sizeof buffer) break;
  }
  if (std::ferror(file.get()) != 0) return tessel::fail("cannot read {}: {}", path.string(), std::strerror(errno));
  bytes.reserve(bytes.size() + PARSER_PADDING);
  return bytes;
}

tessel::Result<void> write_file(const std::filesystem::path& path, std::string_view bytes) {
  const File file(std::fopen(path.c_str(), "wb"));
  if (!file) return tessel::fail("cannot write {}: {}", path.string(), std::strerror(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0) {
    return tessel::fail("cannot write {}: {}", path.string(), std::strerror(errno));
  }
  return {};
}

}  // namespace tessel_io
