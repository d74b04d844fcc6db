#pragma once
// What the translation units of the extension module `tessel._tessel` share:
// one registration function per area, the conversions between Python values
// and the C++ field types, and the errors every area raises.
//
// No unit includes <pybind11/stl.h>: every list of records is a class of its
// own (records.hpp), and the small lists, maps and optionals of the fields
// are converted explicitly below, so one C++ type always crosses one way.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <pybind11/pybind11.h>

#include "tessel/error.hpp"
#include "tessel/problems.hpp"
#include "tessel_compiler/ids.hpp"
#include "tessel_io/descriptions.hpp"

namespace tessel_python {

namespace py = pybind11;

// The Python class name of a described record: its description's name
// without the "(version 1)" that tells the documents' forms apart.
template <class T>
std::string_view record_name() {
  const std::string_view name = tessel_io::Description<T>::name;
  return name.substr(0, name.find(" ("));
}

void bind_errors(py::module_& module);
void bind_schedule_records(py::module_& module);
void bind_profile_records(py::module_& module);
void bind_documents(py::module_& module);
void bind_checks(py::module_& module);
void bind_f143(py::module_& module);
void bind_workload(py::module_& module);

// Raises `exception` (a Python exception class) with `message`.
[[noreturn]] inline void raise(PyObject* exception, const std::string& message) {
  PyErr_SetString(exception, message.c_str());
  throw py::error_already_set();
}

// Raises ValueError with the library's message when `result` holds an error.
template <class T>
void raise_on_error(const tessel::Result<T>& result) {
  if (!result) raise(PyExc_ValueError, result.error().message);
}

// A Python str from bytes that should be UTF-8; a byte that does not begin a
// well-formed sequence becomes U+FFFD, as the document writer does.
inline py::str text(std::string_view value) {
  PyObject* object = PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(object);
}

// `limit=None` or a count, as the checks' options take it.
inline std::optional<std::size_t> optional_count(const py::object& value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!PyLong_Check(value.ptr())) raise(PyExc_TypeError, fmt::format("{} must be None or an int", name));
  const long long count = value.cast<long long>();
  if (count < 0) raise(PyExc_ValueError, fmt::format("{} must be at least 0, found {}", name, count));
  return static_cast<std::size_t>(count);
}

// ---- field values between C++ and Python ----

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {
  using item = T;
};
template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {
  using item = T;
  static constexpr std::size_t size = N;
};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {
  using item = T;
};

template <class T>
concept Identifier = std::is_same_v<T, tessel_compiler::TensorId> || std::is_same_v<T, tessel_compiler::OpId>;
template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <class T>
concept Record = tessel_io::DescribedRecord<T> || tessel_io::TaggedRecord<T>;
// A value that becomes one plain Python scalar.
template <class T>
concept Scalar = Integer<T> || std::is_same_v<T, bool> || Identifier<T> || std::is_same_v<T, std::string> ||
                 tessel_io::NamedEnum<T>;

template <class T>
struct is_record_list : std::false_type {};
template <class T>
struct is_record_list<std::vector<T>> : std::bool_constant<Record<T>> {};

// The std::variant a tagged record holds in its member `value`.
template <class T>
using variant_of = decltype(T::value);

template <class F>
struct field_member;
template <class R, class M>
struct field_member<tessel_io::Field<R, M>> {
  using type = M;
};

template <class T>
T default_value();

// A record without a default constructor (one holding a tagged record):
// every field its default value, in the order of the description.
template <class R>
R default_record() {
  return std::apply(
      [](const auto&... field) {
        return R{default_value<typename field_member<std::remove_cvref_t<decltype(field)>>::type>()...};
      },
      tessel_io::Description<R>::fields);
}

// A value to fill in: T's default, or for a tagged record its first variant.
template <class T>
T default_value() {
  if constexpr (tessel_io::TaggedRecord<T>) {
    return T(default_value<std::variant_alternative_t<0, variant_of<T>>>());
  } else if constexpr (std::is_default_constructible_v<T>) {
    return T{};
  } else {
    return default_record<T>();
  }
}

// The integer in `value`, which must be an int from 0 (or T's minimum) to T's maximum.
template <Integer T>
T integer_from_python(py::handle value) {
  if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
    raise(PyExc_TypeError, fmt::format("expected an int, found {}", py::str(py::type::of(value).attr("__name__")).cast<std::string>()));
  }
  constexpr auto low = static_cast<long long>(std::numeric_limits<T>::min());
  constexpr auto high = static_cast<unsigned long long>(std::numeric_limits<T>::max());
  const py::int_ number = py::reinterpret_borrow<py::int_>(value);
  const bool below = number < py::int_(low);
  const bool above = number > py::int_(high);
  if (below || above) {
    raise(PyExc_ValueError, fmt::format("expected an integer from {} to {}, found {}", low, high,
                                        py::repr(number).cast<std::string>()));
  }
  return number.cast<T>();
}

template <class T>
py::object to_python(const T& value, py::handle parent);
template <class T>
void from_python(py::handle source, T& target);

template <class T>
py::object to_python(const T& value, py::handle parent) {
  if constexpr (std::is_same_v<T, bool>) {
    return py::bool_(value);
  } else if constexpr (Integer<T>) {
    return py::int_(value);
  } else if constexpr (Identifier<T>) {
    return py::int_(value.index);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return text(value);
  } else if constexpr (tessel_io::NamedEnum<T>) {
    return py::str(std::string(tessel_io::EnumNames<T>::names.at(static_cast<std::size_t>(value))));
  } else if constexpr (is_optional<T>::value) {
    if (!value) return py::none();
    return to_python(*value, py::handle());  // a copy: the optional may be emptied later
  } else if constexpr (std::is_same_v<T, tessel_compiler::ExchangeRow>) {
    if (!value) return py::none();
    return to_python(*value, py::handle());
  } else if constexpr (std::is_same_v<T, tessel_compiler::Metadata>) {
    py::dict result;
    for (const auto& [name, entry] : value) result[text(name)] = text(entry);
    return result;
  } else if constexpr (std::is_same_v<T, tessel_io::PeakSramMap>) {
    py::dict result;
    for (const auto& [tile, bytes] : value) result[py::int_(tile)] = py::int_(bytes);
    return result;
  } else if constexpr ((is_vector<T>::value && !is_record_list<T>::value) || is_array<T>::value) {
    py::list result(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) result[i] = to_python(value[i], py::handle());
    return result;
  } else {
    // A record or a list of records: the object inside `parent`, which it
    // keeps alive; without a parent, a copy.
    if (!parent) return py::cast(value, py::return_value_policy::copy);
    return py::cast(&value, py::return_value_policy::reference_internal, parent);
  }
}

template <class T>
void from_python(py::handle source, T& target) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!PyBool_Check(source.ptr())) raise(PyExc_TypeError, "expected a bool");
    target = source.cast<bool>();
  } else if constexpr (Integer<T>) {
    target = integer_from_python<T>(source);
  } else if constexpr (Identifier<T>) {
    target = T{integer_from_python<std::uint64_t>(source)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!PyUnicode_Check(source.ptr())) raise(PyExc_TypeError, "expected a str");
    target = source.cast<std::string>();
  } else if constexpr (tessel_io::NamedEnum<T>) {
    const auto& names = tessel_io::EnumNames<T>::names;
    const std::string name = PyUnicode_Check(source.ptr()) ? source.cast<std::string>() : std::string();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        target = static_cast<T>(i);
        return;
      }
    }
    raise(PyExc_ValueError, fmt::format("expected one of \"{}\"", fmt::join(names, "\", \"")));
  } else if constexpr (is_optional<T>::value) {
    if (source.is_none()) {
      target.reset();
    } else {
      auto item = default_value<typename is_optional<T>::item>();
      from_python(source, item);
      target = std::move(item);
    }
  } else if constexpr (std::is_same_v<T, tessel_compiler::ExchangeRow>) {
    if (source.is_none()) {
      target = nullptr;
    } else {
      std::vector<std::uint32_t> words;
      from_python(source, words);
      target = tessel_compiler::make_row(std::move(words));
    }
  } else if constexpr (std::is_same_v<T, tessel_compiler::Metadata> || std::is_same_v<T, tessel_io::PeakSramMap>) {
    if (!PyDict_Check(source.ptr())) raise(PyExc_TypeError, "expected a dict");
    T result;
    for (const auto& [key, entry] : py::reinterpret_borrow<py::dict>(source)) {
      typename T::key_type name{};
      typename T::mapped_type item{};
      from_python(key, name);
      from_python(entry, item);
      result.emplace(std::move(name), std::move(item));
    }
    target = std::move(result);
  } else if constexpr (is_array<T>::value) {
    std::vector<typename is_array<T>::item> items;
    from_python(source, items);
    if (items.size() != is_array<T>::size) {
      raise(PyExc_ValueError, fmt::format("expected a list of {} items, found {}", is_array<T>::size, items.size()));
    }
    std::copy(items.begin(), items.end(), target.begin());
  } else if constexpr (is_vector<T>::value) {
    using Item = typename is_vector<T>::item;
    if constexpr (Record<Item>) {
      if (py::isinstance<T>(source)) {
        target = source.cast<const T&>();
        return;
      }
    }
    if (PyUnicode_Check(source.ptr()) || !py::isinstance<py::iterable>(source)) {
      raise(PyExc_TypeError, "expected a list");
    }
    T result;
    for (const py::handle entry : py::reinterpret_borrow<py::iterable>(source)) {
      Item item = default_value<Item>();
      from_python(entry, item);
      result.push_back(std::move(item));
    }
    target = std::move(result);
  } else if constexpr (tessel_io::TaggedRecord<T>) {
    if (py::isinstance<T>(source)) {
      target = source.cast<const T&>();
      return;
    }
    bool found = false;
    std::apply(
        [&](const auto&... variant) {
          (
              [&] {
                using Alternative = typename std::remove_cvref_t<decltype(variant)>::Alternative;
                if (!found && py::isinstance<Alternative>(source)) {
                  target = T(source.cast<const Alternative&>());
                  found = true;
                }
              }(),
              ...);
        },
        tessel_io::Description<T>::variants);
    if (!found) {
      raise(PyExc_TypeError, fmt::format("expected a record of type {} or of one of its variants", record_name<T>()));
    }
  } else {
    static_assert(tessel_io::DescribedRecord<T>);
    if (!py::isinstance<T>(source)) {
      raise(PyExc_TypeError, fmt::format("expected a record of type {}", record_name<T>()));
    }
    target = source.cast<const T&>();
  }
}

}  // namespace tessel_python
