#include "tessel_io/outputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <streambuf>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tessel_io {

namespace {

namespace fs = std::filesystem;

// Symlinks followed before giving up, as the kernel does (ELOOP).
constexpr int MAX_SYMLINKS = 40;
// Bytes of the target's name kept in its temporary's name.
constexpr std::size_t TEMPORARY_NAME_BYTES = 128;

// The temporaries of this process, for `remove_output_temporaries`, which a
// signal handler calls: fixed slots holding pointers to the paths' own
// strings, taken and given back without a lock.
constexpr std::size_t TEMPORARY_SLOTS = 64;
std::array<std::atomic<const char*>, TEMPORARY_SLOTS> live_temporaries{};

void remember(const fs::path& temporary) {
  for (auto& slot : live_temporaries) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, temporary.c_str())) return;
  }
  // More at once than the slots hold: the rest are not removed on a signal.
}

void forget(const fs::path& temporary) {
  for (auto& slot : live_temporaries) {
    const char* mine = temporary.c_str();
    if (slot.compare_exchange_strong(mine, nullptr)) return;
  }
}

// What a path names: the device and inode of the file, or, for a file not
// there yet, those of its directory and its name in it.
struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // empty for a file that exists
  bool operator==(const FileKey&) const = default;
};

// `path` with the symlinks of its last component followed, so that a
// symlink's target is what gets replaced; a dangling symlink gives where it
// points.
fs::path follow_symlinks(const fs::path& path) {
  fs::path resolved = path;
  for (int hop = 0; hop < MAX_SYMLINKS; ++hop) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(resolved, error))) break;
    const fs::path target = fs::read_symlink(resolved, error);
    if (error) break;
    resolved = target.is_absolute() ? target : resolved.parent_path() / target;
  }
  return resolved;
}

// Only a regular file can be lost by writing over it; a device or a pipe
// (a terminal, /dev/null) is both read and written without harm.
std::optional<FileKey> existing_key(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return FileKey{.device = info.st_dev, .inode = info.st_ino, .name = {}};
}

// The key of an input; none for one that does not exist (reading it fails).
std::optional<FileKey> input_key(const fs::path& path) {
  struct stat info {};
  if (path == STANDARD_STREAM) {
    if (fstat(STDIN_FILENO, &info) == 0) return existing_key(info);
    return std::nullopt;
  }
  if (stat(path.c_str(), &info) == 0) return existing_key(info);
  return std::nullopt;
}

// The key of an output, whether it exists yet or not; none when even its
// directory is missing (writing it fails).
std::optional<FileKey> output_key(const fs::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) return existing_key(info);
  if (errno != ENOENT) return std::nullopt;
  const fs::path resolved = follow_symlinks(path);
  const fs::path directory = resolved.has_parent_path() ? resolved.parent_path() : fs::path(".");
  if (stat(directory.c_str(), &info) != 0) return std::nullopt;
  return FileKey{.device = info.st_dev, .inode = info.st_ino, .name = resolved.filename().string()};
}

// A stream buffer onto a file descriptor that keeps the first write error.
class DescriptorBuffer final : public std::streambuf {
 public:
  DescriptorBuffer() : buffer_(std::size_t{1} << 16U) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

  void attach(int descriptor) { descriptor_ = descriptor; }
  [[nodiscard]] int error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(ch);
      pbump(1);
    }
    return traits_type::not_eof(ch);
  }

  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    if (static_cast<std::size_t>(count) < buffer_.size()) return std::streambuf::xsputn(bytes, count);
    // Large pieces go straight to the file.
    if (!drain() || !write_all(bytes, static_cast<std::size_t>(count))) return 0;
    return count;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const bool written = write_all(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return written;
  }

  bool write_all(const char* bytes, std::size_t count) {
    if (error_ != 0) return false;
    while (count > 0) {
      const ssize_t written = ::write(descriptor_, bytes, count);
      if (written < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      bytes += written;
      count -= static_cast<std::size_t>(written);
    }
    return true;
  }

  std::vector<char> buffer_;
  int descriptor_ = -1;
  int error_ = 0;  // errno of the first failed write
};

tessel::Unexpected<tessel::Error> cannot_write(const fs::path& target, int error) {
  return tessel::fail("cannot write {}: {}", target.string(), std::strerror(error));
}

}  // namespace

void remove_output_temporaries() noexcept {
  for (auto& slot : live_temporaries) {
    if (const char* path = slot.exchange(nullptr)) ::unlink(path);
  }
}

tessel::Result<void> check_output_files(std::span<const fs::path> inputs, std::span<const fs::path> outputs) {
  std::vector<std::pair<const fs::path*, FileKey>> input_keys;
  for (const auto& input : inputs) {
    if (auto key = input_key(input)) input_keys.emplace_back(&input, std::move(*key));
  }
  std::vector<std::pair<const fs::path*, FileKey>> output_keys;
  for (const auto& output : outputs) {
    if (output == STANDARD_STREAM) continue;
    auto key = output_key(output);
    if (!key) continue;
    for (const auto& [input, input_key] : input_keys) {
      if (input_key == *key) {
        return tessel::fail("output {} is the same file as input {}", output.string(), input->string());
      }
    }
    for (const auto& [earlier, earlier_key] : output_keys) {
      if (earlier_key == *key) return tessel::fail("outputs {} and {} are the same file", earlier->string(), output.string());
    }
    output_keys.emplace_back(&output, std::move(*key));
  }
  return {};
}

struct OutputSet::Output {
  fs::path target;       // as the caller named it
  fs::path destination;  // what the rename replaces: `target` with its symlinks followed
  fs::path temporary;    // empty once renamed, or for a target written in place
  int descriptor = -1;
  DescriptorBuffer buffer;
  std::ostream stream{&buffer};
};

OutputSet::OutputSet() = default;

OutputSet::~OutputSet() { discard(); }

tessel::Result<std::ostream*> OutputSet::add(const fs::path& target) {
  std::vector<fs::path> targets;
  for (const auto& output : outputs_) targets.push_back(output->target);
  targets.push_back(target);
  TESSEL_TRY_VOID(check_output_files({}, targets));
  // Room first, so that no temporary is made and then lost to an exception.
  outputs_.reserve(outputs_.size() + 1);
  auto output = std::make_unique<Output>();
  output->target = target;
  output->destination = target;

  struct stat info {};
  const bool exists = stat(target.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return cannot_write(target, EISDIR);
  if (exists && !S_ISREG(info.st_mode)) {
    // A device, a pipe or a socket (/dev/null, /dev/stdout) cannot be
    // replaced; it is written as it is.
    output->descriptor = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (output->descriptor < 0) return cannot_write(target, errno);
  } else {
    output->destination = follow_symlinks(target);
    const fs::path directory = output->destination.has_parent_path() ? output->destination.parent_path() : fs::path(".");
    const std::string name = output->destination.filename().string().substr(0, TEMPORARY_NAME_BYTES);
    for (unsigned attempt = 0; output->descriptor < 0; ++attempt) {
      output->temporary = directory / fmt::format(".{}.{}-{}.tmp", name, getpid(), attempt);
      // 0666 less the umask, as for any new file.
      output->descriptor = ::open(output->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (output->descriptor < 0 && (errno != EEXIST || attempt == 1000)) {
        const int error = errno;
        output->temporary.clear();
        return cannot_write(target, error);
      }
    }
    if (exists && fchmod(output->descriptor, info.st_mode & 07777) != 0) {
      const int error = errno;
      ::close(output->descriptor);
      ::unlink(output->temporary.c_str());
      return cannot_write(target, error);
    }
    remember(output->temporary);
  }
  output->buffer.attach(output->descriptor);
  outputs_.push_back(std::move(output));
  return &outputs_.back()->stream;
}

tessel::Result<void> OutputSet::add(const fs::path& target, std::string_view bytes) {
  TESSEL_TRY(stream, add(target));
  stream->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return {};
}

tessel::Result<void> OutputSet::check_writes() {
  for (const auto& output : outputs_) {
    output->stream.flush();
    if (output->buffer.error() != 0) return cannot_write(output->target, output->buffer.error());
  }
  return {};
}

tessel::Result<void> OutputSet::commit() {
  // Every temporary complete and on disk before any target changes.
  for (const auto& output : outputs_) {
    output->stream.flush();
    int error = output->buffer.error();
    if (error == 0 && !output->temporary.empty() && fsync(output->descriptor) != 0) error = errno;
    if (::close(output->descriptor) != 0 && error == 0) error = errno;
    output->descriptor = -1;
    if (error != 0) {
      const fs::path target = output->target;
      discard();
      return cannot_write(target, error);
    }
  }
  std::vector<std::string> replaced;
  for (const auto& output : outputs_) {
    if (output->temporary.empty()) continue;
    if (std::rename(output->temporary.c_str(), output->destination.c_str()) != 0) {
      const int error = errno;
      const fs::path target = output->target;
      discard();
      if (replaced.empty()) return cannot_write(target, error);
      return tessel::fail("cannot write {}: {} (already replaced: {})", target.string(), std::strerror(error),
                          fmt::join(replaced, ", "));
    }
    forget(output->temporary);
    output->temporary.clear();
    replaced.push_back(output->target.string());
  }
  outputs_.clear();
  return {};
}

void OutputSet::discard() noexcept {
  for (const auto& output : outputs_) {
    if (output->descriptor >= 0) ::close(output->descriptor);
    if (output->temporary.empty()) continue;
    forget(output->temporary);
    ::unlink(output->temporary.c_str());
  }
  outputs_.clear();
}

}  // namespace tessel_io
