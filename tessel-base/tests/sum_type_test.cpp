/*
 * Tests `SumType` on two tagged unions. In `Shape` the variant alias is named `Value`. In `Word`
 * the numeric variant is itself named `Value`, so the alias is `Alternatives`, and `Word` also has
 * a default constructor. Each TEMPLATE_TEST_CASE runs on both types through `NumberOf` and
 * `TextOf`, which take the first and second alternatives from the type of the `value` member. That
 * way the same checks cover `is`, `get_if`, `visit`, in-place edits and equality for both shapes.
 */
#include <catch2/catch.hpp>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "tessel/overloaded.hpp"
#include "tessel/sum_type.hpp"

namespace {

// Two small tagged unions in the two shapes the model uses: the variant held
// in `Value`, and (as for record words, whose numeric variant is itself named
// `Value`) under another alias and with a default variant.
struct Shape : tessel::SumType<Shape> {
  struct Circle {
    std::uint32_t size = 0;
    // The defaulted `==` on each variant is what lets `std::variant` compare held alternatives,
    // and through it lets `SumType` compare the unions.
    bool operator==(const Circle&) const = default;
  };
  struct Label {
    std::string text;
    bool operator==(const Label&) const = default;
  };

  using Value = std::variant<Circle, Label>;
  Value value;

  // The constraint limits implicit conversion to types the variant can be built from. That
  // conversion lets a bare variant stand on either side of `==`.
  template <class V>
    requires std::is_constructible_v<Value, V>
  Shape(V variant) : value(std::move(variant)) {}
};

struct Word : tessel::SumType<Word> {
  struct Value {
    std::uint32_t size = 0;
    bool operator==(const Value&) const = default;
  };
  struct Symbol {
    std::string text;
    bool operator==(const Symbol&) const = default;
  };

  using Alternatives = std::variant<Value, Symbol>;
  Alternatives value;

  template <class V>
    requires std::is_constructible_v<Alternatives, V>
  Word(V variant) : value(std::move(variant)) {}
  // A default `Word` holds a zero `Value`. `Shape` has no default constructor.
  Word() : value(Value{}) {}
};

// `decltype(T::value)` names the member's declared variant type whatever alias it goes by, so
// index 0 is the number and index 1 the text in both types.
template <class T>
using NumberOf = std::variant_alternative_t<0, decltype(T::value)>;
template <class T>
using TextOf = std::variant_alternative_t<1, decltype(T::value)>;

}  // namespace

TEMPLATE_TEST_CASE("a sum type tells which variant it holds and hands it out", "", Shape, Word) {
  using Number = NumberOf<TestType>;
  using Text = TextOf<TestType>;
  const TestType number = Number{7};
  const TestType text = Text{"seven"};

  // `template` is required before `is` and `get_if` because `TestType` is a dependent type.
  CHECK(number.template is<Number>());
  CHECK_FALSE(number.template is<Text>());
  CHECK(text.template is<Text>());

  static_assert(std::is_same_v<decltype(number.template get_if<Number>()), const Number*>);
  REQUIRE(number.template get_if<Number>() != nullptr);
  CHECK(number.template get_if<Number>()->size == 7);
  CHECK(number.template get_if<Text>() == nullptr);
  REQUIRE(text.template get_if<Text>() != nullptr);
  CHECK(text.template get_if<Text>()->text == "seven");

  const auto describe = tessel::Overloaded{
      [](const Number& n) { return std::to_string(n.size); },
      [](const Text& t) { return t.text; },
  };
  CHECK(number.visit(describe) == "7");
  CHECK(text.visit(describe) == "seven");
}

TEMPLATE_TEST_CASE("a sum type is edited in place through get_if and visit", "", Shape, Word) {
  using Number = NumberOf<TestType>;
  using Text = TextOf<TestType>;
  TestType value = Number{7};

  static_assert(std::is_same_v<decltype(value.template get_if<Number>()), Number*>);
  REQUIRE(value.template get_if<Number>() != nullptr);
  // Writing through the mutable pointer changes the held variant in place, without building a new
  // union.
  value.template get_if<Number>()->size = 8;
  CHECK(value == Number{8});
  CHECK(value.template get_if<Text>() == nullptr);

  const auto grow = tessel::Overloaded{
      [](Number& n) { n.size *= 2; },
      [](Text& t) { t.text += "!"; },
  };
  value.visit(grow);
  CHECK(value == Number{16});
  // Assigning a bare `Text` converts it into the union and switches the held variant.
  value = Text{"hi"};
  value.visit(grow);
  CHECK(value == Text{"hi!"});
}

TEMPLATE_TEST_CASE("sum types are equal when they hold the same variant with equal contents", "", Shape, Word) {
  using Number = NumberOf<TestType>;
  using Text = TextOf<TestType>;
  const TestType seven = Number{7};

  CHECK(seven == TestType{Number{7}});
  CHECK(seven != TestType{Number{8}});
  CHECK(seven != TestType{Text{"7"}});
  // Different variants are never equal, even when both contents are empty or zero.
  CHECK(TestType{Text{""}} != TestType{Number{0}});
  // A bare variant converts, on either side.
  CHECK(seven == Number{7});
  // `==` is a friend found through the derived type, so the bare variant converts on the left side
  // as well as the right.
  CHECK(Number{7} == seven);
  CHECK(Text{"7"} != seven);
}

TEST_CASE("a sum type with a default holds that default") {
  CHECK(Word{} == Word::Value{0});
  CHECK(Word{}.is<Word::Value>());
}
