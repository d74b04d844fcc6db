/*
 * Reads a whole file or standard input into a string that may not pass an input limit, and writes
 * a byte string to a file. `read_file` opens a descriptor, hands it to `read_descriptor` and
 * closes it. `read_standard_input` hands over the standard input descriptor instead.
 * `read_descriptor` refuses an oversized regular file by its size, then reads in 64 KiB chunks
 * until end of input. Either way it leaves `PARSER_PADDING` spare bytes of capacity past the
 * content.
 */
#include "tessel_io/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "parser_padding.hpp"

namespace tessel_io {

namespace {

using detail::PARSER_PADDING;
// 65536 bytes, which is both the read size and the size of the stack buffer in `read_descriptor`.
constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 16U;

struct FileCloser {
  // The result of `fclose` is dropped, so `write_file` checks `fflush` itself to catch a failed
  // write.
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

tessel::Unexpected<tessel::Error> too_large(std::string_view name, const InputLimit& limit) {
  return tessel::fail("{}: larger than the {}-byte input limit ({})", name, limit.max_bytes, limit.setting);
}

// Everything `descriptor` holds, up to the limit: a regular file is measured
// first and refused whole when too large; anything else is read in chunks
// until it ends or passes the limit.
tessel::Result<std::string> read_descriptor(int descriptor, std::string_view name, const InputLimit& limit) {
  std::string bytes;
  struct stat info {};
  // When `fstat` fails or the input is a pipe or terminal, nothing is reserved and only the
  // chunked loop enforces the limit.
  if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > limit.max_bytes) return too_large(name, limit);
    bytes.reserve(static_cast<std::size_t>(size) + PARSER_PADDING);
  }
  char buffer[CHUNK_BYTES];
  for (;;) {
    // Asks for at most one byte past the limit, which is enough to see it passed.
    const std::uint64_t remaining = limit.max_bytes - bytes.size();
    const std::size_t wanted = remaining >= CHUNK_BYTES ? CHUNK_BYTES : static_cast<std::size_t>(remaining) + 1;
    const ssize_t count = ::read(descriptor, buffer, wanted);
    if (count < 0) {
      if (errno == EINTR) continue;
      return tessel::fail("cannot read {}: {}", name, std::strerror(errno));
    }
    if (count == 0) break;
    // This also catches a regular file that grew after `fstat` measured it.
    if (static_cast<std::uint64_t>(count) > remaining) return too_large(name, limit);
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  // Capacity only; the size stays the content's length.
  bytes.reserve(bytes.size() + PARSER_PADDING);
  return bytes;
}

}  // namespace

tessel::Result<std::string> read_file(const std::filesystem::path& path, InputLimit limit) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return tessel::fail("cannot read {}: {}", path.string(), std::strerror(errno));
  auto bytes = read_descriptor(descriptor, path.string(), limit);
  ::close(descriptor);
  return bytes;
}

tessel::Result<std::string> read_standard_input(std::string_view name, InputLimit limit) {
  return read_descriptor(STDIN_FILENO, name, limit);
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
