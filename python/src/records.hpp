#pragma once
// Python classes made from the record descriptions of
// <tessel_io/descriptions.hpp>: `bind_record<R>(module)` registers R and,
// walking its description with std::apply, every record and list of records
// its fields hold. Nothing here names a field: the attributes, the keyword
// arguments of the constructors and the columns of the lists are the
// description's fields, so a field added there appears here.
//
//   described record   a class named after the description, one read-write
//                      attribute per field (an inline record's fields
//                      spliced in), a keyword constructor, ==, repr
//   tagged record      a class with `type` (the variant's name) and `value`
//                      (the variant's record); the variant's fields read as
//                      its own; each variant a class "<Tagged><Type>"
//   list of records    "<Record>List": len, indexing and slicing (items are
//                      copies: assign `list[i] = item` to change one),
//                      append, ==, and `_columns()`, the numeric columns
//                      from which the package's `to_numpy()` is made
//
// A record held by another (`graph.schedule`, `schedule.allocations`) is
// returned as a view into its holder, which it keeps alive; an optional
// record or a variant is returned as a copy, since assigning its holder
// may end it.

#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>

#include "bindings.hpp"

namespace tessel_python {

template <class T>
void bind_type(py::module_& module, const std::string& name);

// The Python name of a record: its description's name, or for a variant the
// tagged record's name followed by the variant's type in CamelCase.
inline std::string camel_case(std::string_view name) {
  std::string result;
  bool upper = true;
  for (const char c : name) {
    if (c == '_') {
      upper = true;
    } else {
      result += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
  }
  return result;
}

inline bool registered(const std::type_info& type) { return py::detail::get_type_info(type) != nullptr; }

template <class Entry>
struct inline_record;
template <class R, class Inner>
struct inline_record<tessel_io::Inline<R, Inner>> {
  using type = Inner;
};

// Calls `visit(name, accessor)` for every JSON member of R in file order,
// `accessor(record)` giving a reference to the member; inline records are
// walked into.
template <class R, class Accessor, class Visit>
void for_each_field(Accessor accessor, Visit&& visit) {
  std::apply(
      [&](const auto&... entry) {
        (
            [&](const auto& one) {
              using Entry = std::remove_cvref_t<decltype(one)>;
              if constexpr (requires { one.name; }) {
                auto member = one.member;
                visit(one.name, [accessor, member](auto& record) -> auto& { return accessor(record).*member; });
              } else {
                using Inner = typename inline_record<Entry>::type;
                auto member = one.member;
                for_each_field<Inner>([accessor, member](auto& record) -> auto& { return accessor(record).*member; },
                                      visit);
              }
            }(entry),
            ...);
      },
      tessel_io::Description<R>::fields);
}

template <class R, class Visit>
void for_each_field(Visit&& visit) {
  for_each_field<R>([](auto& record) -> auto& { return record; }, std::forward<Visit>(visit));
}

// The type a field accessor of R returns.
template <class R, class Accessor>
using member_type = std::remove_cvref_t<std::invoke_result_t<Accessor, R&>>;

template <class T>
std::string repr_value(const T& value) {
  if constexpr (is_record_list<T>::value) {
    return fmt::format("<{} {}>", value.size(), value.size() == 1 ? "item" : "items");
  } else if constexpr (Record<T>) {
    return py::repr(py::cast(value, py::return_value_policy::copy)).template cast<std::string>();
  } else {
    return py::repr(to_python(value, py::handle())).template cast<std::string>();
  }
}

// `from_python` for the field `name`, whose name prefixes its messages:
// "tile: expected an integer from 0 to 65535, found 70000".
template <class T>
void field_from_python(std::string_view name, py::handle value, T& target) {
  try {
    from_python(value, target);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_ValueError)) throw;
    const std::string message = fmt::format("{}: {}", name, py::str(error.value()).cast<std::string>());
    raise(error.type().ptr(), message);
  }
}

// The unit or meaning of field `name` of R, as its description gives it.
template <class R>
std::string field_unit(std::string_view name) {
  std::string unit;
  auto find = [&](const auto& self, const auto& fields) -> void {
    std::apply(
        [&](const auto&... entry) {
          (
              [&](const auto& one) {
                if constexpr (requires { one.name; }) {
                  if (one.name == name) unit = std::string(one.unit);
                } else {
                  using Inner = typename inline_record<std::remove_cvref_t<decltype(one)>>::type;
                  self(self, tessel_io::Description<Inner>::fields);
                }
              }(entry),
              ...);
        },
        fields);
  };
  find(find, tessel_io::Description<R>::fields);
  return unit;
}

// The Python type of a field of type T, as the package's stub spells it
// ("int", "str | None", "AllocationList"); record classes by their
// registered names, so it is called once the module's classes exist.
template <class T>
std::string python_type() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (Integer<T> || Identifier<T>) {
    return "int";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float";
  } else if constexpr (std::is_same_v<T, std::string> || tessel_io::NamedEnum<T>) {
    return "str";
  } else if constexpr (is_optional<T>::value) {
    return python_type<typename is_optional<T>::item>() + " | None";
  } else if constexpr (std::is_same_v<T, tessel_compiler::ExchangeRow>) {
    return "list[int] | None";
  } else if constexpr (std::is_same_v<T, tessel_compiler::Metadata>) {
    return "dict[str, str]";
  } else if constexpr (std::is_same_v<T, tessel_io::PeakSramMap>) {
    return "dict[int, int]";
  } else if constexpr (is_vector<T>::value && !is_record_list<T>::value) {
    return "list[" + python_type<typename is_vector<T>::item>() + "]";
  } else if constexpr (is_array<T>::value) {
    return "list[" + python_type<typename is_array<T>::item>() + "]";
  } else {
    const auto* info = py::detail::get_type_info(typeid(T));
    return info == nullptr ? std::string("object") : std::string(info->type->tp_name);
  }
}

template <tessel_io::DescribedRecord R>
void bind_described(py::module_& module, const std::string& name) {
  py::class_<R> cls(module, name.c_str(), std::string(tessel_io::Description<R>::meaning).c_str());
  cls.def(py::init([](const py::kwargs& arguments) {
            R record = default_value<R>();
            std::size_t used = 0;
            for_each_field<R>([&](std::string_view field, auto accessor) {
              const py::str key(std::string{field});
              if (arguments.contains(key)) {
                field_from_python(field, arguments[key], accessor(record));
                ++used;
              }
            });
            if (used != arguments.size()) {
              for (const auto& [key, value] : arguments) {
                bool known = false;
                for_each_field<R>([&](std::string_view field, auto) { known = known || field == key.template cast<std::string>(); });
                if (!known) {
                  raise(PyExc_TypeError, fmt::format("{}() got an unexpected keyword argument '{}'",
                                                     record_name<R>(), key.template cast<std::string>()));
                }
              }
            }
            return record;
          }),
          "Every field by keyword; fields not given keep their defaults (0, empty).");
  for_each_field<R>([&](std::string_view field, auto accessor) {
    using M = member_type<R, decltype(accessor)>;
    const std::string name{field};
    cls.def_property(
        name.c_str(), [accessor](py::object self) { return to_python(accessor(self.cast<R&>()), self); },
        [accessor, name](R& self, py::handle value) { field_from_python(name, value, accessor(self)); },
        field_unit<R>(field).c_str());
    bind_type<M>(module, "");
  });
  cls.def("__eq__", [](const R& self, py::object other) -> py::object {
    if (!py::isinstance<R>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(self == other.cast<const R&>());
  });
  cls.attr("__hash__") = py::none();
  cls.def("__copy__", [](const R& self) { return R(self); });
  cls.def("__deepcopy__", [](const R& self, py::handle) { return R(self); });
  cls.def("__repr__", [name](const R& self) {
    std::string result = name + "(";
    bool first = true;
    for_each_field<R>([&](std::string_view field, auto accessor) {
      result += fmt::format("{}{}={}", first ? "" : ", ", field, repr_value(accessor(const_cast<R&>(self))));
      first = false;
    });
    return result + ")";
  });
  std::vector<std::string> fields;
  for_each_field<R>([&](std::string_view field, auto) { fields.emplace_back(field); });
  py::tuple names(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) names[i] = py::str(fields[i]);
  cls.attr("FIELDS") = names;
  cls.def_static("_field_types", [] {
    py::dict types;
    for_each_field<R>([&](std::string_view field, auto accessor) {
      types[py::str(std::string{field})] = python_type<member_type<R, decltype(accessor)>>();
    });
    return types;
  }, "Field name -> the Python type of its attribute, for the package's stub.");
}

template <tessel_io::TaggedRecord R>
void bind_tagged(py::module_& module, const std::string& name) {
  using Value = variant_of<R>;
  std::vector<std::string> types;
  std::apply([&](const auto&... variant) { (types.emplace_back(variant.type), ...); },
             tessel_io::Description<R>::variants);
  py::class_<R> cls(module, name.c_str(), std::string(tessel_io::Description<R>::meaning).c_str());
  cls.def(py::init([](py::handle value) {
            R record = default_value<R>();
            from_python(value, record);
            return record;
          }),
          py::arg("value"), "The record of one of the variants.");
  cls.def_property_readonly(
      "type", [types](const R& self) { return types.at(self.value.index()); }, "The variant's name.");
  cls.def_property(
      "value", [](const R& self) { return std::visit([](const auto& v) { return py::cast(v); }, self.value); },
      [](R& self, py::handle value) { from_python(value, self); }, "The variant's record (a copy).");
  cls.def("__getattr__", [](const R& self, const std::string& attribute) -> py::object {
    py::object value = std::visit([](const auto& v) { return py::cast(v); }, self.value);
    if (!py::hasattr(value, attribute.c_str())) {
      raise(PyExc_AttributeError, fmt::format("'{}' object has no attribute '{}'",
                                              py::str(py::type::of(value).attr("__name__")).cast<std::string>(), attribute));
    }
    return value.attr(attribute.c_str());
  });
  cls.def("__eq__", [](const R& self, py::object other) -> py::object {
    if (!py::isinstance<R>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(self == other.cast<const R&>());
  });
  cls.attr("__hash__") = py::none();
  cls.def("__repr__", [name](const R& self) {
    return std::visit([](const auto& v) { return repr_value(v); }, self.value);
  });
  py::tuple names(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) names[i] = py::str(types[i]);
  cls.attr("TYPES") = names;
  std::apply(
      [&](const auto&... variant) {
        (bind_type<typename std::remove_cvref_t<decltype(variant)>::Alternative>(
             module, name + camel_case(variant.type)),
         ...);
      },
      tessel_io::Description<R>::variants);
  static_assert(std::variant_size_v<Value> > 0);
}

// ---- columns ----

// One column of a list: the values, and for a column of names the names its
// codes index (`categories`), else None.
struct Column {
  std::string name;
  py::array values;
  py::object categories = py::none();
};

template <class T>
py::array_t<T> new_column(std::size_t size) {
  return py::array_t<T>(static_cast<py::ssize_t>(size));
}

// Adds the columns of the fields of R in `rows`, named `prefix` + field name:
// numbers as their own width, identifiers as u64, enumerations and variants
// as codes into their names, texts as codes into the distinct texts in the
// order met, a record's fields under "<field>_"; lists and maps are left out.
template <class R, class Row, class Accessor>
void add_columns(const std::vector<Row>& rows, Accessor accessor, const std::string& prefix,
                 std::vector<Column>& columns) {
  for_each_field<R>([&](std::string_view field, auto inner) {
    auto get = [accessor, inner](const Row& row) -> const auto& { return inner(accessor(const_cast<Row&>(row))); };
    using M = member_type<R, decltype(inner)>;
    const std::string name = prefix + std::string{field};
    if constexpr (std::is_arithmetic_v<M>) {
      auto values = new_column<M>(rows.size());
      auto* out = values.mutable_data();
      for (std::size_t i = 0; i < rows.size(); ++i) out[i] = get(rows[i]);
      columns.push_back({name, std::move(values)});
    } else if constexpr (Identifier<M>) {
      auto values = new_column<std::uint64_t>(rows.size());
      auto* out = values.mutable_data();
      for (std::size_t i = 0; i < rows.size(); ++i) out[i] = get(rows[i]).index;
      columns.push_back({name, std::move(values)});
    } else if constexpr (tessel_io::NamedEnum<M>) {
      auto values = new_column<std::uint8_t>(rows.size());
      auto* out = values.mutable_data();
      for (std::size_t i = 0; i < rows.size(); ++i) out[i] = static_cast<std::uint8_t>(get(rows[i]));
      const auto& names = tessel_io::EnumNames<M>::names;
      py::tuple categories(names.size());
      for (std::size_t i = 0; i < names.size(); ++i) categories[i] = py::str(std::string(names[i]));
      columns.push_back({name, std::move(values), std::move(categories)});
    } else if constexpr (std::is_same_v<M, std::string>) {
      auto values = new_column<std::uint32_t>(rows.size());
      auto* out = values.mutable_data();
      std::unordered_map<std::string_view, std::uint32_t> codes;
      std::vector<std::string_view> distinct;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& value = get(rows[i]);
        const auto [entry, added] = codes.try_emplace(value, static_cast<std::uint32_t>(distinct.size()));
        if (added) distinct.push_back(value);
        out[i] = entry->second;
      }
      py::tuple categories(distinct.size());
      for (std::size_t i = 0; i < distinct.size(); ++i) categories[i] = text(distinct[i]);
      columns.push_back({name, std::move(values), std::move(categories)});
    } else if constexpr (tessel_io::TaggedRecord<M>) {
      auto values = new_column<std::uint8_t>(rows.size());
      auto* out = values.mutable_data();
      for (std::size_t i = 0; i < rows.size(); ++i) out[i] = static_cast<std::uint8_t>(get(rows[i]).value.index());
      py::list categories;
      std::apply([&](const auto&... variant) { (categories.append(py::str(std::string(variant.type))), ...); },
                 tessel_io::Description<M>::variants);
      columns.push_back({name, std::move(values), py::tuple(categories)});
      // Each variant's numeric fields, 0 in the rows of other variants.
      std::apply(
          [&](const auto&... variant) {
            (
                [&](const auto& one) {
                  using Alternative = typename std::remove_cvref_t<decltype(one)>::Alternative;
                  for_each_field<Alternative>([&](std::string_view alternative_field, auto alternative_inner) {
                    using A = member_type<Alternative, decltype(alternative_inner)>;
                    if constexpr (Identifier<A> || Integer<A>) {
                      using Out = std::conditional_t<Identifier<A>, std::uint64_t, A>;
                      auto alternative_values = new_column<Out>(rows.size());
                      auto* alternative_out = alternative_values.mutable_data();
                      for (std::size_t i = 0; i < rows.size(); ++i) {
                        const auto* held = std::get_if<Alternative>(&get(rows[i]).value);
                        if (held == nullptr) {
                          alternative_out[i] = 0;
                        } else if constexpr (Identifier<A>) {
                          alternative_out[i] = alternative_inner(const_cast<Alternative&>(*held)).index;
                        } else {
                          alternative_out[i] = alternative_inner(const_cast<Alternative&>(*held));
                        }
                      }
                      columns.push_back({name + "_" + std::string{alternative_field}, std::move(alternative_values)});
                    }
                  });
                }(variant),
                ...);
          },
          tessel_io::Description<M>::variants);
    } else if constexpr (tessel_io::DescribedRecord<M>) {
      add_columns<M>(rows, get, name + "_", columns);
    }
  });
}

// A list of tagged records: "type", the codes of the variants, then the
// numeric fields of every variant as u64 (signed ones as i64), one column per
// name (variants that share a name share its column), 0 in the rows of
// variants without it.
template <tessel_io::TaggedRecord R>
void add_tagged_columns(const std::vector<R>& rows, std::vector<Column>& columns) {
  auto types = new_column<std::uint8_t>(rows.size());
  auto* type_out = types.mutable_data();
  for (std::size_t i = 0; i < rows.size(); ++i) type_out[i] = static_cast<std::uint8_t>(rows[i].value.index());
  py::list categories;
  std::apply([&](const auto&... variant) { (categories.append(py::str(std::string(variant.type))), ...); },
             tessel_io::Description<R>::variants);
  columns.push_back({"type", std::move(types), py::tuple(categories)});
  // Unsigned fields and identifiers as u64, signed fields as i64 (a
  // RecordOffset's offset), one column per name and signedness.
  std::vector<std::pair<std::string, py::array>> numbers;
  auto column_named = [&]<class Out>(std::string_view name, Out*) -> Out* {
    for (auto& [existing, values] : numbers) {
      if (existing == name && py::isinstance<py::array_t<Out>>(values)) {
        return static_cast<Out*>(values.mutable_data());
      }
    }
    py::array_t<Out> values(static_cast<py::ssize_t>(rows.size()));
    std::fill_n(values.mutable_data(), rows.size(), Out{0});
    numbers.emplace_back(std::string{name}, values);
    return values.mutable_data();
  };
  std::apply(
      [&](const auto&... variant) {
        (
            [&](const auto& one) {
              using Alternative = typename std::remove_cvref_t<decltype(one)>::Alternative;
              for_each_field<Alternative>([&](std::string_view field, auto inner) {
                using A = member_type<Alternative, decltype(inner)>;
                if constexpr (Identifier<A> || Integer<A>) {
                  using Out = std::conditional_t<std::is_signed_v<A>, std::int64_t, std::uint64_t>;
                  Out* out = column_named(field, static_cast<Out*>(nullptr));
                  for (std::size_t i = 0; i < rows.size(); ++i) {
                    if (const auto* held = std::get_if<Alternative>(&rows[i].value)) {
                      const A& value = inner(const_cast<Alternative&>(*held));
                      if constexpr (Identifier<A>) {
                        out[i] = value.index;
                      } else {
                        out[i] = static_cast<Out>(value);
                      }
                    }
                  }
                }
              });
            }(variant),
            ...);
      },
      tessel_io::Description<R>::variants);
  for (auto& [name, values] : numbers) columns.push_back({name, std::move(values)});
}

template <class R>
py::list columns_of(const std::vector<R>& rows) {
  std::vector<Column> columns;
  if constexpr (tessel_io::TaggedRecord<R>) {
    add_tagged_columns(rows, columns);
  } else {
    add_columns<R>(rows, [](const R& row) -> const R& { return row; }, "", columns);
  }
  py::list result;
  for (Column& column : columns) result.append(py::make_tuple(column.name, column.values, column.categories));
  return result;
}

template <Record R>
void bind_list(py::module_& module, const std::string& item_name) {
  using List = std::vector<R>;
  const std::string name = item_name + "List";
  py::class_<List> cls(module, name.c_str(), fmt::format("A list of {} records.", item_name).c_str());
  cls.def(py::init<>(), "An empty list.");
  cls.def(py::init([](py::handle items) {
            List list;
            from_python(items, list);
            return list;
          }),
          py::arg("items"), "A list of the records of `items` (an iterable of records or another list).");
  cls.def("__len__", [](const List& self) { return self.size(); }, "The number of records.");
  auto position = [](const List& self, py::ssize_t index) {
    const auto size = static_cast<py::ssize_t>(self.size());
    if (index < 0) index += size;
    if (index < 0 || index >= size) raise(PyExc_IndexError, "list index out of range");
    return static_cast<std::size_t>(index);
  };
  cls.def("__getitem__", [position](const List& self, py::ssize_t index) { return R(self[position(self, index)]); },
          "A copy of the record at `index` (negative from the end); change it with `list[index] = record`.");
  cls.def("__getitem__", [](const List& self, const py::slice& slice) {
    py::ssize_t start = 0, stop = 0, step = 0, length = 0;
    if (!slice.compute(static_cast<py::ssize_t>(self.size()), &start, &stop, &step, &length)) {
      throw py::error_already_set();
    }
    List result;
    result.reserve(static_cast<std::size_t>(length));
    for (py::ssize_t i = 0; i < length; ++i) result.push_back(self[static_cast<std::size_t>(start + i * step)]);
    return result;
  }, "A new list of the records of the slice.");
  cls.def("__setitem__", [position](List& self, py::ssize_t index, py::handle value) {
    from_python(value, self[position(self, index)]);
  }, "Replaces the record at `index`.");
  cls.def("__iter__", [](py::object self) {
    // Items are copied one at a time, as they are reached.
    py::object range = py::module_::import("builtins").attr("range")(py::len(self));
    py::object get = self.attr("__getitem__");
    return py::module_::import("builtins").attr("map")(get, range);
  }, "The records in order, each copied as it is reached.");
  cls.def("append", [](List& self, py::handle value) {
    R item = default_value<R>();
    from_python(value, item);
    self.push_back(std::move(item));
  }, py::arg("item"), "Adds a copy of `item` at the end.");
  cls.def("__eq__", [](const List& self, py::object other) -> py::object {
    if (!py::isinstance<List>(other)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(self == other.cast<const List&>());
  });
  cls.attr("__hash__") = py::none();
  cls.def("__repr__", [name](const List& self) {
    return fmt::format("{}(<{} {}>)", name, self.size(), self.size() == 1 ? "item" : "items");
  });
  cls.def("_columns", [](const List& self) { return columns_of(self); },
          "(name, values, categories) per column, in field order.");
}

// Registers T and what it holds, once.
template <class T>
void bind_type(py::module_& module, const std::string& name) {
  if constexpr (is_vector<T>::value) {
    using Item = typename is_vector<T>::item;
    if constexpr (Record<Item>) {
      if (registered(typeid(T))) return;
      bind_type<Item>(module, "");
      const auto* item = py::detail::get_type_info(typeid(Item));
      bind_list<Item>(module, py::str(py::handle(reinterpret_cast<PyObject*>(item->type)).attr("__name__")).cast<std::string>());
    } else {
      bind_type<Item>(module, "");  // a list of lists of records: the inner list's class
    }
  } else if constexpr (is_optional<T>::value) {
    bind_type<typename is_optional<T>::item>(module, "");
  } else if constexpr (tessel_io::TaggedRecord<T>) {
    if (registered(typeid(T))) return;
    bind_tagged<T>(module, name.empty() ? std::string(record_name<T>()) : name);
  } else if constexpr (tessel_io::DescribedRecord<T>) {
    if (registered(typeid(T))) return;
    bind_described<T>(module, name.empty() ? std::string(record_name<T>()) : name);
  }
}

template <class R>
void bind_record(py::module_& module) {
  bind_type<R>(module, "");
}

}  // namespace tessel_python
