#pragma once
// Compile-time walks over the record descriptions of
// <tessel_io/descriptions.hpp>, shared by the reader and the writer.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "tessel_io/descriptions.hpp"

namespace tessel_io::detail {

template <class Record>
constexpr std::size_t field_count();

template <class Record, class Member>
constexpr std::size_t entry_count(const Field<Record, Member>&) {
  return 1;
}
template <class Record, class Inner>
constexpr std::size_t entry_count(const Inline<Record, Inner>&) {
  return field_count<Inner>();
}

// The number of JSON members of a described record, inline fields spliced in.
template <class Record>
constexpr std::size_t field_count() {
  return std::apply([](const auto&... entry) { return (std::size_t{0} + ... + entry_count(entry)); },
                    Description<Record>::fields);
}

template <class Record, std::size_t N>
constexpr void append_names(std::array<std::string_view, N>& names, std::size_t& next);

template <class Record, class Member, std::size_t N>
constexpr void append_entry(const Field<Record, Member>& entry, std::array<std::string_view, N>& names,
                            std::size_t& next) {
  names[next++] = entry.name;
}
template <class Record, class Inner, std::size_t N>
constexpr void append_entry(const Inline<Record, Inner>&, std::array<std::string_view, N>& names,
                            std::size_t& next) {
  append_names<Inner>(names, next);
}

template <class Record, std::size_t N>
constexpr void append_names(std::array<std::string_view, N>& names, std::size_t& next) {
  std::apply([&](const auto&... entry) { (append_entry(entry, names, next), ...); }, Description<Record>::fields);
}

// The JSON member names of a described record in file order, after the
// `leading` names (the "type" of a tagged variant, the "kind" and "version"
// of a document).
template <class Record, std::size_t Leading = 0>
constexpr std::array<std::string_view, Leading + field_count<Record>()> member_names(
    std::array<std::string_view, Leading> leading = {}) {
  std::array<std::string_view, Leading + field_count<Record>()> names{};
  std::size_t next = 0;
  for (const std::string_view name : leading) names[next++] = name;
  append_names<Record>(names, next);
  return names;
}

// The "type" names of a tagged record, by position in its std::variant.
template <class Tagged>
constexpr auto variant_types() {
  return std::apply([](const auto&... variant) { return std::array<std::string_view, sizeof...(variant)>{variant.type...}; },
                    Description<Tagged>::variants);
}

template <class Tagged>
inline constexpr std::size_t variant_count = std::tuple_size_v<std::remove_cvref_t<decltype(Description<Tagged>::variants)>>;

}  // namespace tessel_io::detail
