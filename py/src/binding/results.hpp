#pragma once
// Result conversion: from what a body returns to a new Python object.
//
//   C++ value                               Python result
//   double                                  float
//   bool                                    True / False
//   any other integer type                  int
//   std::optional<double>                   float or None
//   std::string, std::string_view           str (UTF-8)
//   std::monostate                          None
//   Eigen vector (one column at compile time) new 1-D float64 array
//   Eigen matrix                            new 2-D float64 array: a contiguous
//                                           row- or column-major value keeps its
//                                           layout, any other is copied row-major
//   std::vector<double>                     new 1-D float64 array
//   std::vector<T> (other T)                list of converted elements
//   std::pair / std::tuple                  tuple of converted elements
//   a class value V (see classes.hpp)       a new instance of V's class
//   PyRef                                   itself (null: an exception is set)
//
// Results never share memory with the library's values. A Python object that
// the interpreter fails to create here is a fatal internal failure, as for
// every other broken step of result building.

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <Eigen/Core>

#include "binding/ref.hpp"

namespace sarvek_py::binding {

// Turns a null result of an interpreter call into a fatal internal failure
// that carries the pending Python exception's text; except when the
// interpreter ran out of memory, which stays MemoryError (std::bad_alloc to
// the edge): an allocation that fails is no broken invariant.
PyRef checked_result(PyObject* new_reference, const char* what);

PyRef float_result(double value);
PyRef bool_result(bool value);
PyRef int_result(long long value);
PyRef uint_result(unsigned long long value);
PyRef str_result(std::string_view text);
PyRef none_result();

// New owned float64 arrays. `data` is read with the given element strides
// (in elements); column_major chooses Fortran order for the new array.
PyRef vector_result(const double* data, Py_ssize_t size, Py_ssize_t stride = 1);
PyRef matrix_result(const double* data, Py_ssize_t rows, Py_ssize_t cols, Py_ssize_t row_stride,
                    Py_ssize_t col_stride);

template <class T>
PyRef to_python(T&& value);

namespace detail {

template <class T>
struct is_std_vector : std::false_type {};
template <class T, class A>
struct is_std_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_tuple_like : std::false_type {};
template <class... T>
struct is_tuple_like<std::tuple<T...>> : std::true_type {};
template <class A, class B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};

template <class Derived>
PyRef eigen_result(const Eigen::DenseBase<Derived>& value) {
  if constexpr (Derived::ColsAtCompileTime == 1) {
    const Eigen::VectorXd copy = value.derived();  // evaluates any expression
    return vector_result(copy.data(), copy.size());
  } else if constexpr (requires { value.derived().data(); value.derived().innerStride(); }) {
    const auto& m = value.derived();
    const Py_ssize_t inner = m.innerStride();
    const Py_ssize_t outer = m.outerStride();
    if constexpr (Derived::IsRowMajor) {
      return matrix_result(m.data(), m.rows(), m.cols(), outer, inner);
    } else {
      return matrix_result(m.data(), m.rows(), m.cols(), inner, outer);
    }
  } else {
    const Eigen::MatrixXd copy = value.derived();
    return matrix_result(copy.data(), copy.rows(), copy.cols(), 1, copy.rows());
  }
}

PyRef tuple_result(std::vector<PyRef> items);
PyRef list_result(std::vector<PyRef> items);

}  // namespace detail

// Class values are wrapped by classes.hpp; declared here so that to_python can
// reach it.
template <class V>
PyRef make_instance(V value);

template <class T>
PyRef to_python(T&& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, PyRef>) {
    return std::forward<T>(value);
  } else if constexpr (std::is_same_v<U, bool>) {
    return bool_result(value);
  } else if constexpr (std::is_floating_point_v<U>) {
    return float_result(static_cast<double>(value));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    return int_result(static_cast<long long>(value));
  } else if constexpr (std::is_integral_v<U>) {
    return uint_result(static_cast<unsigned long long>(value));
  } else if constexpr (std::is_same_v<U, std::monostate>) {
    return none_result();
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return str_result(std::string_view(value));
  } else if constexpr (std::is_same_v<U, std::optional<double>>) {
    return value ? float_result(*value) : none_result();
  } else if constexpr (std::is_base_of_v<Eigen::DenseBase<U>, U>) {
    return detail::eigen_result(value);
  } else if constexpr (std::is_same_v<U, std::vector<double>>) {
    return vector_result(value.data(), static_cast<Py_ssize_t>(value.size()));
  } else if constexpr (detail::is_std_vector<U>::value) {
    std::vector<PyRef> items;
    items.reserve(value.size());
    for (auto&& item : value) {
      if constexpr (std::is_same_v<typename U::value_type, bool>) {
        items.push_back(bool_result(static_cast<bool>(item)));  // vector<bool> hands out proxies
      } else {
        items.push_back(to_python(item));
      }
    }
    return detail::list_result(std::move(items));
  } else if constexpr (detail::is_tuple_like<U>::value) {
    std::vector<PyRef> items;
    std::apply([&](auto&&... item) { (items.push_back(to_python(std::forward<decltype(item)>(item))), ...); },
               std::forward<T>(value));
    return detail::tuple_result(std::move(items));
  } else if constexpr (requires { U::class_name; }) {
    return make_instance<U>(std::forward<T>(value));
  } else {
    static_assert(sizeof(U) == 0, "no Python result conversion for this type");
  }
}

}  // namespace sarvek_py::binding
