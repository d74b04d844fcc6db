#include "json_writer.hpp"

#include <bit>

#include "tessel/json_string.hpp"

namespace tessel_inspect::json {

namespace {


// Words are built and stored in little-endian byte order.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint64_t ONES = 0x0101'0101'0101'0101;
constexpr std::uint64_t HIGHS = 0x8080'8080'8080'8080;

// Whether any byte of `word` is 0 (exact for "any", whichever byte it is).
constexpr std::uint64_t has_zero_byte(std::uint64_t word) noexcept { return (word - ONES) & ~word & HIGHS; }

// Whether any byte of `word` is 0x80 or above, below 0x20, '"' or '\\'.
constexpr bool needs_escape(std::uint64_t word) noexcept {
  const std::uint64_t high = word & HIGHS;
  const std::uint64_t control = (word - ONES * 0x20) & ~word & HIGHS;
  const std::uint64_t quote = has_zero_byte(word ^ (ONES * '"'));
  const std::uint64_t backslash = has_zero_byte(word ^ (ONES * '\\'));
  return (high | control | quote | backslash) != 0;
}

std::uint64_t load(const char* bytes) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return word;
}

void store(char* bytes, std::uint64_t word) noexcept { std::memcpy(bytes, &word, 8); }

}  // namespace

const std::array<Writer::Fraction, 1024> Writer::FRACTIONS = [] {
  std::array<Fraction, 1024> fractions{};
  // k/1024 = k x 9765625 / 10^10: ten decimals, trailing zeros dropped.
  for (std::uint64_t k = 1; k < 1024; ++k) {
    auto& fraction = fractions[k];
    std::uint64_t digits = k * 9'765'625;
    std::size_t length = 10;
    while (digits % 10 == 0) {
      digits /= 10;
      --length;
    }
    fraction.text[0] = '.';
    for (std::size_t i = length; i > 0; --i) {
      fraction.text[i] = static_cast<char>('0' + digits % 10);
      digits /= 10;
    }
    fraction.length = static_cast<std::uint8_t>(length + 1);
  }
  return fractions;
}();

bool Writer::short_plain_string(std::string_view text) noexcept {
  const std::size_t size = text.size();
  char* out = buffer_.data() + used_;
  if (size < 8) {
    // The bytes over a word of spaces, which need nothing.
    std::uint64_t word = ONES * ' ';
    for (std::size_t i = 0; i < size; ++i) {
      const auto shift = 8 * i;
      word = (word & ~(std::uint64_t{0xFF} << shift)) | std::uint64_t{static_cast<unsigned char>(text[i])} << shift;
    }
    if (needs_escape(word)) return false;
    store(out + 1, word);
  } else {
    // Two overlapping words cover 8 to 16 bytes.
    const std::uint64_t first = load(text.data());
    const std::uint64_t last = load(text.data() + size - 8);
    if (needs_escape(first) || needs_escape(last)) return false;
    store(out + 1, first);
    store(out + 1 + size - 8, last);
  }
  out[0] = '"';
  out[size + 1] = '"';
  used_ += size + 2;
  return true;
}

bool Writer::is_plain(std::string_view text) noexcept {
  std::size_t i = 0;
  // Eight bytes at a time: bytes of 0x80 and above, below 0x20, '"' or '\'.
  for (; i + 8 <= text.size(); i += 8) {
    if (needs_escape(load(text.data() + i))) return false;
  }
  for (; i < text.size(); ++i) {
    if (!tessel::json_string_detail::PLAIN[static_cast<unsigned char>(text[i])]) return false;
  }
  return true;
}

void Writer::escaped_string(std::string_view text) {
  raw('"');
  tessel::escape_json_string(text, [this](std::string_view piece) { raw(piece); });
  raw('"');
}

}  // namespace tessel_inspect::json
