// The tensor functions, blocks with scales of their own, against the
// straightforward way: `f143_scale` and the element functions block by block.
#include <catch2/catch.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tessel_runtime/blocked_data/f143.hpp"
#include "tessel_testing/matchers.hpp"

using tessel_runtime::blocked_data::F143Kernel;
using tessel_runtime::blocked_data::f143_block_count;
using tessel_runtime::blocked_data::f143_decode_blocks;
using tessel_runtime::blocked_data::f143_encode_blocks;
using tessel_runtime::blocked_data::f143_from_f32;
using tessel_runtime::blocked_data::f143_kernel_name;
using tessel_runtime::blocked_data::f143_kernel_supported;
using tessel_runtime::blocked_data::f143_scale;
using tessel_runtime::blocked_data::f143_to_f32;
using tessel_testing::fails_with;
using tessel_testing::is_ok;

namespace {

// The kernels each test runs through; those f143_kernel_supported rejects on this processor are
// skipped with a warning rather than failed.
constexpr F143Kernel ALL_KERNELS[] = {F143Kernel::portable, F143Kernel::avx2, F143Kernel::avx512};
// Sizes around the vector widths, one element, and blocks longer than a chunk.
constexpr std::size_t BLOCK_SIZES[] = {1, 3, 15, 16, 17, 31, 32, 33, 64, 100, 257, 5000};

// `count` values in runs of 40 whose magnitudes differ by up to 2^45 either
// way, so neighbouring blocks get different scales, with NaN, infinities,
// zeros, subnormals and a run of NaN and zeros alone.
std::vector<float> tensor_values(std::size_t count, std::mt19937& random) {
  std::normal_distribution<float> normal(0.0F, 1.0F);
  // One exponent per run of 40, so short blocks mostly see one magnitude while longer blocks mix
  // runs whose exponents differ.
  std::uniform_int_distribution<int> exponent(-45, 45);
  std::vector<float> values(count);
  for (std::size_t start = 0; start < count; start += 40) {
    const int run_exponent = exponent(random);
    // std::min keeps the last run inside count when count is not a multiple of 40; 6003 values end
    // with a run of 3.
    for (std::size_t i = start; i < std::min(count, start + 40); ++i) values[i] = std::ldexp(normal(random), run_exponent);
  }
  constexpr float SPECIALS[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::infinity(), 0.0F, -0.0F, 0x1p-149F, -0x1p-130F,
                                std::numeric_limits<float>::max()};
  // Every 97th value is replaced, cycling through the eight specials: index 0 gets NaN, 97 gets
  // negative infinity, and 776 wraps back to NaN.
  for (std::size_t i = 0; i < count; i += 97) values[i] = SPECIALS[(i / 97) % std::size(SPECIALS)];
  // Written after the specials so none lands in the run; for 6003 values it covers indices 3001 to
  // 3300, and 300 elements always hold a whole block of up to 150, whatever its alignment, so such
  // blocks contain nothing but NaN and zeros.
  for (std::size_t i = count / 2; i < std::min(count, count / 2 + 300); ++i) {
    values[i] = i % 2 == 0 ? 0.0F : std::numeric_limits<float>::quiet_NaN();
  }
  return values;
}

// Returns true after a Catch warning when the processor cannot run the kernel, so the caller
// returns early and the case passes without comparing anything.
bool skip_unsupported(F143Kernel kernel) {
  if (f143_kernel_supported(kernel)) return false;
  WARN("kernel not supported by this processor");
  return true;
}

}  // namespace

TEST_CASE("f143 tensor encoding equals f143_scale and element encoding per block on every kernel") {
  const F143Kernel kernel = GENERATE(from_range(std::begin(ALL_KERNELS), std::end(ALL_KERNELS)));
  // Two GENERATEs make the case run once per kernel and block size pair, 3 x 12 = 36 runs.
  const std::size_t block_size = GENERATE(from_range(std::begin(BLOCK_SIZES), std::end(BLOCK_SIZES)));
  CAPTURE(f143_kernel_name(kernel), block_size);
  if (skip_unsupported(kernel)) return;
  // Seeded from the block size, so each size gets its own repeatable tensor and every kernel sees
  // the same one for that size.
  std::mt19937 random(static_cast<std::mt19937::result_type>(block_size));
  // 6003 values leave a short last block for most sizes; with 5000 the blocks hold 5000 and 1003.
  const std::vector<float> tensor = tensor_values(6003, random);
  // From the start and from a misaligned element, with a shorter last block.
  for (const std::size_t offset : {std::size_t{0}, std::size_t{3}}) {
    const std::span<const float> values = std::span<const float>(tensor).subspan(offset);
    // Prefilled so that entries the encoder leaves unwritten are unlikely to match the expected
    // ones.
    std::vector<std::int8_t> scales(f143_block_count(values.size(), block_size), 99);
    std::vector<std::uint8_t> bytes(values.size(), 0xAA);
    REQUIRE_THAT(f143_encode_blocks(values, block_size, scales, bytes, kernel), is_ok());

    std::vector<std::int8_t> expected_scales;
    std::vector<std::uint8_t> expected_bytes;
    // The reference result: consecutive blocks, each scaled by f143_scale and its elements encoded
    // one by one under that scale.
    for (std::size_t start = 0; start < values.size(); start += block_size) {
      // The last block takes whatever is left, so it may be shorter than block_size.
      const auto block = values.subspan(start, std::min(block_size, values.size() - start));
      expected_scales.push_back(f143_scale(block));
      for (const float value : block) expected_bytes.push_back(f143_from_f32(value, expected_scales.back()));
    }
    // REQUIRE stops the case on differing scales, since the bytes are then encoded under different
    // scales and comparing them says nothing more.
    REQUIRE(scales == expected_scales);
    CHECK(bytes == expected_bytes);
  }
}

TEST_CASE("f143 tensor decoding equals element decoding per block bit for bit on every kernel") {
  const F143Kernel kernel = GENERATE(from_range(std::begin(ALL_KERNELS), std::end(ALL_KERNELS)));
  const std::size_t block_size = GENERATE(from_range(std::begin(BLOCK_SIZES), std::end(BLOCK_SIZES)));
  CAPTURE(f143_kernel_name(kernel), block_size);
  if (skip_unsupported(kernel)) return;
  // The +1 gives decoding a different random stream from the encoding test for the same block
  // size.
  std::mt19937 random(static_cast<std::mt19937::result_type>(block_size) + 1);
  std::vector<std::uint8_t> bytes(6003);
  // Random bytes, so both signs and the NaN code 0x80 appear among the codes.
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  // Every scale, the edges where results leave the normal floats among them.
  std::vector<std::int8_t> scales(f143_block_count(bytes.size(), block_size));
  constexpr std::int8_t EDGES[] = {-128, -117, -116, -115, 119, 120, 121, 127, 0};
  for (std::size_t block = 0; block < scales.size(); ++block) {
    // The first nine blocks take the edge scales in order and the rest random ones; with block
    // size 5000 there are only two blocks, so only -128 and -117 are tried, while block size 1
    // tries all nine.
    scales[block] = block < std::size(EDGES) ? EDGES[block] : static_cast<std::int8_t>(random());
  }
  // Prefilled so unwritten values show up.
  std::vector<float> values(bytes.size(), -1.0F);
  REQUIRE_THAT(f143_decode_blocks(bytes, block_size, scales, values, kernel), is_ok());
  std::vector<std::string> mismatches;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The block index picks the scale the decoder used; byte 40 with blocks of 32 falls under
    // scales[1].
    const std::int8_t scale = scales[i / block_size];
    // Compared as bits so NaN payloads and the sign of zero must match, which == on floats does
    // not check.
    const auto expected = std::bit_cast<std::uint32_t>(f143_to_f32(bytes[i], scale));
    const auto found = std::bit_cast<std::uint32_t>(values[i]);
    // Only the first ten mismatches are kept for the message; the scan still covers every byte and
    // the CHECK below fails on any.
    if (found != expected && mismatches.size() < 10) {
      mismatches.push_back(fmt::format("code {:#04x} scale {}: {:#010x} != {:#010x}", bytes[i], scale, found, expected));
    }
  }
  INFO(fmt::format("{}", fmt::join(mismatches, "\n")));
  CHECK(mismatches.empty());
}

TEST_CASE("f143 tensor functions reject bad block sizes, lengths and scale counts and write nothing") {
  // Row by row: block size 0 is refused before anything else; 3 scales for 3 values in blocks of 1
  // are right, so only the length mismatch is wrong; 100 values need 4 scales and 64 need exactly
  // 2; and an empty tensor still needs exactly 0 scales.
  auto [count, byte_count, block_size, scale_count, encode_error, decode_error] =
      GENERATE(table<std::size_t, std::size_t, std::size_t, std::size_t, std::string, std::string>({
          {4, 4, 0, 1, "f143 block size must be at least 1", "f143 block size must be at least 1"},
          {3, 2, 1, 3, "cannot encode 3 values into 2 bytes", "cannot decode 2 bytes into 3 values"},
          {100, 100, 32, 3, "100 values in blocks of 32 take 4 scales, found 3",
           "100 bytes in blocks of 32 take 4 scales, found 3"},
          {64, 64, 32, 3, "64 values in blocks of 32 take 2 scales, found 3",
           "64 bytes in blocks of 32 take 2 scales, found 3"},
          {0, 0, 8, 1, "0 values in blocks of 8 take 0 scales, found 1", "0 bytes in blocks of 8 take 0 scales, found 1"},
      }));
  CAPTURE(count, byte_count, block_size, scale_count);
  std::vector<float> values(count, 1.0F);
  std::vector<std::uint8_t> bytes(byte_count, 0x41);
  std::vector<std::int8_t> scales(scale_count, 5);
  // Called without a kernel, so the default one; after the failure bytes and scales must keep
  // their prefill, meaning nothing was written, not even partly.
  CHECK_THAT(f143_encode_blocks(values, block_size, scales, bytes), fails_with(encode_error));
  CHECK(bytes == std::vector<std::uint8_t>(byte_count, 0x41));
  CHECK(scales == std::vector<std::int8_t>(scale_count, 5));
  // Decoding reuses the same spans in the other direction, and values must still be all 1.0
  // afterwards.
  CHECK_THAT(f143_decode_blocks(bytes, block_size, scales, values), fails_with(decode_error));
  CHECK(values == std::vector<float>(count, 1.0F));
}

TEST_CASE("f143 tensor functions reject overlapping spans and accept empty tensors") {
  // One buffer holds 8 floats; the spans of a case are cut from it by byte
  // offset: 4 values at 0, then the bytes and the scales where the row says.
  auto [bytes_at, scales_at, encode_error, decode_error] = GENERATE(table<std::size_t, std::size_t, std::string, std::string>({
      {12, 24, "cannot encode into bytes that overlap the values", "cannot decode into values that overlap the bytes"},
      {16, 15, "cannot encode into scales that overlap the values or the bytes",
       "cannot decode into values that overlap the scales"},
      {16, 18, "cannot encode into scales that overlap the values or the bytes", ""},
      {16, 20, "", ""},
  }));
  // The buffer is 32 bytes and the values take bytes 0 to 15. Bytes at 12 share 12 to 15 with
  // them; scales at 15 cover bytes 15 and 16, touching the last value and the first byte; scales
  // at 18 overlap only the bytes, which decoding reads along with the scales, so only encoding,
  // which writes scales, objects; scales at 20 touch nothing.
  CAPTURE(bytes_at, scales_at);
  std::vector<float> buffer(8, 1.0F);
  // A byte pointer, so the offsets count bytes rather than floats.
  auto* raw = reinterpret_cast<std::uint8_t*>(buffer.data());
  const std::span<float> values(buffer.data(), 4);
  const std::span<std::uint8_t> bytes(raw + bytes_at, 4);
  const std::span<std::int8_t> scales(reinterpret_cast<std::int8_t*>(raw + scales_at), 2);
  // An empty text: the spans are accepted.
  const auto encoded = f143_encode_blocks(values, 2, scales, bytes);
  if (encode_error.empty()) CHECK_THAT(encoded, is_ok());
  else CHECK_THAT(encoded, fails_with(encode_error));
  // Called even when encoding failed; it writes into values, the first four floats of the buffer.
  const auto decoded = f143_decode_blocks(bytes, 2, scales, values);
  if (decode_error.empty()) CHECK_THAT(decoded, is_ok());
  else CHECK_THAT(decoded, fails_with(decode_error));
  // Empty tensors take no scales and overlap nothing.
  CHECK_THAT(f143_encode_blocks(values.first(0), 32, scales.first(0), bytes.first(0)), is_ok());
  CHECK_THAT(f143_decode_blocks(bytes.first(0), 32, scales.first(0), values.first(0)), is_ok());
}

TEST_CASE("f143 tensor encoding rounds every halfway value and its neighbours as the element function does") {
  // Every block starts with 240 x 2^s, which sets its scale to s, followed by
  // the values halfway between neighbouring codes under that scale and the
  // floats just below and above each, with both signs.
  const F143Kernel kernel = GENERATE(from_range(std::begin(ALL_KERNELS), std::end(ALL_KERNELS)));
  CAPTURE(f143_kernel_name(kernel));
  if (skip_unsupported(kernel)) return;
  constexpr std::size_t BLOCK = 32;
  std::vector<float> values;
  // The same range of scales, -32 to 31, that f143_scale is shown to return in the scale tests.
  for (int scale = -32; scale <= 31; ++scale) {
    std::vector<float> hard;
    // Stopping below 0x7F makes the last pair 0x7E and 0x7F, so code + 1 never reaches the NaN
    // code 0x80.
    for (std::uint8_t code = 0; code < 0x7F; ++code) {
      const float halfway = (f143_to_f32(code, static_cast<std::int8_t>(scale)) +
                             f143_to_f32(static_cast<std::uint8_t>(code + 1), static_cast<std::int8_t>(scale))) /
                            2;
      // The two nextafter calls give the floats just below and just above the positive halfway
      // value.
      for (const float value : {halfway, std::nextafter(halfway, 0.0F), std::nextafter(halfway, 1e30F)}) {
        hard.push_back(value);
        hard.push_back(-value);
      }
    }
    // Chunks of 31 hard values, each behind one marker: 762 hard values per scale (127 codes, 3
    // values, 2 signs) make 24 full blocks and one of 18, padded with 13 zeros so the next scale
    // again starts at a block boundary with its marker.
    for (std::size_t start = 0; start < hard.size(); start += BLOCK - 1) {
      // 240 x 2^s exceeds every hard value, the largest being just above 232 x 2^s, halfway
      // between 224 and 240, so it alone sets the block's scale to s.
      values.push_back(std::ldexp(240.0F, scale));
      for (std::size_t i = start; i < std::min(hard.size(), start + BLOCK - 1); ++i) values.push_back(hard[i]);
      while (values.size() % BLOCK != 0) values.push_back(0.0F);
    }
  }
  std::vector<std::int8_t> scales(f143_block_count(values.size(), BLOCK));
  std::vector<std::uint8_t> bytes(values.size());
  REQUIRE_THAT(f143_encode_blocks(values, BLOCK, scales, bytes, kernel), is_ok());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Expected codes use the scale the encoder chose, so this checks rounding alone; the choice of
    // scale is checked by the first test case.
    const auto scale = scales[i / BLOCK];
    // differing++ counts every mismatch, but only the first five are reported.
    if (bytes[i] != f143_from_f32(values[i], scale) && differing++ < 5) {
      FAIL_CHECK(fmt::format("{} under scale {}: {:#04x}, expected {:#04x}", values[i], scale, bytes[i],
                             f143_from_f32(values[i], scale)));
    }
  }
  CHECK(differing == 0);
}

namespace {

// One 32-value block of a kind the vector kernels treat specially.
std::vector<float> special_block(std::string_view kind, std::mt19937& random) {
  constexpr float INF = std::numeric_limits<float>::infinity();
  // Any 32-bit pattern read as a float, so NaN, infinities and subnormals turn up among ordinary
  // values.
  const auto bits = [&random] { return std::bit_cast<float>(static_cast<std::uint32_t>(random())); };
  std::vector<float> block(32);
  for (std::size_t i = 0; i < block.size(); ++i) {
    // Every third element is negative, which in the zeros block gives -0.0.
    const float sign = i % 3 == 0 ? -1.0F : 1.0F;
    if (kind == "zeros") block[i] = sign * 0.0F;
    // Sets the exponent and quiet bit of a NaN and keeps a random sign and low payload, so each
    // element is a quiet NaN with its own payload.
    if (kind == "NaN") block[i] = std::bit_cast<float>(0x7FC0'0000U | static_cast<std::uint32_t>(random() & 0x803F'FFFFU));
    if (kind == "infinities and NaN") block[i] = i % 2 == 0 ? sign * INF : std::numeric_limits<float>::quiet_NaN();
    // Keeps only the sign and mantissa bits, so the exponent field is zero: subnormals, or a zero
    // when the mantissa draws zero.
    if (kind == "subnormals") block[i] = std::bit_cast<float>(static_cast<std::uint32_t>(random() & 0x807F'FFFFU));
    // FLT_MAX divided by 1 to 4, so element 0 makes the block's maximum FLT_MAX itself.
    if (kind == "largest finite") block[i] = sign * std::numeric_limits<float>::max() / static_cast<float>(1 + i % 4);
    // The block's scale comes from one element away from its start, and everything else is zero.
    if (kind == "one value among zeros") block[i] = i == 17 ? -0x1.8p-20F : 0.0F;
    if (kind == "random bits") block[i] = bits();
    if (kind == "halfway") {
      // 240 x 2^5 sets the scale to 5; then values halfway between codes.
      const auto code = static_cast<std::uint8_t>(random() % 0x7F);
      block[i] = i == 0 ? 0x1.ep12F
                        : sign * (f143_to_f32(code, 5) + f143_to_f32(static_cast<std::uint8_t>(code + 1), 5)) / 2;
    }
    // 240 x 2^-3 is 30; even elements step just above it and odd ones just below, so the largest
    // magnitude is the float after 30, and by the rule reference_scale follows the scale is -2,
    // not -3.
    if (kind == "near the scale's edge") block[i] = std::nextafter(240.0F * 0x1p-3F, i % 2 == 0 ? INF : 0.0F) * sign;
  }
  return block;
}

}  // namespace

TEST_CASE("f143 vector kernels give the portable kernel's scales, codes and values on special blocks") {
  // Nine kinds and three block sizes make 27 runs.
  const std::string kind = GENERATE(as<std::string>{}, "zeros", "NaN", "infinities and NaN", "subnormals",
                                    "largest finite", "one value among zeros", "random bits", "halfway",
                                    "near the scale's edge");
  const std::size_t block_size = GENERATE(std::size_t{32}, std::size_t{16}, std::size_t{48});
  CAPTURE(kind, block_size);
  // The block's kind alternating with random bit patterns, so that the
  // special blocks sit at every position of the pairs and vectors.
  std::mt19937 random(7);
  std::vector<float> values;
  // Nine rounds of two 32-value blocks give 576 values, and every third round is random bits only,
  // which shifts where the special blocks fall. With block size 48 each encoder block spans one
  // and a half of these, mixing a kind with random bits.
  for (std::size_t round = 0; round < 9; ++round) {
    for (const std::string_view part : {std::string_view(kind), std::string_view("random bits")}) {
      const std::vector<float> block = special_block(round % 3 == 2 ? "random bits" : part, random);
      values.insert(values.end(), block.begin(), block.end());
    }
  }
  // 576 values make 36, 18 or 12 blocks for sizes 16, 32 and 48.
  const std::size_t blocks = f143_block_count(values.size(), block_size);
  std::vector<std::int8_t> portable_scales(blocks);
  std::vector<std::uint8_t> portable_bytes(values.size());
  // The portable kernel is not passed through skip_unsupported; the kernel-selection test requires
  // it to be supported.
  REQUIRE_THAT(f143_encode_blocks(values, block_size, portable_scales, portable_bytes, F143Kernel::portable), is_ok());
  std::vector<float> portable_values(values.size());
  REQUIRE_THAT(f143_decode_blocks(portable_bytes, block_size, portable_scales, portable_values, F143Kernel::portable),
               is_ok());
  for (const F143Kernel kernel : {F143Kernel::avx2, F143Kernel::avx512}) {
    CAPTURE(f143_kernel_name(kernel));
    // continue skips only the kernel this processor lacks and goes on to the next.
    if (skip_unsupported(kernel)) continue;
    std::vector<std::int8_t> scales(blocks, 99);
    std::vector<std::uint8_t> bytes(values.size(), 0xAA);
    REQUIRE_THAT(f143_encode_blocks(values, block_size, scales, bytes, kernel), is_ok());
    CHECK(scales == portable_scales);
    CHECK(bytes == portable_bytes);
    std::vector<float> decoded(values.size(), -1.0F);
    // Decoding reads the portable bytes and scales, so it is compared independently of any
    // difference in encoding.
    REQUIRE_THAT(f143_decode_blocks(portable_bytes, block_size, portable_scales, decoded, kernel), is_ok());
    // memcmp compares bit patterns, so NaN payloads and the sign of zero must match as well.
    CHECK(std::memcmp(decoded.data(), portable_values.data(), decoded.size() * sizeof(float)) == 0);
  }
  // And the portable kernel is the element functions block by block.
  for (std::size_t i = 0; i < values.size(); ++i) {
    // REQUIRE stops at the first element that differs, since later ones add nothing.
    const std::int8_t scale = portable_scales[i / block_size];
    REQUIRE(portable_bytes[i] == f143_from_f32(values[i], scale));
    REQUIRE(std::bit_cast<std::uint32_t>(portable_values[i]) ==
            std::bit_cast<std::uint32_t>(f143_to_f32(portable_bytes[i], scale)));
  }
}
