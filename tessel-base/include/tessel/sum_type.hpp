#pragma once
// The members every tagged union of the model shares.
//
// A tagged union is a struct deriving from `SumType<Self>` that declares its
// variants as nested structs, holds them in a `std::variant` member named
// `value`, and converts implicitly from each variant:
//
//   struct Phase : tessel::SumType<Phase> {
//     struct Exchange { ... };
//     struct Compute { ... };
//     using Value = std::variant<Exchange, Compute>;
//     Value value;
//     template <class V>
//       requires std::is_constructible_v<Value, V>
//     Phase(V variant) : value(std::move(variant)) {}
//   };
//
// `SumType` then gives it, and nothing else:
//   - `get_if<V>()`, const and mutable: the held `V`, or null for another variant;
//   - `is<V>()`: true when `V` is held;
//   - `visit(f)`, const and mutable: `std::visit(f, value)`;
//   - `==`: equal when both hold the same variant with equal contents.
// Naming a type that is not one of the variants does not compile.

#include <type_traits>
#include <utility>
#include <variant>

#include "tessel/export.hpp"

TESSEL_PUBLIC_BEGIN

namespace tessel {

template <class Self>
struct SumType {
  template <class V>
  [[nodiscard]] const V* get_if() const noexcept {
    return std::get_if<V>(&self().value);
  }
  template <class V>
  [[nodiscard]] V* get_if() noexcept {
    return std::get_if<V>(&self().value);
  }

  template <class V>
  [[nodiscard]] bool is() const noexcept {
    return std::holds_alternative<V>(self().value);
  }

  template <class F>
  decltype(auto) visit(F&& visitor) const {
    return std::visit(std::forward<F>(visitor), self().value);
  }
  template <class F>
  decltype(auto) visit(F&& visitor) {
    return std::visit(std::forward<F>(visitor), self().value);
  }

  // Found through the derived type; the right side may be a bare variant,
  // which converts.
  friend bool operator==(const Self& left, const Self& right) { return left.value == right.value; }

 private:
  // Only `Self` may derive from `SumType<Self>`.
  SumType() = default;
  friend Self;

  [[nodiscard]] const Self& self() const noexcept { return static_cast<const Self&>(*this); }
  [[nodiscard]] Self& self() noexcept { return static_cast<Self&>(*this); }
};

}  // namespace tessel
TESSEL_PUBLIC_END
