#pragma once
// Argument conversion: from one bound Python argument to a C++ value.
//
// The converter of a parameter is chosen by the C++ type that the body takes:
//
//   C++ parameter type            Python accepted                         default text
//   double                        anything PyFloat_AsDouble accepts        "1.345", "1e-8", "nan"
//   std::uint64_t                 int/bool directly, else PyNumber_Index   "100"
//   bool                          True/False or a NumPy bool scalar        "True", "False"
//   std::vector<double>           a non-str sequence of floats             (none)
//   Eigen::VectorXd               a 1-D float64 ndarray, any strides       (none)
//                                 and byte order
//   Eigen::MatrixXd               a 2-D float64 ndarray, any strides       (none)
//                                 and byte order
//   const V& (V a class value)    an instance of V's class                  (none)
//   std::optional<X>              None → nullopt, else X's conversion       "None"
//   Object                        any object, borrowed; None → null         "None"
//
// A number sequence is read element by element (its len() only sizes a first
// reservation), except a plain 1-D NumPy array of a real dtype, which is read
// in one typed pass with the values float() gives each element. A complex
// element or a non-empty complex array is refused as float() refuses Python's
// complex, never cut to its real part.
//
// Arrays are copied into owned Eigen storage at once while the interpreter
// lock is held, so later changes to the caller's array cannot reach a result;
// each array also stays read-borrowed in the shared borrow table (borrow.hpp)
// until the entry point returns.
// A failed conversion returns `raised` with the interpreter's exception (or
// the conversion message below) set; the binder then applies the
// "argument '{}': " prefix rule (prefix_argument_error).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <Eigen/Core>

#include "binding/outcome.hpp"
#include "binding/ref.hpp"

namespace sarvek_py::binding {

// A borrowed argument passed through unconverted (a loss or scale argument
// that the body coerces itself). Null when the argument is absent or None.
struct Object {
  PyObject* ptr = nullptr;
  explicit operator bool() const { return ptr != nullptr; }
};

// Target names of the conversion message for the kinds without a class.
inline constexpr std::string_view kFlagTarget = "bool";
inline constexpr std::string_view kSequenceTarget = "Sequence";
inline constexpr std::string_view kVectorTarget = "1-D float64 array";
inline constexpr std::string_view kMatrixTarget = "2-D float64 array";

// The `__qualname__` of an object's type, or "<failed to extract type name>".
std::string type_qualname(PyObject* object);

// Sets TypeError "'{}' object cannot be converted to '{}'" and returns raised.
Raised conversion_error(PyObject* object, std::string_view target);

// The prefix rule: if the pending exception's class is exactly TypeError,
// replace it by TypeError "argument '{name}': {str(exception)}" whose
// __cause__ is the old exception's __cause__; any other exception stays.
void prefix_argument_error(const char* name);

// The individual conversions (also usable directly by a body that converts an
// argument later than binding).
Outcome<double> to_float(PyObject* object);
Outcome<std::uint64_t> to_count(PyObject* object);
Outcome<bool> to_flag(PyObject* object);
Outcome<std::vector<double>> to_float_sequence(PyObject* object);
Outcome<Eigen::VectorXd> to_vector(PyObject* object);
Outcome<Eigen::MatrixXd> to_matrix(PyObject* object);

// Reading the default texts of a signature (a malformed text is a fatal
// internal failure: it is our bug, not the caller's).
double parse_float_default(std::string_view text);
std::uint64_t parse_count_default(std::string_view text);
bool parse_flag_default(std::string_view text);
[[noreturn]] void no_default(std::string_view parameter);

// A value type held by one of the module's classes (see classes.hpp).
template <class V>
concept ClassValue = requires {
  { V::class_name } -> std::convertible_to<std::string_view>;
};

// Converter<T>: convert(present object) and absent(default text or null).
template <class T>
struct Converter;

template <>
struct Converter<double> {
  static Outcome<double> convert(PyObject* o) { return to_float(o); }
  static Outcome<double> absent(const char* d) { return parse_float_default(d ? d : ""); }
};
template <>
struct Converter<std::uint64_t> {
  static Outcome<std::uint64_t> convert(PyObject* o) { return to_count(o); }
  static Outcome<std::uint64_t> absent(const char* d) { return parse_count_default(d ? d : ""); }
};
template <>
struct Converter<bool> {
  static Outcome<bool> convert(PyObject* o) { return to_flag(o); }
  static Outcome<bool> absent(const char* d) { return parse_flag_default(d ? d : ""); }
};
template <>
struct Converter<std::vector<double>> {
  static Outcome<std::vector<double>> convert(PyObject* o) { return to_float_sequence(o); }
  static Outcome<std::vector<double>> absent(const char* d) { no_default(d ? d : ""); }
};
template <>
struct Converter<Eigen::VectorXd> {
  static Outcome<Eigen::VectorXd> convert(PyObject* o) { return to_vector(o); }
  static Outcome<Eigen::VectorXd> absent(const char* d) { no_default(d ? d : ""); }
};
template <>
struct Converter<Eigen::MatrixXd> {
  static Outcome<Eigen::MatrixXd> convert(PyObject* o) { return to_matrix(o); }
  static Outcome<Eigen::MatrixXd> absent(const char* d) { no_default(d ? d : ""); }
};
template <>
struct Converter<Object> {
  static Outcome<Object> convert(PyObject* o) { return Object{o == Py_None ? nullptr : o}; }
  static Outcome<Object> absent(const char*) { return Object{}; }
};
template <class X>
struct Converter<std::optional<X>> {
  static Outcome<std::optional<X>> convert(PyObject* o) {
    if (o == Py_None) return std::optional<X>();
    Outcome<X> value = Converter<X>::convert(o);
    if (!value) return value.failure();
    return std::optional<X>(std::move(*value));
  }
  static Outcome<std::optional<X>> absent(const char*) { return std::optional<X>(); }
};

// Instances of the module's classes: defined in classes.hpp (which provides
// value_of<V>()); a body takes them as `const V&`.
template <ClassValue V>
struct Converter<const V*>;

}  // namespace sarvek_py::binding
