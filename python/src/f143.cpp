// tessel.f143: the f143 block functions on any C-contiguous buffer, read and
// written in place, with the GIL released while they run.

#include <span>

#include <pybind11/numpy.h>

#include "bindings.hpp"
#include "tessel_runtime/blocked_data/f143.hpp"

namespace tessel_python {
namespace {

namespace f143 = tessel_runtime::blocked_data;

// Values per block when none is given: the `tessel f143` default.
constexpr std::size_t DEFAULT_BLOCK_SIZE = 64;

// A buffer's items as the element type its format names, checked: `what`
// names the argument and the type wanted in messages ("values must be a
// float32 buffer, found format 'd'").
template <class T>
struct View {
  // Holding the buffer_info keeps the Python buffer request open, so the memory `items` points
  // into stays valid for as long as this View lives, including while the GIL is released.
  py::buffer_info info;
  // Spans every item of the buffer as one flat run in C order, info.size elements of T.
  std::span<T> items;
};

// Whether a buffer format string names T's element type.
template <class T>
bool format_is(const std::string& format) {
  // The struct-module code pybind11 gives the plain type (const stripped), for example "f" for
  // float or "B" for std::uint8_t.
  const std::string wanted = py::format_descriptor<std::remove_const_t<T>>::format();
  // Accepts the bare code or the code after '<', '=' or '@', so a big-endian '>' buffer is
  // refused. For a one-byte unsigned T, "c" is also accepted. Signed int8 ("b") gets no such
  // alias, because of the is_unsigned test.
  return format == wanted || format == "<" + wanted || format == "=" + wanted || format == "@" + wanted ||
         // numpy's int8 exports "b", uint8 "B"; some exporters spell bytes "c"
         (sizeof(T) == 1 && std::is_unsigned_v<std::remove_const_t<T>> && format == "c");
}

// A checked View of `buffer`: writable when T is non-const, read-only when T is const. `name` and
// `type` only shape the error messages.
template <class T>
View<T> view(const py::buffer& buffer, const char* name, const char* type) {
  // Output buffers are requested with T non-const, so asking for a writable buffer is what rejects
  // read-only outputs.
  constexpr bool writable = !std::is_const_v<T>;
  py::buffer_info info;
  try {
    // The request is made before any format or layout check. An exporter that cannot provide the
    // access asked for fails here.
    info = buffer.request(writable);
  } catch (const py::error_already_set& error) {
    // Only a failed writable request becomes "<name> is read-only". A BufferError or ValueError
    // from a read-only request, or any other exception, is rethrown unchanged.
    if (writable && (error.matches(PyExc_BufferError) || error.matches(PyExc_ValueError))) raise(PyExc_ValueError, fmt::format("{} is read-only", name));
    throw;
  }
  // Both the item size and the format must match. A format alone could name a type of a different
  // width on another platform.
  if (info.itemsize != static_cast<py::ssize_t>(sizeof(T)) || !format_is<T>(info.format)) {
    raise(PyExc_TypeError, fmt::format("{} must be a {} buffer, found format '{}' of {}-byte items", name, type,
                                       info.format, info.itemsize));
  }
  // `expected` is the stride a C-contiguous layout needs at each dimension. It starts at the item
  // size for the last dimension.
  py::ssize_t expected = info.itemsize;
  // Walks dimensions from last to first. For float32 of shape (3, 4) it requires strides (16, 4).
  // A 0-dimensional buffer skips the loop and passes.
  for (py::ssize_t dimension = info.ndim; dimension-- > 0;) {
    const auto d = static_cast<std::size_t>(dimension);
    // Dimensions of length 0 or 1 are exempt, because their stride is never used to reach a second
    // item. Negative or padded strides on longer dimensions are refused.
    if (info.shape[d] > 1 && info.strides[d] != expected) raise(PyExc_ValueError, fmt::format("{} must be C-contiguous", name));
    expected *= info.shape[d];
  }
  // info.size is the product of the shape, so an empty dimension gives an empty span.
  std::span<T> items(static_cast<T*>(info.ptr), static_cast<std::size_t>(info.size));
  // Moving the buffer_info does not move the exported memory, so the span built above still points
  // at the right items.
  return {std::move(info), items};
}

// `out` when given (checked to hold `count` items), else a new array of `shape`.
template <class T>
std::pair<py::object, View<T>> output(const py::object& out, const char* name, const char* type, std::size_t count,
                                      std::vector<py::ssize_t> shape) {
  // `target` is what is handed back to Python: the caller's own `out`, or the fresh array.
  py::object target = out;
  // A new numpy array of `shape` has default C-order strides, so it passes the checks in `view`.
  if (out.is_none()) target = py::array_t<T>(shape);
  // A caller's `out` goes through the same checks as inputs: right element type, C-contiguous, and
  // writable because T is non-const here.
  View<T> result = view<T>(py::reinterpret_borrow<py::buffer>(target), name, type);
  // Only the item count is compared, not the shape. An `out` of shape (8,) can receive the codes
  // of values shaped (2, 4).
  if (result.items.size() != count) {
    raise(PyExc_ValueError, fmt::format("{} must hold {} {} items, found {}", name, count, type, result.items.size()));
  }
  return {target, std::move(result)};
}

// Rejects 0 and negative sizes before the cast, which would otherwise turn -1 into a huge
// std::size_t.
std::size_t block_size_of(long long block_size) {
  if (block_size < 1) raise(PyExc_ValueError, "f143 block size must be at least 1");
  return static_cast<std::size_t>(block_size);
}

// Checks the block size, values, codes and scales in that order, so the first bad argument is the
// one reported. The library call then writes codes and scales in place.
py::tuple encode_blocks(const py::buffer& values_buffer, long long block, const py::object& out,
                        const py::object& scales_out) {
  const std::size_t block_size = block_size_of(block);
  View<const float> values = view<const float>(values_buffer, "values", "float32");
  // The codes take the values' shape, so a (2, 4) float32 array encodes into a (2, 4) uint8 array.
  const std::vector<py::ssize_t> shape(values.info.shape.begin(), values.info.shape.end());
  auto [codes_object, codes] = output<std::uint8_t>(out, "out", "uint8", values.items.size(), shape);
  // The block count comes from the library so that it agrees with how f143_encode_blocks splits
  // the values. The scales output is sized and checked against it.
  const std::size_t blocks = f143::f143_block_count(values.items.size(), block_size);
  auto [scales_object, scales] = output<std::int8_t>(scales_out, "scales", "int8", blocks,
                                                     {static_cast<py::ssize_t>(blocks)});
  // The GIL is released only inside the lambda. Its guard is destroyed, and the GIL retaken,
  // before raise_on_error builds any Python exception.
  tessel::Result<void> done = [&] {
    py::gil_scoped_release release;
    return f143::f143_encode_blocks(values.items, block_size, scales.items, codes.items);
  }();
  raise_on_error(done);
  return py::make_tuple(codes_object, scales_object);
}

// The library splits the codes into blocks, which fixes how many scales must be given.
py::object decode_blocks(const py::buffer& codes_buffer, const py::buffer& scales_buffer, long long block,
                         const py::object& out) {
  const std::size_t block_size = block_size_of(block);
  View<const std::uint8_t> codes = view<const std::uint8_t>(codes_buffer, "codes", "uint8");
  View<const std::int8_t> scales = view<const std::int8_t>(scales_buffer, "scales", "int8");
  const std::size_t blocks = f143::f143_block_count(codes.items.size(), block_size);
  // A scales count that does not match is reported before any output is allocated or written. The
  // message gives the code count and block size the expected count was derived from.
  if (scales.items.size() != blocks) {
    raise(PyExc_ValueError, fmt::format("scales must hold {} int8 items ({} codes in blocks of {}), found {}", blocks,
                                        codes.items.size(), block_size, scales.items.size()));
  }
  const std::vector<py::ssize_t> shape(codes.info.shape.begin(), codes.info.shape.end());
  auto [values_object, values] = output<float>(out, "out", "float32", codes.items.size(), shape);
  tessel::Result<void> done = [&] {
    py::gil_scoped_release release;
    return f143::f143_decode_blocks(codes.items, block_size, scales.items, values.items);
  }();
  raise_on_error(done);
  return values_object;
}

// The range is checked before narrowing, since casting 200 straight to std::int8_t would wrap it
// to -56.
std::int8_t scale_argument(int scale) {
  if (scale < -128 || scale > 127) raise(PyExc_ValueError, fmt::format("scale must be from -128 to 127, found {}", scale));
  return static_cast<std::int8_t>(scale);
}

}  // namespace

void bind_f143(py::module_& module) {
  // Everything below is reached as the submodule f143 of this module.
  py::module_ m = module.def_submodule("f143", "The f143 8-bit float format with one power-of-two scale per block.");
  // Python default arguments below use the same constant, so the exported value matches them.
  m.attr("DEFAULT_BLOCK_SIZE") = py::int_(DEFAULT_BLOCK_SIZE);
  m.attr("NAN") = py::int_(f143::F143_NAN);
  m.attr("MAX_VALUE") = py::float_(f143::F143_MAX_VALUE);
  // Only `values` is positional. block_size, out and scales must be passed by keyword.
  m.def("encode_blocks", &encode_blocks, py::arg("values"), py::kw_only(),
        py::arg("block_size") = DEFAULT_BLOCK_SIZE, py::arg("out") = py::none(), py::arg("scales") = py::none(),
        "encode_blocks(values, *, block_size=64, out=None, scales=None) -> (codes, scales)\n\n"
        "Every block of `block_size` values (the last may be shorter) encoded under its own scale, the\n"
        "smallest power of two that keeps the block's largest magnitude within 240. `values` is any\n"
        "C-contiguous float32 buffer, read in place; `out` (uint8, as many items as `values`) and `scales`\n"
        "(int8, one per block) are written in place when given, else new numpy arrays (codes shaped like\n"
        "`values`). Raises TypeError for another item type and ValueError for a non-contiguous or\n"
        "read-only buffer or a length that does not match. The GIL is released while it runs.");
  m.def("decode_blocks", &decode_blocks, py::arg("codes"), py::arg("scales"), py::kw_only(),
        py::arg("block_size") = DEFAULT_BLOCK_SIZE, py::arg("out") = py::none(),
        "decode_blocks(codes, scales, *, block_size=64, out=None) -> values\n\n"
        "The float32 values of f143 `codes` (uint8) in blocks of `block_size`, block k under `scales[k]`\n"
        "(int8, one per block), bit for bit as `decode` block by block. `out` (float32, as many items as\n"
        "`codes`) is written in place when given, else a new array shaped like `codes`. Errors as\n"
        "`encode_blocks`; the GIL is released while it runs.");
  // block_scale only reads `values`; it allocates nothing and leaves the GIL held.
  m.def("block_scale", [](const py::buffer& values) {
    View<const float> view_of = view<const float>(values, "values", "float32");
    // The std::int8_t scale is widened so Python receives a plain int.
    return static_cast<int>(f143::f143_scale(view_of.items));
  }, py::arg("values"),
        "block_scale(values) -> int\n\nThe scale `encode_blocks` gives a block holding `values`: the smallest s in\n"
        "[-32, 31] for which the largest finite magnitude times 2^-s is at most 240 (0 with none).");
  // Single-block form: the caller chooses the scale rather than having it derived. The output is
  // built and checked before the scale is range-checked, but an out-of-range scale still raises
  // before anything is written.
  m.def("encode", [](const py::buffer& values_buffer, int scale, const py::object& out) {
    View<const float> values = view<const float>(values_buffer, "values", "float32");
    const std::vector<py::ssize_t> shape(values.info.shape.begin(), values.info.shape.end());
    auto [codes_object, codes] = output<std::uint8_t>(out, "out", "uint8", values.items.size(), shape);
    const std::int8_t s = scale_argument(scale);
    tessel::Result<void> done = [&] {
      py::gil_scoped_release release;
      return f143::f143_encode(values.items, s, codes.items);
    }();
    raise_on_error(done);
    return codes_object;
  }, py::arg("values"), py::arg("scale"), py::kw_only(), py::arg("out") = py::none(),
        "encode(values, scale, *, out=None) -> codes\n\nOne block: each value times 2^-scale rounded to the\n"
        "nearest f143 code (ties to even), NaN to 0x80, magnitudes from 240 up saturated.");
  // Mirrors `encode`: codes in, float32 values out, shaped like `codes`, with the scale checked
  // before the library runs.
  m.def("decode", [](const py::buffer& codes_buffer, int scale, const py::object& out) {
    View<const std::uint8_t> codes = view<const std::uint8_t>(codes_buffer, "codes", "uint8");
    const std::vector<py::ssize_t> shape(codes.info.shape.begin(), codes.info.shape.end());
    auto [values_object, values] = output<float>(out, "out", "float32", codes.items.size(), shape);
    const std::int8_t s = scale_argument(scale);
    tessel::Result<void> done = [&] {
      py::gil_scoped_release release;
      return f143::f143_decode(codes.items, s, values.items);
    }();
    raise_on_error(done);
    return values_object;
  }, py::arg("codes"), py::arg("scale"), py::kw_only(), py::arg("out") = py::none(),
        "decode(codes, scale, *, out=None) -> values\n\nOne block: each code's value times 2^scale, as float32.");
}

}  // namespace tessel_python
