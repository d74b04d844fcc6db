#include "tessel_runtime/blocked_data/f143.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>

#include "tessel/internal_error.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessel_runtime::blocked_data {
namespace {

constexpr std::uint32_t F32_MAGNITUDE_MASK = 0x7FFF'FFFFU;
constexpr std::uint32_t F32_INFINITY = 0x7F80'0000U;
constexpr std::uint32_t F32_IMPLICIT_BIT = 0x0080'0000U;
constexpr int F32_FRACTION_BITS = 23;
constexpr int F32_EXPONENT_BIAS = 127;
constexpr std::uint8_t F143_SIGN_BIT = 0x80;

// A nonzero finite magnitude as significand x 2^(exponent - 23), with the
// significand normalised to 24 bits (top bit set), also for subnormals.
struct Binary {
  std::uint32_t significand = 0;  // in [2^23, 2^24)
  int exponent = 0;               // floor(log2(magnitude))
};

// `magnitude_bits`: the bits of a nonzero finite non-negative float.
Binary decompose(std::uint32_t magnitude_bits) noexcept {
  const auto biased = static_cast<int>(magnitude_bits >> F32_FRACTION_BITS);
  const std::uint32_t fraction = magnitude_bits & (F32_IMPLICIT_BIT - 1);
  if (biased != 0) return {fraction | F32_IMPLICIT_BIT, biased - F32_EXPONENT_BIAS};
  const int shift = std::countl_zero(fraction) - (31 - F32_FRACTION_BITS);
  return {fraction << shift, 1 - F32_EXPONENT_BIAS - shift};
}

// The magnitude bits of a finite float, 0 for NaN and infinities, as a
// non-negative int32. Non-negative floats order like their bit patterns, so
// the largest of these is the bits of the largest finite magnitude. Written
// with a mask and compared as signed integers so that GCC vectorises the
// maximum over a block (it does not with an unsigned select).
[[gnu::always_inline]] inline std::int32_t finite_magnitude(float value) noexcept {
  const std::int32_t magnitude = std::bit_cast<std::int32_t>(value) & static_cast<std::int32_t>(F32_MAGNITUDE_MASK);
  return magnitude & -static_cast<std::int32_t>(magnitude < static_cast<std::int32_t>(F32_INFINITY));
}

[[gnu::always_inline]] inline std::uint32_t finite_maximum(const float* values, std::size_t count) noexcept {
  std::int32_t maximum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t magnitude = finite_magnitude(values[i]);
    maximum = maximum > magnitude ? maximum : magnitude;
  }
  return static_cast<std::uint32_t>(maximum);
}

// The block scale for the largest finite magnitude `maximum` (its bits).
std::int8_t scale_of_maximum(std::uint32_t maximum) noexcept {
  if (maximum == 0) return 0;
  // maximum = f x 2^e with f in [1, 2), and 240 = 1.875 x 2^7: maximum x 2^-s
  // <= 240 first holds at s = e - 7 when f <= 1.875, else at s = e - 6.
  const Binary binary = decompose(maximum);
  constexpr std::uint32_t SIGNIFICAND_OF_240 = 0xF0'0000U;  // 1.875 x 2^23
  const int scale = binary.exponent - 7 + (binary.significand > SIGNIFICAND_OF_240 ? 1 : 0);
  return static_cast<std::int8_t>(std::clamp<int>(scale, F143_MIN_SCALE, F143_MAX_SCALE));
}

// significand / 2^shift rounded to the nearest integer, ties to even.
// Requires significand < 2^24 and shift >= 1.
std::uint32_t shift_right_nearest_even(std::uint32_t significand, int shift) noexcept {
  if (shift > F32_FRACTION_BITS + 1) return 0;  // below one half
  const std::uint32_t kept = significand >> shift;
  const std::uint32_t rest = significand & ((1U << shift) - 1);
  const std::uint32_t half = 1U << (shift - 1);
  const bool round_up = rest > half || (rest == half && (kept & 1U) != 0);
  return kept + (round_up ? 1U : 0U);
}

std::uint8_t with_sign(std::uint8_t sign, std::uint8_t code) noexcept {
  return static_cast<std::uint8_t>(sign | code);
}

// 2^exponent for exponent in [-126, 127], built from its bits.
float power_of_two(int exponent) noexcept {
  return std::bit_cast<float>(static_cast<std::uint32_t>(exponent + F32_EXPONENT_BIAS) << F32_FRACTION_BITS);
}

// Block encoding, one lane at a time without a branch, so that a loop of
// lanes vectorises. With m the magnitude bits of a normal float, biased
// exponent B and fraction F, the scaled value has f143 exponent field
// E = B - (119 + scale), so
//   t = m - (119 + scale) x 2^23 = E x 2^23 + F
// read as an integer is the f143 code followed by 20 more fraction bits
// whenever E >= 1: the code is t / 2^20 rounded to nearest even, a carry
// running into the next binade as the codes are consecutive in value. The
// magnitude is first limited to the bits of 240 x 2^scale, which saturates
// everything above at 0x7F and keeps t from wrapping.
//
// Below the normal codes (E <= 0, t < 2^23) the code is the scaled value x
// 1024 rounded to nearest even. That value is the float with bits
// t + 129 x 2^23, exactly; adding 2^23 rounds it to an integer in the float
// adder (round to nearest even, the default mode that all of this library
// assumes), and the integer is the low bits of the sum. t is limited below at
// -4 x 2^23 (0.25, which rounds to 0 like everything smaller) so the float
// stays normal.
//
// Subnormal inputs (B = 0) are rewritten as a normal float with an exponent
// below the float range: F converted to float is exact, and lowering its
// bits by 149 x 2^23 gives the bits of F x 2^-149. This is only needed for
// scales below -115: with any other scale a subnormal input is below 2^-11
// once scaled, and t limited at -4 x 2^23 already encodes it as 0.
// NaN and infinities replace the lane's code at the end; the sign goes onto
// every code but 0.

// The constants of encoding under one scale.
struct EncodingBias {
  std::uint32_t exponent_offset = 0;  // (119 + scale) x 2^23, modulo 2^32
  std::int32_t saturation = 0;        // magnitude bits of 240 x 2^scale, at most the largest int32
  bool subnormal_inputs = false;      // whether subnormal inputs can encode to nonzero codes
};

EncodingBias encoding_bias(std::int8_t scale) noexcept {
  const std::int64_t offset = std::int64_t{119 + scale} * (std::int64_t{1} << F32_FRACTION_BITS);
  constexpr std::int64_t CODE_240 = std::int64_t{F143_MAX_FINITE} << (F32_FRACTION_BITS - 3);
  return {static_cast<std::uint32_t>(offset),
          static_cast<std::int32_t>(std::min<std::int64_t>(offset + CODE_240, std::numeric_limits<std::int32_t>::max())),
          scale < -115};
}

std::uint32_t all_ones_if(bool condition) noexcept { return 0U - static_cast<std::uint32_t>(condition); }

template <bool SubnormalInputs>
[[gnu::always_inline]] inline std::uint32_t encode_lane(std::uint32_t bits, EncodingBias bias) noexcept {
  const std::uint32_t magnitude = bits & F32_MAGNITUDE_MASK;
  auto extended = static_cast<std::int32_t>(magnitude);
  if constexpr (SubnormalInputs) {
    const auto fraction_as_float = std::bit_cast<std::int32_t>(static_cast<float>(extended));
    constexpr std::int32_t SUBNORMAL_EXPONENT = (F32_EXPONENT_BIAS + F32_FRACTION_BITS - 1) << F32_FRACTION_BITS;
    const auto subnormal = static_cast<std::int32_t>(all_ones_if(magnitude < F32_IMPLICIT_BIT));
    extended = ((fraction_as_float - SUBNORMAL_EXPONENT) & subnormal) | (extended & ~subnormal);
  }
  const std::uint32_t t = static_cast<std::uint32_t>(std::min(extended, bias.saturation)) - bias.exponent_offset;
  const std::uint32_t normal = (t + 0x7'FFFFU + ((t >> 20) & 1U)) >> 20;

  constexpr std::int32_t QUARTER = -4 * (std::int32_t{1} << F32_FRACTION_BITS);
  const std::uint32_t below_normal_bits =
      static_cast<std::uint32_t>(std::max(static_cast<std::int32_t>(t), QUARTER)) + (129U << F32_FRACTION_BITS);
  const float rounded = std::bit_cast<float>(below_normal_bits) + 0x1p23F;
  const std::uint32_t below_normal = std::bit_cast<std::uint32_t>(rounded) - std::bit_cast<std::uint32_t>(0x1p23F);

  // Bitwise selects: the float rounding above must not move into a branch,
  // where the vectoriser refuses an operation that might trap.
  const std::uint32_t is_normal = all_ones_if(static_cast<std::int32_t>(t) >= static_cast<std::int32_t>(F32_IMPLICIT_BIT));
  const std::uint32_t finite_code = (normal & is_normal) | (below_normal & ~is_normal);
  const std::uint32_t special_code = magnitude == F32_INFINITY ? F143_MAX_FINITE : F143_NAN;
  const std::uint32_t is_special = all_ones_if(magnitude >= F32_INFINITY);
  const std::uint32_t code = (special_code & is_special) | (finite_code & ~is_special);
  const std::uint32_t sign = (bits >> 24) & F143_SIGN_BIT;
  return code == 0 ? 0U : sign | code;
}

// GCC vectorises at -O2 only loops that need no alias check at run time, so
// each chunk is encoded into a local buffer and then copied out.
constexpr std::size_t ENCODE_CHUNK = 64;
constexpr std::size_t VECTOR_LANES = 16;  // 32-bit lanes of an AVX-512 vector

template <bool SubnormalInputs>
[[gnu::always_inline]] inline void encode_lanes(const float* values, std::size_t count, std::uint8_t* bytes,
                                                EncodingBias bias) noexcept {
  std::size_t i = 0;
  for (; count - i >= ENCODE_CHUNK; i += ENCODE_CHUNK) {
    std::array<std::uint8_t, ENCODE_CHUNK> chunk;
    for (std::size_t j = 0; j < ENCODE_CHUNK; ++j) {
      chunk[j] = static_cast<std::uint8_t>(encode_lane<SubnormalInputs>(std::bit_cast<std::uint32_t>(values[i + j]), bias));
    }
    std::memcpy(bytes + i, chunk.data(), ENCODE_CHUNK);
  }
  // Short blocks, and the rest of long ones, in groups of one AVX-512 vector:
  // codes are kept in 32-bit lanes and narrowed afterwards, which lets GCC
  // use full-width vectors rather than ones sized for 16 bytes of output.
  for (; count - i >= VECTOR_LANES; i += VECTOR_LANES) {
    std::array<std::uint32_t, VECTOR_LANES> codes;
    for (std::size_t j = 0; j < VECTOR_LANES; ++j) {
      codes[j] = encode_lane<SubnormalInputs>(std::bit_cast<std::uint32_t>(values[i + j]), bias);
    }
    std::array<std::uint8_t, VECTOR_LANES> group;
    for (std::size_t j = 0; j < VECTOR_LANES; ++j) group[j] = static_cast<std::uint8_t>(codes[j]);
    std::memcpy(bytes + i, group.data(), VECTOR_LANES);
  }
  for (; i < count; ++i) {
    bytes[i] = static_cast<std::uint8_t>(encode_lane<SubnormalInputs>(std::bit_cast<std::uint32_t>(values[i]), bias));
  }
}

[[gnu::always_inline]] inline void encode_block(const float* values, std::size_t count, std::uint8_t* bytes,
                                                EncodingBias bias) noexcept {
  if (bias.subnormal_inputs) {
    encode_lanes<true>(values, count, bytes, bias);
  } else {
    encode_lanes<false>(values, count, bytes, bias);
  }
}

// Block decoding. Blocks shorter than the table decode element by element;
// longer ones either read a 256-entry table of the element function's
// results under the block's scale, built per call, or compute each value the
// way the element function does (the same operations, so the same bits),
// which vectorises; the AVX-512 kernel does that for scales outside its
// register tables' range and on processors without VBMI.
constexpr std::size_t DECODE_TABLE_MIN_COUNT = 256;
constexpr std::size_t DECODE_CHUNK = 64;
using DecodeTable = std::array<float, 256>;

DecodeTable decode_table(std::int8_t scale) noexcept {
  DecodeTable table;
  for (std::size_t code = 0; code < table.size(); ++code) table[code] = f143_to_f32(static_cast<std::uint8_t>(code), scale);
  return table;
}

[[gnu::always_inline]] inline void decode_through_table(const std::uint8_t* bytes, std::size_t count, float* values,
                                                        std::int8_t scale) noexcept {
  if (count < DECODE_TABLE_MIN_COUNT) {
    for (std::size_t i = 0; i < count; ++i) values[i] = f143_to_f32(bytes[i], scale);
    return;
  }
  const DecodeTable table = decode_table(scale);
  std::size_t i = 0;
  for (; count - i >= DECODE_CHUNK; i += DECODE_CHUNK) {
    std::array<float, DECODE_CHUNK> chunk;
    for (std::size_t j = 0; j < DECODE_CHUNK; ++j) chunk[j] = table[bytes[i + j]];
    std::memcpy(values + i, chunk.data(), sizeof chunk);
  }
  for (; i < count; ++i) values[i] = table[bytes[i]];
}

// f143_to_f32 without branches.
[[gnu::always_inline]] inline float decode_lane(std::uint32_t bits, std::int8_t scale) noexcept {
  const auto exponent_field = static_cast<std::int32_t>((bits >> 3) & 0xFU);
  const auto significand = static_cast<std::int32_t>((bits & 0x7U) + (exponent_field == 0 ? 0U : 8U));
  const std::int32_t exponent = std::max(exponent_field, 1) - 11 + scale;
  const std::int32_t half = exponent / 2;
  const float magnitude = static_cast<float>(significand) * power_of_two(half) * power_of_two(exponent - half);
  const std::uint32_t value = std::bit_cast<std::uint32_t>(magnitude) | ((bits & F143_SIGN_BIT) << 24);
  constexpr auto NAN_BITS = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN());
  const std::uint32_t is_nan = all_ones_if(bits == F143_NAN);
  return std::bit_cast<float>((NAN_BITS & is_nan) | (value & ~is_nan));
}

[[gnu::always_inline]] inline void decode_computed(const std::uint8_t* bytes, std::size_t count, float* values,
                                                   std::int8_t scale) noexcept {
  std::size_t i = 0;
  for (; count - i >= DECODE_CHUNK; i += DECODE_CHUNK) {
    std::array<float, DECODE_CHUNK> chunk;
    for (std::size_t j = 0; j < DECODE_CHUNK; ++j) chunk[j] = decode_lane(bytes[i + j], scale);
    std::memcpy(values + i, chunk.data(), sizeof chunk);
  }
  for (; i < count; ++i) values[i] = decode_lane(bytes[i], scale);
}

// Tensor encoding, block by block: the block's largest finite magnitude, its
// scale, then its codes while the block is still in cache.
// `f143_scale` never picks a scale below -32, so no block needs the
// subnormal-input path.
// Short blocks leave the hardware prefetcher too little time per cache line,
// so each block asks for the lines 4 KiB past its own values. On 64 MiB of
// 32-element blocks this made the AVX2 kernel about twice as fast.
constexpr std::size_t PREFETCH_DISTANCE = 1024;  // floats
constexpr std::size_t FLOATS_PER_LINE = 16;

[[gnu::always_inline]] inline void prefetch_ahead(const float* values, std::size_t count, std::size_t start,
                                                  std::size_t length) noexcept {
  for (std::size_t i = start + PREFETCH_DISTANCE; i < start + PREFETCH_DISTANCE + length && i < count;
       i += FLOATS_PER_LINE) {
    __builtin_prefetch(values + i);
  }
}

// One block of `length` values: its scale, then its codes.
[[gnu::always_inline]] inline std::int8_t encode_one_block(const float* values, std::size_t length,
                                                           std::uint8_t* bytes) noexcept {
  const std::int8_t scale = scale_of_maximum(finite_maximum(values, length));
  encode_lanes<false>(values, length, bytes, encoding_bias(scale));
  return scale;
}

// The common short block sizes get a copy with the size known to the
// compiler, whose loops then become a fixed number of full vectors; a loop of
// unknown length costs more around its vectors than a 32-element block holds.
template <std::size_t BlockSize>
[[gnu::always_inline]] inline void encode_fixed_blocks(const float* values, std::size_t count, std::int8_t* scales,
                                                       std::uint8_t* bytes) noexcept {
  const std::size_t full = count / BlockSize;
  for (std::size_t block = 0; block < full; ++block) {
    prefetch_ahead(values, count, block * BlockSize, BlockSize);
    scales[block] = encode_one_block(values + block * BlockSize, BlockSize, bytes + block * BlockSize);
  }
  if (full * BlockSize < count) {
    scales[full] = encode_one_block(values + full * BlockSize, count - full * BlockSize, bytes + full * BlockSize);
  }
}

[[gnu::always_inline]] inline void encode_blocks_of(const float* values, std::size_t count, std::size_t block_size,
                                                    std::int8_t* scales, std::uint8_t* bytes) noexcept {
  switch (block_size) {
    case 16: encode_fixed_blocks<16>(values, count, scales, bytes); return;
    case 32: encode_fixed_blocks<32>(values, count, scales, bytes); return;
    case 64: encode_fixed_blocks<64>(values, count, scales, bytes); return;
    default: break;
  }
  for (std::size_t start = 0, block = 0; start < count; start += block_size, ++block) {
    prefetch_ahead(values, count, start, std::min(block_size, count - start));
    scales[block] = encode_one_block(values + start, std::min(block_size, count - start), bytes + start);
  }
}

// Tensor decoding through one table of the codes' values under scale 0,
// stored as bits. Under scale s every value of a code that is neither zero nor
// NaN is that of scale 0 times 2^s, exactly, while it stays a normal float:
// adding s to the exponent field of the bits gives it. That holds for scales
// from -116 (2^-10, the smallest code, to 2^-126) to 120 (240 x 2^120 stays
// below 2^128); blocks with other scales are decoded element by element.
// The portable kernel decodes tensors this way, and so does the AVX-512
// kernel on processors without VBMI: computing each value as the element
// function does measured twice as slow for blocks of 32 and 256 as this
// table (see docs/PERFORMANCE.md).
constexpr int SHIFTED_TABLE_MIN_SCALE = -116;
constexpr int SHIFTED_TABLE_MAX_SCALE = 120;
using DecodeBitsTable = std::array<std::uint32_t, 256>;

DecodeBitsTable decode_bits_table() noexcept {
  DecodeBitsTable table;
  for (std::size_t code = 0; code < table.size(); ++code) {
    table[code] = std::bit_cast<std::uint32_t>(f143_to_f32(static_cast<std::uint8_t>(code), 0));
  }
  return table;
}

// `bits` (a value under scale 0) with `exponent_step` (s x 2^23, modulo 2^32)
// added unless it is zero or NaN.
[[gnu::always_inline]] inline float shifted_value(std::uint32_t bits, std::uint32_t exponent_step) noexcept {
  const std::uint32_t magnitude = bits & F32_MAGNITUDE_MASK;
  const std::uint32_t scaled = all_ones_if(magnitude - 1U < F32_INFINITY - 1U);
  return std::bit_cast<float>(bits + (exponent_step & scaled));
}

[[gnu::always_inline]] inline void decode_blocks_through_table(const std::uint8_t* bytes, std::size_t count,
                                                               std::size_t block_size, const std::int8_t* scales,
                                                               float* values) noexcept {
  const DecodeBitsTable table = decode_bits_table();
  for (std::size_t start = 0, block = 0; start < count; start += block_size, ++block) {
    const std::size_t length = std::min(block_size, count - start);
    const std::int8_t scale = scales[block];
    if (scale < SHIFTED_TABLE_MIN_SCALE || scale > SHIFTED_TABLE_MAX_SCALE) {
      for (std::size_t i = start; i < start + length; ++i) values[i] = f143_to_f32(bytes[i], scale);
      continue;
    }
    const std::uint32_t step = static_cast<std::uint32_t>(static_cast<std::int32_t>(scale)) << F32_FRACTION_BITS;
    std::size_t i = start;
    for (; start + length - i >= VECTOR_LANES; i += VECTOR_LANES) {
      std::array<float, VECTOR_LANES> group;
      for (std::size_t j = 0; j < VECTOR_LANES; ++j) group[j] = shifted_value(table[bytes[i + j]], step);
      std::memcpy(values + i, group.data(), sizeof group);
    }
    for (; i < start + length; ++i) values[i] = shifted_value(table[bytes[i]], step);
  }
}

// Shared by the vector kernels below.
constexpr std::int32_t CODE_ROUNDING = 0x7'FFFF;  // just under half of the step between codes, 2^20
constexpr std::int32_t CODE_240_BITS = std::int32_t{F143_MAX_FINITE} << (F32_FRACTION_BITS - 3);

// Under any scale from -116 to 120 a code's value is zero or a normal float
// of at most four significant bits, so the low 16 bits of the float are zero
// and its high half (sign, exponent field, 7 fraction bits) is the whole
// value. The vector kernels decode through these halves.
constexpr int DECODE_TABLE_MIN_SCALE = -116;  // 2^-10 x 2^scale stays a normal float
constexpr int DECODE_TABLE_MAX_SCALE = 120;   // 240 x 2^scale stays below 2^128

// The high halves of the float values of the 128 magnitude codes under scale 0.
constexpr std::array<std::uint16_t, 128> HIGH_HALVES = [] {
  std::array<std::uint16_t, 128> halves{};
  for (std::size_t code = 0; code < halves.size(); ++code) {
    const std::size_t exponent_field = code >> 3;
    const std::size_t significand = exponent_field == 0 ? (code & 7U) : 8 + (code & 7U);
    float value = static_cast<float>(significand);
    // significand x 2^(max(E, 1) - 11), in exact steps of two
    for (std::size_t k = std::max<std::size_t>(exponent_field, 1); k < 11; ++k) value *= 0.5F;
    for (std::size_t k = 11; k < exponent_field; ++k) value *= 2.0F;
    halves[code] = static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value) >> 16);
  }
  return halves;
}();

bool in_decode_table_range(int scale) noexcept {
  return scale >= DECODE_TABLE_MIN_SCALE && scale <= DECODE_TABLE_MAX_SCALE;
}

// One copy of each loop per instruction set, each compiled for it.
void encode_portable(const float* values, std::size_t count, std::uint8_t* bytes, EncodingBias bias) noexcept {
  encode_block(values, count, bytes, bias);
}
void decode_portable(const std::uint8_t* bytes, std::size_t count, float* values, std::int8_t scale) noexcept {
  decode_through_table(bytes, count, values, scale);
}
void encode_blocks_portable(const float* values, std::size_t count, std::size_t block_size, std::int8_t* scales,
                            std::uint8_t* bytes) noexcept {
  encode_blocks_of(values, count, block_size, scales, bytes);
}
void decode_blocks_portable(const std::uint8_t* bytes, std::size_t count, std::size_t block_size,
                            const std::int8_t* scales, float* values) noexcept {
  decode_blocks_through_table(bytes, count, block_size, scales, values);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TESSEL_F143_X86_KERNELS 1
// The AVX2 kernels, written with intrinsics: GCC's own vectors of the lane
// functions narrow and widen one element at a time under AVX2.
//
// Decoding works on the high halves of the floats (see `HIGH_HALVES`), 16
// to a vector. The half of a normal magnitude code m under scale s is
// m x 2^4 + (119 + s) x 2^7, its exponent field and fraction side by side.
// The eight codes below the normal range add a correction to that formula,
// looked up in a register by one byte shuffle that gives both bytes of each
// half; for the other codes the shuffle's indices saturate to 0x80 and it
// gives zero. The codes are shuffled first so that interleaving the halves
// with zeros, which works within 128-bit lanes, gives the floats in element
// order.
struct HalvesAvx2 {
  __m256i normal_offset;  // (119 + scale) x 2^7 in every 16-bit lane
  __m256i corrections;    // half minus the normal formula for codes 0-7, in each 128-bit lane
};

// The corrections of codes 1-7, which do not depend on the scale: the scale
// moves the half and the formula alike. Code 0's, minus the offset, does.
constexpr std::array<std::int16_t, 8> BELOW_NORMAL_CORRECTIONS = [] {
  std::array<std::int16_t, 8> corrections{};
  for (std::size_t code = 1; code < corrections.size(); ++code) {
    corrections[code] = static_cast<std::int16_t>(HIGH_HALVES[code] - (code << 4) - 119 * 128);
  }
  return corrections;
}();

// The constants for a scale in [-116, 120].
[[gnu::target("avx2")]] inline HalvesAvx2 halves_avx2(int scale) noexcept {
  const auto offset = static_cast<std::int16_t>((119 + scale) * 128);
  const __m256i corrections =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(BELOW_NORMAL_CORRECTIONS.data())));
  return {_mm256_set1_epi16(offset),
          _mm256_blend_epi16(corrections, _mm256_set1_epi16(static_cast<std::int16_t>(-offset)), 0x01)};
}

// 16 codes into 16 floats.
[[gnu::target("avx2")]] inline void decode_16_avx2(const std::uint8_t* bytes, float* values, HalvesAvx2 halves) noexcept {
  const __m128i order = _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
  const __m256i codes = _mm256_cvtepu8_epi16(
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), order));
  const __m256i magnitude = _mm256_and_si256(codes, _mm256_set1_epi16(0x7F));
  const __m256i normal = _mm256_add_epi16(_mm256_slli_epi16(magnitude, 4), halves.normal_offset);
  // Bytes 2m and 2m + 1 of the corrections for code m below 8; from m = 8
  // on, 2m + 0x70 reaches 0x80 and the shuffle gives zero.
  const __m256i byte_indices = _mm256_adds_epu8(_mm256_mullo_epi16(magnitude, _mm256_set1_epi16(0x0202)),
                                                _mm256_set1_epi16(0x7170));
  __m256i half = _mm256_add_epi16(normal, _mm256_shuffle_epi8(halves.corrections, byte_indices));
  half = _mm256_or_si256(half, _mm256_slli_epi16(_mm256_and_si256(codes, _mm256_set1_epi16(0x80)), 8));
  // NaN's code has come out as 0x8000; 0x8000 ^ 0xFFC0 is the NaN half.
  const __m256i nan = _mm256_cmpeq_epi16(codes, _mm256_set1_epi16(0x80));
  half = _mm256_xor_si256(half, _mm256_and_si256(nan, _mm256_set1_epi16(static_cast<std::int16_t>(0xFFC0))));
  const __m256i zero = _mm256_setzero_si256();
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), _mm256_unpacklo_epi16(zero, half));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + 8), _mm256_unpackhi_epi16(zero, half));
}

// `count` codes under one scale in [-116, 120]; the last count % 16 element by element.
[[gnu::target("avx2")]] inline void decode_run_avx2(const std::uint8_t* bytes, std::size_t count, float* values,
                                                    std::int8_t scale) noexcept {
  const HalvesAvx2 halves = halves_avx2(scale);
  std::size_t i = 0;
  for (; count - i >= 16; i += 16) decode_16_avx2(bytes + i, values + i, halves);
  for (; i < count; ++i) values[i] = f143_to_f32(bytes[i], scale);
}

[[gnu::target("avx2")]] void decode_avx2(const std::uint8_t* bytes, std::size_t count, float* values,
                                         std::int8_t scale) noexcept {
  if (!in_decode_table_range(scale)) {
    decode_through_table(bytes, count, values, scale);
    return;
  }
  decode_run_avx2(bytes, count, values, scale);
}

[[gnu::target("avx2")]] void decode_blocks_avx2(const std::uint8_t* bytes, std::size_t count, std::size_t block_size,
                                                const std::int8_t* scales, float* values) noexcept {
  for (std::size_t start = 0, block = 0; start < count; start += block_size, ++block) {
    const std::size_t length = std::min(block_size, count - start);
    const std::int8_t scale = scales[block];
    if (in_decode_table_range(scale)) {
      decode_run_avx2(bytes + start, length, values + start, scale);
    } else {
      for (std::size_t i = start; i < start + length; ++i) values[i] = f143_to_f32(bytes[i], scale);
    }
  }
}

// Encoding, eight lanes to a vector: the integer rounding of
// `magnitude_codes_16` (the AVX-512 kernel's, which explains it) and the
// codes below the normal range converted in the default rounding mode. The
// two are merged without a blend. Shifted arithmetically, the normal formula
// is at most 0 for values below exponent field 0, at most the converted code
// (4 to 8) within exponent field 0, and at least 8 from field 1 on, where
// the converted code is 8 or more; so the code is max(normal, min(converted,
// 8)). NaN is marked after
// narrowing, and the signs narrow beside the codes as in the AVX-512 kernel.
// Scales from -115 to 120 only: infinities saturate like other large
// magnitudes, and subnormal inputs encode to zero.
[[gnu::target("avx2")]] inline __m256i magnitude_codes_8(__m256i magnitude, __m256i saturation,
                                                         __m256i rounded_offset) noexcept {
  const __m256i u = _mm256_sub_epi32(_mm256_min_epi32(magnitude, saturation), rounded_offset);
  const __m256i odd = _mm256_and_si256(_mm256_srli_epi32(u, 20), _mm256_set1_epi32(1));
  const __m256i normal = _mm256_srai_epi32(_mm256_add_epi32(u, odd), 20);

  constexpr std::int32_t QUARTER = -4 * (std::int32_t{1} << F32_FRACTION_BITS);
  const __m256i below_normal_bits = _mm256_add_epi32(_mm256_max_epi32(u, _mm256_set1_epi32(QUARTER + CODE_ROUNDING)),
                                                     _mm256_set1_epi32((129 << F32_FRACTION_BITS) - CODE_ROUNDING));
  const __m256i below_normal = _mm256_cvtps_epi32(_mm256_castsi256_ps(below_normal_bits));
  return _mm256_max_epi32(normal, _mm256_min_epi32(below_normal, _mm256_set1_epi32(8)));
}

// Four vectors of 32-bit lanes narrowed to 32 bytes in element order.
[[gnu::target("avx2")]] inline __m256i narrowed_32(__m256i a, __m256i b, __m256i c, __m256i d) noexcept {
  const __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

[[gnu::target("avx2")]] inline __m256i load_8_avx2(const float* values) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
}

// 32 values (`bits`, `magnitudes` their magnitude bits) under one block's
// constants into 32 bytes. The narrowings saturate as signed integers: codes
// fit, a NaN mask stays all ones, and a negative float stays negative.
// Without `MayHaveNaN` the values must all be finite or infinite.
template <bool MayHaveNaN = true>
[[gnu::target("avx2")]] inline void encode_32_avx2(const __m256i (&bits)[4], const __m256i (&magnitudes)[4],
                                                   std::uint8_t* bytes, __m256i saturation,
                                                   __m256i rounded_offset) noexcept {
  __m256i codes[4];  // NOLINT(*-avoid-c-arrays): std::array drops the vector's attributes
  for (std::size_t k = 0; k < 4; ++k) codes[k] = magnitude_codes_8(magnitudes[k], saturation, rounded_offset);
  __m256i magnitude_codes = narrowed_32(codes[0], codes[1], codes[2], codes[3]);
  if constexpr (MayHaveNaN) {
    // NaN saturated to 0x7F like a large magnitude; 0x7F ^ 0xFF is its code.
    const __m256i infinity = _mm256_set1_epi32(static_cast<std::int32_t>(F32_INFINITY));
    __m256i nans[4];  // NOLINT(*-avoid-c-arrays)
    for (std::size_t k = 0; k < 4; ++k) nans[k] = _mm256_cmpgt_epi32(magnitudes[k], infinity);
    magnitude_codes = _mm256_xor_si256(magnitude_codes, narrowed_32(nans[0], nans[1], nans[2], nans[3]));
  }
  const __m256i signs = narrowed_32(bits[0], bits[1], bits[2], bits[3]);
  // code | (sign & 0x80) where the code is not zero.
  const __m256i kept_signs = _mm256_andnot_si256(_mm256_cmpeq_epi8(magnitude_codes, _mm256_setzero_si256()),
                                                 _mm256_and_si256(signs, _mm256_set1_epi8(static_cast<char>(0x80))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), _mm256_or_si256(magnitude_codes, kept_signs));
}

[[gnu::target("avx2")]] inline __m256i magnitude_8_avx2(__m256i bits) noexcept {
  return _mm256_and_si256(bits, _mm256_set1_epi32(static_cast<std::int32_t>(F32_MAGNITUDE_MASK)));
}

[[gnu::target("avx2")]] inline void encode_32_avx2(const float* values, std::uint8_t* bytes, __m256i saturation,
                                                   __m256i rounded_offset) noexcept {
  __m256i bits[4];  // NOLINT(*-avoid-c-arrays)
  __m256i magnitudes[4];
  for (std::size_t k = 0; k < 4; ++k) {
    bits[k] = load_8_avx2(values + 8 * k);
    magnitudes[k] = magnitude_8_avx2(bits[k]);
  }
  encode_32_avx2(bits, magnitudes, bytes, saturation, rounded_offset);
}

// Scales whose saturation reaches the bits of infinity, and scales that need
// the subnormal-input path, keep the lane function's loops.
[[gnu::target("avx2")]] void encode_avx2(const float* values, std::size_t count, std::uint8_t* bytes,
                                         EncodingBias bias) noexcept {
  if (bias.subnormal_inputs || bias.saturation >= static_cast<std::int32_t>(F32_INFINITY)) {
    encode_block(values, count, bytes, bias);
    return;
  }
  const __m256i saturation = _mm256_set1_epi32(bias.saturation);
  const __m256i rounded_offset =
      _mm256_set1_epi32(static_cast<std::int32_t>(bias.exponent_offset - static_cast<std::uint32_t>(CODE_ROUNDING)));
  std::size_t i = 0;
  for (; count - i >= 32; i += 32) encode_32_avx2(values + i, bytes + i, saturation, rounded_offset);
  encode_block(values + i, count - i, bytes + i, bias);
}

// The largest of the lanes, in every lane.
[[gnu::target("avx2")]] inline __m256i lanes_maximum_8(__m256i maximum) noexcept {
  maximum = _mm256_max_epi32(maximum, _mm256_permute2x128_si256(maximum, maximum, 0x01));
  maximum = _mm256_max_epi32(maximum, _mm256_shuffle_epi32(maximum, 0b01'00'11'10));
  return _mm256_max_epi32(maximum, _mm256_shuffle_epi32(maximum, 0b10'11'00'01));
}

[[gnu::target("avx2")]] inline __m256i finite_maximum_8(__m256i maximum, __m256i magnitude) noexcept {
  const __m256i finite = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(F32_INFINITY)), magnitude);
  return _mm256_max_epi32(maximum, _mm256_and_si256(magnitude, finite));
}

// The largest finite magnitude of a block, as `finite_maximum` gives it, in
// every lane.
[[gnu::target("avx2")]] inline __m256i finite_maximum_avx2(const float* values, std::size_t count) noexcept {
  __m256i maximum = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; count - i >= 8; i += 8) maximum = finite_maximum_8(maximum, magnitude_8_avx2(load_8_avx2(values + i)));
  if (i < count) {
    maximum = _mm256_max_epi32(maximum, _mm256_set1_epi32(static_cast<std::int32_t>(finite_maximum(values + i, count - i))));
  }
  return lanes_maximum_8(maximum);
}

// A block's scale in every lane, as `scale_of_maximum_16` computes it.
[[gnu::target("avx2")]] inline __m256i scale_of_maximum_8(__m256i maximum) noexcept {
  const __m256i exponent = _mm256_srli_epi32(_mm256_add_epi32(maximum, _mm256_set1_epi32(0xF'FFFF)), F32_FRACTION_BITS);
  const __m256i scale = _mm256_min_epi32(
      _mm256_max_epi32(_mm256_sub_epi32(exponent, _mm256_set1_epi32(134)), _mm256_set1_epi32(F143_MIN_SCALE)),
      _mm256_set1_epi32(F143_MAX_SCALE));
  return _mm256_andnot_si256(_mm256_cmpeq_epi32(maximum, _mm256_setzero_si256()), scale);
}

// The encoding constants of a scale given in every lane.
struct EncodeVectorsAvx2 {
  __m256i saturation;      // magnitude bits of 240 x 2^scale
  __m256i rounded_offset;  // (119 + scale) x 2^23 - CODE_ROUNDING
};

[[gnu::target("avx2")]] inline EncodeVectorsAvx2 encode_vectors_8(__m256i scale) noexcept {
  const __m256i offset = _mm256_slli_epi32(_mm256_add_epi32(scale, _mm256_set1_epi32(119)), F32_FRACTION_BITS);
  return {_mm256_add_epi32(offset, _mm256_set1_epi32(CODE_240_BITS)),
          _mm256_sub_epi32(offset, _mm256_set1_epi32(CODE_ROUNDING))};
}

// Blocks of 32 load their four vectors once for the maximum and the codes;
// other sizes read each block twice, the rest of a block past its last 32
// values element by element.
[[gnu::target("avx2")]] void encode_blocks_avx2(const float* values, std::size_t count, std::size_t block_size,
                                                std::int8_t* scales, std::uint8_t* bytes) noexcept {
  std::size_t start = 0;
  std::size_t block = 0;
  if (block_size == 32) {
    // The largest magnitude is first taken over all values; only a block
    // that holds NaN or an infinity takes it again over its finite values
    // and marks NaN codes.
    for (; count - start >= 32; start += 32, ++block) {
      prefetch_ahead(values, count, start, 32);
      __m256i bits[4];  // NOLINT(*-avoid-c-arrays)
      __m256i magnitudes[4];
      __m256i maximum = _mm256_setzero_si256();
      for (std::size_t k = 0; k < 4; ++k) {
        bits[k] = load_8_avx2(values + start + 8 * k);
        magnitudes[k] = magnitude_8_avx2(bits[k]);
        maximum = _mm256_max_epi32(maximum, magnitudes[k]);
      }
      maximum = lanes_maximum_8(maximum);
      const bool finite = _mm256_cvtsi256_si32(maximum) < static_cast<std::int32_t>(F32_INFINITY);
      if (!finite) {
        maximum = _mm256_setzero_si256();
        for (std::size_t k = 0; k < 4; ++k) maximum = finite_maximum_8(maximum, magnitudes[k]);
        maximum = lanes_maximum_8(maximum);
      }
      const __m256i scale = scale_of_maximum_8(maximum);
      scales[block] = static_cast<std::int8_t>(_mm256_cvtsi256_si32(scale));
      const EncodeVectorsAvx2 bias = encode_vectors_8(scale);
      if (finite) {
        encode_32_avx2<false>(bits, magnitudes, bytes + start, bias.saturation, bias.rounded_offset);
      } else {
        encode_32_avx2<true>(bits, magnitudes, bytes + start, bias.saturation, bias.rounded_offset);
      }
    }
  }
  for (; start < count; start += block_size, ++block) {
    const std::size_t length = std::min(block_size, count - start);
    const float* block_values = values + start;
    std::uint8_t* block_bytes = bytes + start;
    prefetch_ahead(values, count, start, length);
    const __m256i scale = scale_of_maximum_8(finite_maximum_avx2(block_values, length));
    scales[block] = static_cast<std::int8_t>(_mm256_cvtsi256_si32(scale));
    const EncodeVectorsAvx2 bias = encode_vectors_8(scale);
    std::size_t i = 0;
    for (; length - i >= 32; i += 32) encode_32_avx2(block_values + i, block_bytes + i, bias.saturation, bias.rounded_offset);
    if (i < length) {
      const EncodingBias lane_bias = encoding_bias(scales[block]);
      for (; i < length; ++i) {
        block_bytes[i] =
            static_cast<std::uint8_t>(encode_lane<false>(std::bit_cast<std::uint32_t>(block_values[i]), lane_bias));
      }
    }
  }
}

// GCC 12 warns that the undefined source vectors inside its own AVX-512
// intrinsics may be used uninitialised; they are not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The AVX-512 kernels, written with intrinsics.
//
// Encoding works on 64 values at a time, 16 to a vector. A lane's magnitude
// code is `encode_lane`'s integer rounding with two steps folded away: the
// rounding constant 2^19 - 1 is subtracted with the exponent offset, and the
// tie-to-even increment is a masked add of one where bit 20 is set (adding
// it after the constant gives the same code, as shown beside
// `magnitude_codes_16`). Codes below the normal range come from converting
// the scaled value x 1024 to an integer with round-to-nearest-even given in
// the instruction, not taken from the floating-point environment. The 64
// codes narrow to bytes in three packs and one permutation, the signs narrow
// the same way with signed saturation (a negative float stays negative), and
// the sign goes onto every byte that is not zero.
#define TESSEL_F143_AVX512 "avx512f,avx512bw,avx512vl"
#define TESSEL_F143_AVX512_VBMI "avx512f,avx512bw,avx512vl,avx512vbmi"

// The constants of encoding under one scale, in every lane.
struct EncodeVectors {
  __m512i saturation;       // magnitude bits of 240 x 2^scale
  __m512i rounded_offset;   // (119 + scale) x 2^23 - CODE_ROUNDING
};

[[gnu::target(TESSEL_F143_AVX512)]] inline EncodeVectors encode_vectors(EncodingBias bias) noexcept {
  return {_mm512_set1_epi32(bias.saturation),
          _mm512_set1_epi32(static_cast<std::int32_t>(bias.exponent_offset - static_cast<std::uint32_t>(CODE_ROUNDING)))};
}

// The codes of 16 values without their signs, NaN as 0x80, in 32-bit lanes.
// With t as in `encode_lane` and u = t + CODE_ROUNDING: when the 20 low bits
// of t are at most 2^19, u has the same bit 20 as t; when they are more,
// adding one more cannot carry, so testing bit 20 of u decides the tie.
// Without `MayHaveNaN` the values must all be finite or infinite.
template <bool MayHaveNaN = true>
[[gnu::target(TESSEL_F143_AVX512)]] inline __m512i magnitude_codes_16(__m512i bits, EncodeVectors bias) noexcept {
  const __m512i magnitude = _mm512_and_si512(bits, _mm512_set1_epi32(static_cast<std::int32_t>(F32_MAGNITUDE_MASK)));
  const __m512i u = _mm512_sub_epi32(_mm512_min_epi32(magnitude, bias.saturation), bias.rounded_offset);
  const __mmask16 odd = _mm512_test_epi32_mask(u, _mm512_set1_epi32(1 << 20));
  __m512i code = _mm512_srli_epi32(_mm512_mask_add_epi32(u, odd, u, _mm512_set1_epi32(1)), 20);

  constexpr std::int32_t QUARTER = -4 * (std::int32_t{1} << F32_FRACTION_BITS);
  const __mmask16 below_normal =
      _mm512_cmplt_epi32_mask(u, _mm512_set1_epi32(static_cast<std::int32_t>(F32_IMPLICIT_BIT) + CODE_ROUNDING));
  const __m512i below_normal_bits = _mm512_add_epi32(_mm512_max_epi32(u, _mm512_set1_epi32(QUARTER + CODE_ROUNDING)),
                                                     _mm512_set1_epi32((129 << F32_FRACTION_BITS) - CODE_ROUNDING));
  code = _mm512_mask_cvt_roundps_epi32(code, below_normal, _mm512_castsi512_ps(below_normal_bits),
                                       _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  if constexpr (!MayHaveNaN) return code;
  const __mmask16 nan = _mm512_cmpgt_epi32_mask(magnitude, _mm512_set1_epi32(static_cast<std::int32_t>(F32_INFINITY)));
  return _mm512_mask_mov_epi32(code, nan, _mm512_set1_epi32(F143_NAN));
}

// Four vectors of 32-bit lanes narrowed to 64 bytes in element order. The
// packs work within 128-bit lanes and leave 4-byte groups in the order
// a0 b0 c0 d0 a1 b1 ...; the permutation puts them back.
[[gnu::target(TESSEL_F143_AVX512)]] inline __m512i unpack_order(__m512i packed) noexcept {
  return _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), packed);
}

// The 64 bytes of four vectors of values and their magnitude codes.
[[gnu::target(TESSEL_F143_AVX512)]] inline __m512i signed_codes_64(const __m512i (&bits)[4],
                                                                   const __m512i (&codes)[4]) noexcept {
  const __m512i magnitudes = unpack_order(
      _mm512_packus_epi16(_mm512_packus_epi32(codes[0], codes[1]), _mm512_packus_epi32(codes[2], codes[3])));
  const __m512i signs =
      unpack_order(_mm512_packs_epi16(_mm512_packs_epi32(bits[0], bits[1]), _mm512_packs_epi32(bits[2], bits[3])));
  // magnitude | (sign & 0x80) where the magnitude code is not zero.
  const __m512i signed_codes =
      _mm512_ternarylogic_epi32(magnitudes, signs, _mm512_set1_epi8(static_cast<char>(0x80)), 0xF8);
  return _mm512_maskz_mov_epi8(_mm512_test_epi8_mask(magnitudes, magnitudes), signed_codes);
}

// Up to 64 codes of `values` (`count` of them when not `Full`) into `bytes`.
template <bool Full>
[[gnu::target(TESSEL_F143_AVX512)]] inline void encode_64_avx512(const float* values, std::size_t count,
                                                                std::uint8_t* bytes, EncodeVectors bias) noexcept {
  __m512i bits[4];  // NOLINT(*-avoid-c-arrays): std::array drops the vector's attributes
  __m512i codes[4];
  for (std::size_t k = 0; k < 4; ++k) {
    if constexpr (Full) {
      bits[k] = _mm512_loadu_si512(values + 16 * k);
    } else {
      const std::size_t lanes = count > 16 * k ? std::min<std::size_t>(count - 16 * k, 16) : 0;
      bits[k] = _mm512_maskz_loadu_epi32(static_cast<__mmask16>((1U << lanes) - 1U), values + 16 * k);
    }
    codes[k] = magnitude_codes_16(bits[k], bias);
  }
  const __m512i result = signed_codes_64(bits, codes);
  if constexpr (Full) {
    _mm512_storeu_si512(bytes, result);
  } else {
    _mm512_mask_storeu_epi8(bytes, count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1, result);
  }
}

[[gnu::target(TESSEL_F143_AVX512)]] inline void encode_run_avx512(const float* values, std::size_t count,
                                                                 std::uint8_t* bytes, EncodeVectors bias) noexcept {
  std::size_t i = 0;
  for (; count - i >= 64; i += 64) encode_64_avx512<true>(values + i, 64, bytes + i, bias);
  if (i < count) encode_64_avx512<false>(values + i, count - i, bytes + i, bias);
}

[[gnu::target(TESSEL_F143_AVX512)]] void encode_avx512(const float* values, std::size_t count, std::uint8_t* bytes,
                                                       EncodingBias bias) noexcept {
  // Scales whose saturation reaches the bits of infinity, and scales that
  // need the subnormal-input path, keep the lane function's loops.
  if (bias.subnormal_inputs || bias.saturation >= static_cast<std::int32_t>(F32_INFINITY)) {
    encode_block(values, count, bytes, bias);
    return;
  }
  encode_run_avx512(values, count, bytes, encode_vectors(bias));
}

// The largest of the 16 lanes, in every lane.
[[gnu::target(TESSEL_F143_AVX512)]] inline __m512i lanes_maximum(__m512i maximum) noexcept {
  maximum = _mm512_max_epi32(maximum, _mm512_shuffle_i32x4(maximum, maximum, _MM_SHUFFLE(1, 0, 3, 2)));
  maximum = _mm512_max_epi32(maximum, _mm512_shuffle_i32x4(maximum, maximum, _MM_SHUFFLE(2, 3, 0, 1)));
  maximum = _mm512_max_epi32(maximum, _mm512_shuffle_epi32(maximum, _MM_PERM_BADC));
  return _mm512_max_epi32(maximum, _mm512_shuffle_epi32(maximum, _MM_PERM_CDAB));
}

[[gnu::target(TESSEL_F143_AVX512)]] inline __m512i finite_maximum_16(__m512i maximum, __m512i bits) noexcept {
  const __m512i magnitude = _mm512_and_si512(bits, _mm512_set1_epi32(static_cast<std::int32_t>(F32_MAGNITUDE_MASK)));
  const __mmask16 finite = _mm512_cmplt_epi32_mask(magnitude, _mm512_set1_epi32(static_cast<std::int32_t>(F32_INFINITY)));
  return _mm512_mask_max_epi32(maximum, finite, maximum, magnitude);
}

// A block's scale in every lane, from the bits m of its largest finite
// magnitude: with m = 2^23 x B + F, 240 x 2^s >= m first holds at
// s = B - 134 when F <= 0x70'0000 (a significand up to 1.875) and one above
// otherwise, which is the carry of F + 0xF'FFFF into B. A subnormal m gives
// a scale below -32 that the clamp raises; m = 0 gives 0.
[[gnu::target(TESSEL_F143_AVX512)]] inline __m512i scale_of_maximum_16(__m512i maximum) noexcept {
  const __m512i exponent = _mm512_srli_epi32(_mm512_add_epi32(maximum, _mm512_set1_epi32(0xF'FFFF)), F32_FRACTION_BITS);
  const __m512i scale =
      _mm512_min_epi32(_mm512_max_epi32(_mm512_sub_epi32(exponent, _mm512_set1_epi32(134)), _mm512_set1_epi32(F143_MIN_SCALE)),
                       _mm512_set1_epi32(F143_MAX_SCALE));
  return _mm512_maskz_mov_epi32(_mm512_test_epi32_mask(maximum, maximum), scale);
}

// The bias of `encode_vectors` for a scale given in every lane.
[[gnu::target(TESSEL_F143_AVX512)]] inline EncodeVectors encode_vectors_16(__m512i scale) noexcept {
  const __m512i offset = _mm512_slli_epi32(_mm512_add_epi32(scale, _mm512_set1_epi32(119)), F32_FRACTION_BITS);
  return {_mm512_add_epi32(offset, _mm512_set1_epi32(CODE_240_BITS)),
          _mm512_sub_epi32(offset, _mm512_set1_epi32(CODE_ROUNDING))};
}

// Tensor encoding: per block the largest finite magnitude over 16 lanes
// with masked loads for the rest, its scale computed in the vector unit,
// then the codes while the block is in cache.
[[gnu::target(TESSEL_F143_AVX512)]] void encode_each_block_avx512(const float* values, std::size_t count,
                                                                  std::size_t block_size, std::int8_t* scales,
                                                                  std::uint8_t* bytes) noexcept {
  for (std::size_t start = 0, block = 0; start < count; start += block_size, ++block) {
    const std::size_t length = std::min(block_size, count - start);
    const float* block_values = values + start;
    prefetch_ahead(values, count, start, length);
    __m512i maximum = _mm512_setzero_si512();
    std::size_t i = 0;
    for (; length - i >= 16; i += 16) maximum = finite_maximum_16(maximum, _mm512_loadu_si512(block_values + i));
    if (i < length) {
      const auto rest = static_cast<__mmask16>((1U << (length - i)) - 1U);
      maximum = finite_maximum_16(maximum, _mm512_maskz_loadu_epi32(rest, block_values + i));
    }
    const __m512i scale = scale_of_maximum_16(lanes_maximum(maximum));
    scales[block] = static_cast<std::int8_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(scale)));
    encode_run_avx512(block_values, length, bytes + start, encode_vectors_16(scale));
  }
}

// Blocks of 32 two at a time: the four vectors of a pair are loaded once,
// the two maxima are reduced together (the first block's in lanes 0-7, the
// second's in lanes 8-15) and the 64 codes are stored as one vector. The
// maxima are first taken over all values; only a pair that holds NaN or an
// infinity takes them again over its finite values and marks NaN codes.
[[gnu::target(TESSEL_F143_AVX512)]] void encode_pairs_of_32_avx512(const float* values, std::size_t count,
                                                                   std::int8_t* scales, std::uint8_t* bytes) noexcept {
  const __m512i zero = _mm512_setzero_si512();
  for (std::size_t start = 0, block = 0; count - start >= 64; start += 64, block += 2) {
    prefetch_ahead(values, count, start, 64);
    __m512i bits[4];  // NOLINT(*-avoid-c-arrays)
    __m512i magnitudes[4];  // NOLINT(*-avoid-c-arrays)
    const __m512i magnitude_mask = _mm512_set1_epi32(static_cast<std::int32_t>(F32_MAGNITUDE_MASK));
    for (std::size_t k = 0; k < 4; ++k) {
      bits[k] = _mm512_loadu_si512(values + start + 16 * k);
      magnitudes[k] = _mm512_and_si512(bits[k], magnitude_mask);
    }
    __m512i first = _mm512_max_epi32(magnitudes[0], magnitudes[1]);
    __m512i second = _mm512_max_epi32(magnitudes[2], magnitudes[3]);
    const bool finite = _mm512_cmpge_epi32_mask(_mm512_max_epi32(first, second),
                                                _mm512_set1_epi32(static_cast<std::int32_t>(F32_INFINITY))) == 0;
    if (!finite) {
      first = finite_maximum_16(finite_maximum_16(zero, bits[0]), bits[1]);
      second = finite_maximum_16(finite_maximum_16(zero, bits[2]), bits[3]);
    }
    __m512i maximum = _mm512_max_epi32(_mm512_shuffle_i32x4(first, second, _MM_SHUFFLE(1, 0, 1, 0)),
                                       _mm512_shuffle_i32x4(first, second, _MM_SHUFFLE(3, 2, 3, 2)));
    maximum = _mm512_max_epi32(maximum, _mm512_shuffle_i32x4(maximum, maximum, _MM_SHUFFLE(2, 3, 0, 1)));
    maximum = _mm512_max_epi32(maximum, _mm512_shuffle_epi32(maximum, _MM_PERM_BADC));
    maximum = _mm512_max_epi32(maximum, _mm512_shuffle_epi32(maximum, _MM_PERM_CDAB));
    const __m512i scale = scale_of_maximum_16(maximum);
    scales[block] = static_cast<std::int8_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(scale)));
    scales[block + 1] = static_cast<std::int8_t>(_mm_cvtsi128_si32(_mm512_extracti32x4_epi32(scale, 2)));
    const EncodeVectors both = encode_vectors_16(scale);
    const EncodeVectors first_bias = {_mm512_shuffle_i32x4(both.saturation, both.saturation, 0x00),
                                      _mm512_shuffle_i32x4(both.rounded_offset, both.rounded_offset, 0x00)};
    const EncodeVectors second_bias = {_mm512_shuffle_i32x4(both.saturation, both.saturation, 0xAA),
                                       _mm512_shuffle_i32x4(both.rounded_offset, both.rounded_offset, 0xAA)};
    if (finite) {
      const __m512i codes[4] = {
          magnitude_codes_16<false>(bits[0], first_bias), magnitude_codes_16<false>(bits[1], first_bias),
          magnitude_codes_16<false>(bits[2], second_bias), magnitude_codes_16<false>(bits[3], second_bias)};
      _mm512_storeu_si512(bytes + start, signed_codes_64(bits, codes));
    } else {
      const __m512i codes[4] = {magnitude_codes_16(bits[0], first_bias), magnitude_codes_16(bits[1], first_bias),
                                magnitude_codes_16(bits[2], second_bias), magnitude_codes_16(bits[3], second_bias)};
      _mm512_storeu_si512(bytes + start, signed_codes_64(bits, codes));
    }
  }
}

[[gnu::target(TESSEL_F143_AVX512)]] void encode_blocks_avx512(const float* values, std::size_t count,
                                                              std::size_t block_size, std::int8_t* scales,
                                                              std::uint8_t* bytes) noexcept {
  std::size_t done = 0;
  if (block_size == 32) {
    done = count / 64 * 64;
    encode_pairs_of_32_avx512(values, count, scales, bytes);
  }
  encode_each_block_avx512(values + done, count - done, block_size, scales + done / block_size, bytes + done);
}

// Decoding by table lookup in registers (needs AVX-512 VBMI). The 128 high
// halves of the magnitude codes under the scale are split into a table of their high
// bytes and one of their low bytes, two registers each, and one two-register
// byte permutation looks up 64 codes in each (it reads the code's low seven
// bits, so the sign bit is put back afterwards). NaN's code looks up zero and
// is replaced. Interleaving the two bytes, then the halves with zeros, gives
// the floats; the codes are first permuted so that these per-lane
// interleavings come out in element order.
struct DecodeTables {
  __m512i high0, high1;  // high bytes of the halves of codes 0-63 and 64-127
  __m512i low0, low1;    // their low bytes
};

// The tables under `scale`, which must be in [-116, 120]: the exponent field
// of every nonzero half moves by the scale.
[[gnu::target(TESSEL_F143_AVX512_VBMI)]] inline DecodeTables decode_tables(int scale) noexcept {
  const __m512i step = _mm512_set1_epi16(static_cast<std::int16_t>(scale * 128));
  __m512i halves[4];  // NOLINT(*-avoid-c-arrays)
  for (std::size_t k = 0; k < 4; ++k) {
    const __m512i words = _mm512_loadu_si512(HIGH_HALVES.data() + 32 * k);
    halves[k] = _mm512_mask_add_epi16(words, _mm512_test_epi16_mask(words, words), words, step);
  }
  // Byte i of a table is byte 2i (low) or 2i + 1 (high) of the two registers
  // of halves read as one 128-byte table.
  alignas(64) static constexpr std::array<std::uint8_t, 64> ODD_BYTES = [] {
    std::array<std::uint8_t, 64> odd_bytes{};
    for (std::size_t i = 0; i < odd_bytes.size(); ++i) odd_bytes[i] = static_cast<std::uint8_t>(2 * i + 1);
    return odd_bytes;
  }();
  const __m512i odd = _mm512_load_si512(ODD_BYTES.data());
  const __m512i even = _mm512_sub_epi8(odd, _mm512_set1_epi8(1));
  return {_mm512_permutex2var_epi8(halves[0], odd, halves[1]), _mm512_permutex2var_epi8(halves[2], odd, halves[3]),
          _mm512_permutex2var_epi8(halves[0], even, halves[1]), _mm512_permutex2var_epi8(halves[2], even, halves[3])};
}

// Up to 64 codes from `bytes` (`count` of them when not `Full`). With
// `Stepped`, the tables are those of scale 0 and the halves of the first 32
// values move by `first_step`, those of the other 32 by `second_step` (scale
// x 2^7 each, for scales in [-116, 120]).
template <bool Full, bool Stepped>
[[gnu::target(TESSEL_F143_AVX512_VBMI)]] inline void decode_64_avx512(const std::uint8_t* bytes, std::size_t count,
                                                                     float* values, const DecodeTables& tables,
                                                                     __m512i first_step, __m512i second_step) noexcept {
  // Output vector g holds elements 16g to 16g + 15; the interleavings read
  // byte 16L + 4g + r for its element 16g + 4L + r. So the first vector of
  // halves holds elements 0-31 and the second elements 32-63.
  alignas(64) static constexpr std::array<std::uint8_t, 64> ORDER = [] {
    std::array<std::uint8_t, 64> order{};
    for (std::size_t lane = 0; lane < 4; ++lane) {
      for (std::size_t g = 0; g < 4; ++g) {
        for (std::size_t r = 0; r < 4; ++r) order[16 * lane + 4 * g + r] = static_cast<std::uint8_t>(16 * g + 4 * lane + r);
      }
    }
    return order;
  }();
  const __mmask64 present = Full || count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
  const __m512i loaded = Full ? _mm512_loadu_si512(bytes) : _mm512_maskz_loadu_epi8(present, bytes);
  const __m512i codes = _mm512_permutexvar_epi8(_mm512_load_si512(ORDER.data()), loaded);
  const __m512i sign_bit = _mm512_set1_epi8(static_cast<char>(0x80));
  // high | (code & 0x80)
  __m512i high =
      _mm512_ternarylogic_epi32(_mm512_permutex2var_epi8(tables.high0, codes, tables.high1), codes, sign_bit, 0xF8);
  __m512i low = _mm512_permutex2var_epi8(tables.low0, codes, tables.low1);
  __m512i halves[2];  // NOLINT(*-avoid-c-arrays)
  if constexpr (Stepped) {
    // NaN's code has looked up the half 0x8000 here, the only one besides
    // zero with no magnitude bits; neither moves, and NaN is put in after.
    const __m512i magnitude_bits = _mm512_set1_epi16(0x7FFF);
    const __m512i nan_half = _mm512_set1_epi16(static_cast<std::int16_t>(0x8000));
    const __m512i steps[2] = {first_step, second_step};
    halves[0] = _mm512_unpacklo_epi8(low, high);
    halves[1] = _mm512_unpackhi_epi8(low, high);
    for (std::size_t k = 0; k < 2; ++k) {
      halves[k] = _mm512_mask_add_epi16(halves[k], _mm512_test_epi16_mask(halves[k], magnitude_bits), halves[k], steps[k]);
      halves[k] = _mm512_mask_mov_epi16(halves[k], _mm512_cmpeq_epi16_mask(halves[k], nan_half),
                                        _mm512_set1_epi16(0x7FC0));
    }
  } else {
    const __mmask64 nan = _mm512_cmpeq_epi8_mask(codes, sign_bit);
    high = _mm512_mask_mov_epi8(high, nan, _mm512_set1_epi8(0x7F));
    low = _mm512_mask_mov_epi8(low, nan, _mm512_set1_epi8(static_cast<char>(0xC0)));
    halves[0] = _mm512_unpacklo_epi8(low, high);
    halves[1] = _mm512_unpackhi_epi8(low, high);
  }
  const __m512i zero = _mm512_setzero_si512();
  const __m512i floats[4] = {_mm512_unpacklo_epi16(zero, halves[0]), _mm512_unpackhi_epi16(zero, halves[0]),
                             _mm512_unpacklo_epi16(zero, halves[1]), _mm512_unpackhi_epi16(zero, halves[1])};
  for (std::size_t g = 0; g < 4; ++g) {
    if constexpr (Full) {
      _mm512_storeu_si512(values + 16 * g, floats[g]);
    } else {
      _mm512_mask_storeu_epi32(values + 16 * g, static_cast<__mmask16>(present >> (16 * g)), floats[g]);
    }
  }
}

[[gnu::target(TESSEL_F143_AVX512_VBMI)]] inline __m512i half_step(int scale) noexcept {
  return _mm512_set1_epi16(static_cast<std::int16_t>(scale * 128));
}

// `count` codes under one scale; tables of scale 0 move each value by `step`.
template <bool Stepped>
[[gnu::target(TESSEL_F143_AVX512_VBMI)]] inline void decode_run_avx512(const std::uint8_t* bytes, std::size_t count,
                                                                      float* values, const DecodeTables& tables,
                                                                      __m512i step) noexcept {
  std::size_t i = 0;
  for (; count - i >= 64; i += 64) decode_64_avx512<true, Stepped>(bytes + i, 64, values + i, tables, step, step);
  if (i < count) decode_64_avx512<false, Stepped>(bytes + i, count - i, values + i, tables, step, step);
}

[[gnu::target(TESSEL_F143_AVX512_VBMI)]] void decode_avx512_vbmi(const std::uint8_t* bytes, std::size_t count,
                                                                float* values, std::int8_t scale) noexcept {
  if (!in_decode_table_range(scale)) {
    decode_computed(bytes, count, values, scale);
    return;
  }
  decode_run_avx512<false>(bytes, count, values, decode_tables(scale), _mm512_setzero_si512());
}

// One table of scale 0 for the whole tensor, each block's scale added to
// the halves; blocks of 32 go two to a vector of codes. Blocks with a scale
// outside the table's range decode element by element.
[[gnu::target(TESSEL_F143_AVX512_VBMI)]] void decode_blocks_avx512_vbmi(const std::uint8_t* bytes, std::size_t count,
                                                                       std::size_t block_size,
                                                                       const std::int8_t* scales,
                                                                       float* values) noexcept {
  const DecodeTables tables = decode_tables(0);
  std::size_t start = 0;
  std::size_t block = 0;
  if (block_size == 32) {
    for (; count - start >= 64; start += 64, block += 2) {
      const std::int8_t first = scales[block];
      const std::int8_t second = scales[block + 1];
      if (in_decode_table_range(first) && in_decode_table_range(second)) {
        decode_64_avx512<true, true>(bytes + start, 64, values + start, tables, half_step(first), half_step(second));
      } else {
        for (std::size_t i = start; i < start + 64; ++i) values[i] = f143_to_f32(bytes[i], scales[block + (i - start) / 32]);
      }
    }
  }
  for (; start < count; start += block_size, ++block) {
    const std::size_t length = std::min(block_size, count - start);
    const std::int8_t scale = scales[block];
    if (!in_decode_table_range(scale)) {
      for (std::size_t i = start; i < start + length; ++i) values[i] = f143_to_f32(bytes[i], scale);
      continue;
    }
    decode_run_avx512<true>(bytes + start, length, values + start, tables, half_step(scale));
  }
}

// Processors with AVX-512 but without its byte permutations decode as before.
[[gnu::target(TESSEL_F143_AVX512)]] void decode_avx512(const std::uint8_t* bytes, std::size_t count, float* values,
                                                       std::int8_t scale) noexcept {
  if (__builtin_cpu_supports("avx512vbmi") != 0) {
    decode_avx512_vbmi(bytes, count, values, scale);
  } else {
    decode_computed(bytes, count, values, scale);
  }
}
[[gnu::target(TESSEL_F143_AVX512)]] void decode_blocks_avx512(const std::uint8_t* bytes, std::size_t count,
                                                              std::size_t block_size, const std::int8_t* scales,
                                                              float* values) noexcept {
  if (__builtin_cpu_supports("avx512vbmi") != 0) {
    decode_blocks_avx512_vbmi(bytes, count, block_size, scales, values);
  } else {
    decode_blocks_through_table(bytes, count, block_size, scales, values);
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Whether two byte ranges share a byte; empty ranges share none.
bool overlap(const void* first, std::size_t first_size, const void* second, std::size_t second_size) noexcept {
  const auto first_start = reinterpret_cast<std::uintptr_t>(first);
  const auto second_start = reinterpret_cast<std::uintptr_t>(second);
  return first_size != 0 && second_size != 0 && first_start < second_start + second_size &&
         second_start < first_start + first_size;
}

// The error for a kernel this processor cannot run, if it is one.
tessel::Result<void> require_supported(F143Kernel kernel) {
  if (!f143_kernel_supported(kernel)) {
    return tessel::fail("the {} f143 kernel is not supported by this processor", f143_kernel_name(kernel));
  }
  return {};
}

// One scale per block of `count` elements; `block_size` is at least 1.
tessel::Result<void> require_block_scales(std::string_view what, std::size_t count, std::size_t block_size,
                                          std::size_t scale_count) {
  const std::size_t blocks = f143_block_count(count, block_size);
  if (scale_count != blocks) {
    return tessel::fail("{} {} in blocks of {} take {} scales, found {}", count, what, block_size, blocks, scale_count);
  }
  return {};
}

}  // namespace

std::int8_t f143_scale(std::span<const float> values) noexcept {
  return scale_of_maximum(finite_maximum(values.data(), values.size()));
}

std::uint8_t f143_from_f32(float value, std::int8_t scale) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const std::uint8_t sign = (bits >> 31) != 0 ? F143_SIGN_BIT : std::uint8_t{0};
  const std::uint32_t magnitude = bits & F32_MAGNITUDE_MASK;
  if (magnitude > F32_INFINITY) return F143_NAN;
  if (magnitude == 0) return 0x00;
  if (magnitude == F32_INFINITY) return with_sign(sign, F143_MAX_FINITE);

  const Binary binary = decompose(magnitude);
  // floor(log2(|value| x 2^-scale)), exact in int.
  const int exponent = binary.exponent - scale;
  if (exponent > 7) return with_sign(sign, F143_MAX_FINITE);  // 256 and above
  // Codes step by 2^(binade - 3) within a binade; the subnormal codes share
  // the step of the lowest normal binade, 2^-10.
  const int binade = std::max(exponent, -7);
  const std::uint32_t steps =
      shift_right_nearest_even(binary.significand, F32_FRACTION_BITS - 3 + binade - exponent);
  // Codes are consecutive integers in value order: binade b starts at code
  // (b + 7) x 8 + 8, and a rounding up to 16 steps lands on the next binade.
  const std::uint32_t code = static_cast<std::uint32_t>(binade + 7) * 8 + steps;
  if (code == 0) return 0x00;  // underflow is zero, never the NaN code
  return with_sign(sign, static_cast<std::uint8_t>(std::min<std::uint32_t>(code, F143_MAX_FINITE)));
}

float f143_to_f32(std::uint8_t bits, std::int8_t scale) noexcept {
  if (bits == F143_NAN) return std::numeric_limits<float>::quiet_NaN();
  const int exponent_field = (bits >> 3) & 0xF;
  const int mantissa = bits & 0x7;
  // value = significand x 2^exponent, significand at most 15: exact in float.
  const int significand = exponent_field == 0 ? mantissa : 8 + mantissa;
  const int exponent = std::max(exponent_field, 1) - 11 + scale;
  // Two exact power-of-two factors cover every exponent from -138 to 131;
  // the second product rounds once, only when leaving the float range.
  const int half = exponent / 2;
  const float magnitude = static_cast<float>(significand) * power_of_two(half) * power_of_two(exponent - half);
  return (bits & F143_SIGN_BIT) != 0 ? -magnitude : magnitude;
}

std::string_view f143_kernel_name(F143Kernel kernel) noexcept {
  switch (kernel) {
    case F143Kernel::portable: return "portable";
    case F143Kernel::avx2: return "avx2";
    case F143Kernel::avx512: return "avx512";
  }
  return "unknown";
}

bool f143_kernel_supported(F143Kernel kernel) noexcept {
  switch (kernel) {
    case F143Kernel::portable: return true;
#ifdef TESSEL_F143_X86_KERNELS
    case F143Kernel::avx2: return __builtin_cpu_supports("avx2") != 0;
    case F143Kernel::avx512:
      return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
             __builtin_cpu_supports("avx512vl") != 0;
#else
    case F143Kernel::avx2:
    case F143Kernel::avx512: return false;
#endif
  }
  return false;
}

F143Kernel f143_best_kernel() noexcept {
  for (const F143Kernel kernel : {F143Kernel::avx512, F143Kernel::avx2}) {
    if (f143_kernel_supported(kernel)) return kernel;
  }
  return F143Kernel::portable;
}

tessel::Result<void> f143_encode(std::span<const float> values, std::int8_t scale, std::span<std::uint8_t> bytes) {
  return f143_encode(values, scale, bytes, f143_best_kernel());
}

tessel::Result<void> f143_encode(std::span<const float> values, std::int8_t scale, std::span<std::uint8_t> bytes,
                                 F143Kernel kernel) {
  if (values.size() != bytes.size()) return tessel::fail("cannot encode {} values into {} bytes", values.size(), bytes.size());
  if (overlap(values.data(), values.size_bytes(), bytes.data(), bytes.size_bytes())) {
    return tessel::fail("cannot encode into bytes that overlap the values");
  }
  TESSEL_TRY_VOID(require_supported(kernel));
  const EncodingBias bias = encoding_bias(scale);
  switch (kernel) {
    case F143Kernel::portable: encode_portable(values.data(), values.size(), bytes.data(), bias); break;
#ifdef TESSEL_F143_X86_KERNELS
    case F143Kernel::avx2: encode_avx2(values.data(), values.size(), bytes.data(), bias); break;
    case F143Kernel::avx512: encode_avx512(values.data(), values.size(), bytes.data(), bias); break;
#else
    default: tessel::unreachable("f143 kernel without a build");
#endif
  }
  return {};
}

tessel::Result<void> f143_decode(std::span<const std::uint8_t> bytes, std::int8_t scale, std::span<float> values) {
  return f143_decode(bytes, scale, values, f143_best_kernel());
}

tessel::Result<void> f143_decode(std::span<const std::uint8_t> bytes, std::int8_t scale, std::span<float> values,
                                 F143Kernel kernel) {
  if (bytes.size() != values.size()) return tessel::fail("cannot decode {} bytes into {} values", bytes.size(), values.size());
  if (overlap(bytes.data(), bytes.size_bytes(), values.data(), values.size_bytes())) {
    return tessel::fail("cannot decode into values that overlap the bytes");
  }
  TESSEL_TRY_VOID(require_supported(kernel));
  switch (kernel) {
    case F143Kernel::portable: decode_portable(bytes.data(), bytes.size(), values.data(), scale); break;
#ifdef TESSEL_F143_X86_KERNELS
    case F143Kernel::avx2: decode_avx2(bytes.data(), bytes.size(), values.data(), scale); break;
    case F143Kernel::avx512: decode_avx512(bytes.data(), bytes.size(), values.data(), scale); break;
#else
    default: tessel::unreachable("f143 kernel without a build");
#endif
  }
  return {};
}

}  // namespace tessel_runtime::blocked_data

namespace tessel_runtime::blocked_data {

tessel::Result<void> f143_encode_blocks(std::span<const float> values, std::size_t block_size,
                                        std::span<std::int8_t> scales, std::span<std::uint8_t> bytes) {
  return f143_encode_blocks(values, block_size, scales, bytes, f143_best_kernel());
}

tessel::Result<void> f143_encode_blocks(std::span<const float> values, std::size_t block_size,
                                        std::span<std::int8_t> scales, std::span<std::uint8_t> bytes,
                                        F143Kernel kernel) {
  if (block_size == 0) return tessel::fail("f143 block size must be at least 1");
  if (values.size() != bytes.size()) return tessel::fail("cannot encode {} values into {} bytes", values.size(), bytes.size());
  TESSEL_TRY_VOID(require_block_scales("values", values.size(), block_size, scales.size()));
  if (overlap(values.data(), values.size_bytes(), bytes.data(), bytes.size_bytes())) {
    return tessel::fail("cannot encode into bytes that overlap the values");
  }
  if (overlap(scales.data(), scales.size_bytes(), values.data(), values.size_bytes()) ||
      overlap(scales.data(), scales.size_bytes(), bytes.data(), bytes.size_bytes())) {
    return tessel::fail("cannot encode into scales that overlap the values or the bytes");
  }
  TESSEL_TRY_VOID(require_supported(kernel));
  switch (kernel) {
    case F143Kernel::portable:
      encode_blocks_portable(values.data(), values.size(), block_size, scales.data(), bytes.data());
      break;
#ifdef TESSEL_F143_X86_KERNELS
    case F143Kernel::avx2: encode_blocks_avx2(values.data(), values.size(), block_size, scales.data(), bytes.data()); break;
    case F143Kernel::avx512:
      encode_blocks_avx512(values.data(), values.size(), block_size, scales.data(), bytes.data());
      break;
#else
    default: tessel::unreachable("f143 kernel without a build");
#endif
  }
  return {};
}

tessel::Result<void> f143_decode_blocks(std::span<const std::uint8_t> bytes, std::size_t block_size,
                                        std::span<const std::int8_t> scales, std::span<float> values) {
  return f143_decode_blocks(bytes, block_size, scales, values, f143_best_kernel());
}

tessel::Result<void> f143_decode_blocks(std::span<const std::uint8_t> bytes, std::size_t block_size,
                                        std::span<const std::int8_t> scales, std::span<float> values,
                                        F143Kernel kernel) {
  if (block_size == 0) return tessel::fail("f143 block size must be at least 1");
  if (bytes.size() != values.size()) return tessel::fail("cannot decode {} bytes into {} values", bytes.size(), values.size());
  TESSEL_TRY_VOID(require_block_scales("bytes", bytes.size(), block_size, scales.size()));
  if (overlap(bytes.data(), bytes.size_bytes(), values.data(), values.size_bytes())) {
    return tessel::fail("cannot decode into values that overlap the bytes");
  }
  if (overlap(scales.data(), scales.size_bytes(), values.data(), values.size_bytes())) {
    return tessel::fail("cannot decode into values that overlap the scales");
  }
  TESSEL_TRY_VOID(require_supported(kernel));
  switch (kernel) {
    case F143Kernel::portable:
      decode_blocks_portable(bytes.data(), bytes.size(), block_size, scales.data(), values.data());
      break;
#ifdef TESSEL_F143_X86_KERNELS
    case F143Kernel::avx2: decode_blocks_avx2(bytes.data(), bytes.size(), block_size, scales.data(), values.data()); break;
    case F143Kernel::avx512:
      decode_blocks_avx512(bytes.data(), bytes.size(), block_size, scales.data(), values.data());
      break;
#else
    default: tessel::unreachable("f143 kernel without a build");
#endif
  }
  return {};
}

}  // namespace tessel_runtime::blocked_data
