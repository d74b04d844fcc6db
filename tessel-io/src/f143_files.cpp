/*
 * Turns float arrays into f143 blocks and back; each block is a signed scale byte followed by one
 * byte per value. The blocks can stand alone, or follow a header that holds the magic, then
 * little-endian 32-bit version at offset 8, 32-bit block size at 12 and 64-bit value count at 16.
 * Writers check the block size, reserve the exact output size and append the blocks.
 * `read_f143_file` validates the header, then checks the body length against the count before
 * `decode_blocks` sizes anything by it. Each failure is an `F143FileError` with a fault kind, the
 * offending number and a message.
 */
#include "tessel_io/f143_files.hpp"

#include <algorithm>
#include <cstring>

#include "tessel/integer.hpp"
#include "tessel_runtime/blocked_data/f143.hpp"

namespace tessel_io {

namespace {

namespace f143 = tessel_runtime::blocked_data;

template <class... Args>
tessel::Unexpected<F143FileError> fault(F143FileFault kind, std::uint64_t found, fmt::format_string<Args...> format,
                                        Args&&... args) {
  return tessel::Unexpected<F143FileError>(
      F143FileError{kind, found, fmt::format(format, std::forward<Args>(args)...)});
}

template <class T>
void append_le(std::string& out, T value) {
  // Bytes are written lowest first; for example, a uint32 of 256 gives 00 01 00 00.
  for (std::size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFU);
}

template <class T>
T read_le(std::string_view bytes, std::size_t at) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Going through unsigned char stops bytes of 0x80 and above from sign-extending, and casting
    // to T before the shift keeps shifts of up to 56 bits within T's width.
    value |= static_cast<T>(static_cast<T>(static_cast<unsigned char>(bytes[at + i])) << (8 * i));
  }
  return value;
}

F143Expected<void> check_block_size(std::uint32_t block_size) {
  // A zero block size is refused here, before any stride or division uses it.
  if (block_size == 0 || block_size > F143_FILE_MAX_BLOCK) {
    return fault(F143FileFault::BlockSize, block_size, "block size {}, expected 1 to {}", block_size,
                 F143_FILE_MAX_BLOCK);
  }
  return {};
}

// Appends each block's scale byte and f143 bytes.
void append_blocks(std::string& out, std::span<const float> values, std::uint32_t block_size) {
  // One scratch buffer, sized to a whole block or fewer, is reused for every block; with no values
  // it is empty and nothing is appended.
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(block_size, values.size()));
  for (std::size_t start = 0; start < values.size(); start += block_size) {
    // For example, 10 values in blocks of 4 give blocks of 4, 4 and 2, so the output is 3 scale
    // bytes plus 10 value bytes, 13 in all, which matches the reserve.
    const auto block = values.subspan(start, std::min<std::size_t>(block_size, values.size() - start));
    const std::int8_t scale = f143::f143_scale(block);
    const std::span encoded = std::span(bytes).first(block.size());
    // The portable kernel is always there: encoding a block cannot fail.
    (void)f143::f143_encode(block, scale, encoded);
    out += static_cast<char>(scale);
    out.append(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  }
}

// The values of `blocks`, whose length the caller has checked: every block
// but the last is whole, and the last holds at least one value.
std::vector<float> decode_blocks(std::string_view blocks, std::uint32_t block_size) {
  const std::size_t stride = std::size_t{block_size} + 1;  // scale byte and values
  std::vector<float> values(blocks.size() - f143::f143_block_count(blocks.size(), stride));
  for (std::size_t start = 0, value = 0; start < blocks.size(); start += stride) {
    // Continuing the example, 13 bytes with a stride of 5 start blocks at 0, 5 and 10, holding 4,
    // 4 and 2 values.
    const std::size_t count = std::min(stride, blocks.size() - start) - 1;
    // The byte is read back as unsigned and then reinterpreted as int8, recovering the signed
    // scale that `append_blocks` wrote.
    const auto scale = static_cast<std::int8_t>(static_cast<std::uint8_t>(blocks[start]));
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(blocks.data()) + start + 1, count);
    (void)f143::f143_decode(bytes, scale, std::span(values).subspan(value, count));
    value += count;
  }
  return values;
}

}  // namespace

F143Expected<std::string> write_f143_blocks(std::span<const float> values, std::uint32_t block_size) {
  TESSEL_TRY_VOID(check_block_size(block_size));
  std::string out;
  out.reserve(values.size() + f143::f143_block_count(values.size(), block_size));
  append_blocks(out, values, block_size);
  return out;
}

F143Expected<std::string> write_f143_file(std::span<const float> values, std::uint32_t block_size) {
  TESSEL_TRY_VOID(check_block_size(block_size));
  std::string out;
  out.reserve(F143_FILE_HEADER_BYTES + values.size() + f143::f143_block_count(values.size(), block_size));
  out += F143_FILE_MAGIC;
  append_le(out, F143_FILE_VERSION);
  append_le(out, block_size);
  append_le(out, std::uint64_t{values.size()});
  append_blocks(out, values, block_size);
  return out;
}

F143Expected<F143FileHeader> read_f143_header(std::string_view file) {
  if (file.empty()) return fault(F143FileFault::Empty, 0, "empty, without even the f143 header");
  const std::size_t magic_seen = std::min(file.size(), F143_FILE_MAGIC.size());
  // The magic is compared only over the bytes present. A truncated file that begins like the magic
  // is therefore reported as `ShortHeader`, not `NoHeader`; for example, 5 matching bytes give
  // `ShortHeader` with found 5.
  if (file.substr(0, magic_seen) != F143_FILE_MAGIC.substr(0, magic_seen)) {
    return fault(F143FileFault::NoHeader, 0, "not an f143 file (no header)");
  }
  if (file.size() < F143_FILE_HEADER_BYTES) {
    return fault(F143FileFault::ShortHeader, file.size(), "ends early: {} bytes, the f143 header alone takes {}",
                 file.size(), F143_FILE_HEADER_BYTES);
  }
  const auto version = read_le<std::uint32_t>(file, 8);
  if (version != F143_FILE_VERSION) {
    return fault(F143FileFault::Version, version, "f143 file version {}, expected version {}", version,
                 F143_FILE_VERSION);
  }
  const F143FileHeader header{read_le<std::uint32_t>(file, 12), read_le<std::uint64_t>(file, 16)};
  if (header.block_size == 0 || header.block_size > F143_FILE_MAX_BLOCK) {
    return fault(F143FileFault::BlockSize, header.block_size, "header block size {}, expected 1 to {}",
                 header.block_size, F143_FILE_MAX_BLOCK);
  }
  return header;
}

F143Expected<F143File> read_f143_file(std::string_view file) {
  TESSEL_TRY(header, read_f143_header(file));
  // Each block's scale byte and its values; the count is checked against
  // the bytes present before anything is sized by it.
  const std::string_view body = file.substr(F143_FILE_HEADER_BYTES);
  // This is one scale byte per block, rounded up: a count of 10 in blocks of 4 gives 2 + 1 = 3, so
  // 13 bytes are expected. The checked add catches a count close to 2^64, which the message
  // reports as more than 2^64.
  const std::uint64_t scales = header.count / header.block_size + (header.count % header.block_size != 0 ? 1 : 0);
  const auto expected = tessel::checked_add<std::uint64_t>(header.count, scales);
  if (!expected || *expected > body.size()) {
    return fault(F143FileFault::ShortBody, body.size(),
                 "ends early: the header gives {} values in blocks of {}, which take {} bytes after it, found {}",
                 header.count, header.block_size,
                 expected ? fmt::format_int(*expected).str() : std::string("more than 2^64"), body.size());
  }
  if (*expected < body.size()) {
    // The fault's number is the count of extra bytes, not the body size.
    return fault(F143FileFault::TrailingBytes, body.size() - *expected,
                 "bytes after the last block the header gives: {}", body.size() - *expected);
  }
  return F143File{header, decode_blocks(body, header.block_size)};
}

F143Expected<std::vector<float>> read_f143_blocks(std::string_view blocks, std::uint32_t block_size) {
  TESSEL_TRY_VOID(check_block_size(block_size));
  // A remainder of 1 after dividing by the stride means the last block is only a scale byte. With
  // blocks of 4, 11 bytes are refused, while 13 bytes leave a last block of 2 values. Passing this
  // check meets `decode_blocks`' precondition.
  if (blocks.size() % (std::size_t{block_size} + 1) == 1) {
    return fault(F143FileFault::ScaleWithoutValues, 0, "the last block has a scale byte and no values");
  }
  return decode_blocks(blocks, block_size);
}

}  // namespace tessel_io
