// f143 files: values written behind a header come back exactly, and every
// malformed file is refused with its fault, the number it names and its
// message, before anything is sized by the header.

#include <catch2/catch.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "tessel_io/f143_files.hpp"
#include "tessel_testing/matchers.hpp"

namespace {

using namespace tessel_io;
using tessel_testing::fails_with;

template <class T>
std::string little_endian(T value) {
  std::string bytes;
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFFU);
  return bytes;
}

// A header with the given fields, written by hand.
std::string header(std::uint32_t version, std::uint32_t block_size, std::uint64_t count) {
  return std::string(F143_FILE_MAGIC) + little_endian(version) + little_endian(block_size) + little_endian(count);
}

// `count` values that f143 holds exactly at the scale their block gets: a
// block's largest magnitude sets its scale, and every value is a small
// integer or a half below it (three mantissa bits are enough for them).
std::vector<float> exact_values(std::size_t count) {
  std::vector<float> values;
  for (std::size_t i = 0; i < count; ++i) {
    const auto step = static_cast<float>(i % 13);
    values.push_back((i % 2 == 0 ? 1.0F : -1.0F) * (step < 8 ? step : step / 2.0F + 0.5F));
  }
  return values;
}

}  // namespace

TEST_CASE("an f143 file gives back its values, its header and its blocks") {
  const auto [count, block_size] = GENERATE(table<std::size_t, std::uint32_t>({
      {0, 64}, {1, 1}, {7, 8}, {8, 8}, {9, 8}, {40, 8}, {130, 64}, {5, F143_FILE_MAX_BLOCK},
  }));
  CAPTURE(count, block_size);
  const std::vector<float> values = exact_values(count);
  const auto file = write_f143_file(values, block_size);
  REQUIRE(file.has_value());
  const std::size_t blocks = count / block_size + (count % block_size != 0 ? 1 : 0);
  CHECK(file->size() == F143_FILE_HEADER_BYTES + count + blocks);
  CHECK(file->substr(0, F143_FILE_HEADER_BYTES) == header(1, block_size, count));
  // The blocks alone are the file after its header.
  const auto raw = write_f143_blocks(values, block_size);
  REQUIRE(raw.has_value());
  CHECK(*raw == file->substr(F143_FILE_HEADER_BYTES));

  const auto read = read_f143_file(*file);
  REQUIRE(read.has_value());
  CHECK(read->header == F143FileHeader{block_size, count});
  CHECK(read->values == values);
  const auto read_raw = read_f143_blocks(*raw, block_size);
  REQUIRE(read_raw.has_value());
  CHECK(*read_raw == values);
}

TEST_CASE("a malformed f143 file is refused with its fault, its number and its message") {
  const std::string eight = write_f143_file(exact_values(40), 8).value();
  const std::uint64_t all_ones = UINT64_MAX;
  const auto [file, fault, found, message] = GENERATE_REF(table<std::string, F143FileFault, std::uint64_t, std::string>({
      {"", F143FileFault::Empty, 0, "empty, without even the f143 header"},
      {"\x01\x02\x03", F143FileFault::NoHeader, 0, "not an f143 file (no header)"},
      {"TSLF142" + std::string(1, '\0') + header(1, 8, 0).substr(8), F143FileFault::NoHeader, 0,
       "not an f143 file (no header)"},
      // cut inside the magic, and after it
      {"TSLF", F143FileFault::ShortHeader, 4, "ends early: 4 bytes, the f143 header alone takes 24"},
      {eight.substr(0, 10), F143FileFault::ShortHeader, 10, "ends early: 10 bytes, the f143 header alone takes 24"},
      {eight.substr(0, 23), F143FileFault::ShortHeader, 23, "ends early: 23 bytes, the f143 header alone takes 24"},
      {header(2, 8, 0), F143FileFault::Version, 2, "f143 file version 2, expected version 1"},
      {header(0, 8, 0), F143FileFault::Version, 0, "f143 file version 0, expected version 1"},
      {header(1, 0, 0), F143FileFault::BlockSize, 0, "header block size 0, expected 1 to 16777216"},
      {header(1, F143_FILE_MAX_BLOCK + 1, 0), F143FileFault::BlockSize, F143_FILE_MAX_BLOCK + 1,
       "header block size 16777217, expected 1 to 16777216"},
      // a body cut short, and a count no file can hold
      {eight.substr(0, 50), F143FileFault::ShortBody, 26,
       "ends early: the header gives 40 values in blocks of 8, which take 45 bytes after it, found 26"},
      {header(1, 8, 40), F143FileFault::ShortBody, 0,
       "ends early: the header gives 40 values in blocks of 8, which take 45 bytes after it, found 0"},
      {header(1, 1, all_ones) + "ab", F143FileFault::ShortBody, 2,
       "ends early: the header gives 18446744073709551615 values in blocks of 1, which take more than 2^64 bytes "
       "after it, found 2"},
      {header(1, 8, 0) + "x", F143FileFault::TrailingBytes, 1, "bytes after the last block the header gives: 1"},
      {eight + "xyz", F143FileFault::TrailingBytes, 3, "bytes after the last block the header gives: 3"},
  }));
  CAPTURE(file.size(), message);
  const auto read = read_f143_file(file);
  REQUIRE_FALSE(read.has_value());
  CHECK(read.error() == F143FileError{fault, found, message});
}

TEST_CASE("the header is read on its own, and a writer checks its block size") {
  CHECK(read_f143_header(header(1, 8, 40)).value() == F143FileHeader{8, 40});
  CHECK_THAT(read_f143_header(header(3, 8, 40)), fails_with("f143 file version 3, expected version 1"));
  const std::vector<float> values{1.0F};
  CHECK_THAT(write_f143_file(values, 0), fails_with("block size 0, expected 1 to 16777216"));
  CHECK_THAT(write_f143_blocks(values, F143_FILE_MAX_BLOCK + 1), fails_with("block size 16777217, expected 1 to 16777216"));
}

TEST_CASE("headerless blocks are refused with a bad block size or a last block without values") {
  const auto [blocks, block_size, message] = GENERATE(table<std::string, std::uint32_t, std::string>({
      {"abcdefg", 2, "the last block has a scale byte and no values"},
      {"a", 8, "the last block has a scale byte and no values"},
      {"abc", 0, "block size 0, expected 1 to 16777216"},
      {"abc", F143_FILE_MAX_BLOCK + 1, "block size 16777217, expected 1 to 16777216"},
  }));
  CAPTURE(blocks, block_size);
  CHECK_THAT(read_f143_blocks(blocks, block_size), fails_with(message));
}
