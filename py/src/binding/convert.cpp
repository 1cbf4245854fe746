#include "binding/convert.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <cstring>
#include <cmath>
#include <limits>

#include "binding/borrow.hpp"
#include "binding/fetched_error.hpp"
#include "binding/numpy.hpp"
#include "morlith_core/fatal.hpp"

namespace sarvek_py::binding {

namespace {

// Reads a str object as UTF-8; empty optional (and no exception) if it cannot.
std::optional<std::string> utf8_of(PyObject* text) {
  PyRef bytes = PyRef::steal(PyUnicode_AsUTF8String(text));
  if (!bytes) {
    PyErr_Clear();
    return std::nullopt;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> str_attribute(PyObject* object, const char* name) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(object, name));
  if (!value || !PyUnicode_Check(value.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return utf8_of(value.get());
}

// NumPy's bool scalar type, told apart by name so that no NumPy import is
// needed to recognise it.
bool is_numpy_bool(PyObject* object) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  const auto module = str_attribute(type, "__module__");
  if (!module || *module != "numpy") return false;
  const auto name = str_attribute(type, "__name__");
  return name && (*name == "bool_" || *name == "bool");
}

Outcome<bool> numpy_bool(PyObject* object) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  PyRef method = PyRef::steal(PyObject_GetAttrString(type, "__bool__"));
  if (!method) {
    PyErr_Clear();
    PyRef type_text = PyRef::steal(PyObject_Str(type));
    if (!type_text) return raised;
    PyErr_Format(PyExc_TypeError, "object of type '%U' does not define a '__bool__' conversion", type_text.get());
    return raised;
  }
  PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(method.get(), object, nullptr));
  if (!result) return raised;
  if (result.get() == Py_True) return true;
  if (result.get() == Py_False) return false;
  return conversion_error(result.get(), kFlagTarget);
}

// Entries reserved up front for a sequence of unknown true length (32 MiB).
constexpr std::size_t kReserveCap = std::size_t{1} << 22;
// Elements converted between two checks for a pending signal.
constexpr std::size_t kSignalCheckStride = std::size_t{1} << 16;

Raised raised_no_memory() {
  PyErr_NoMemory();
  return raised;
}

// The exact numpy.ndarray (not a subclass, whose item access may be
// overridden) of one dimension, else null. NumPy is asked only once the
// argument's type says that it is NumPy's array, so a list never imports it.
PyArrayObject* plain_vector(PyObject* object) {
  if (PyList_Check(object) || PyTuple_Check(object)) return nullptr;
  if (PyArray_API == nullptr) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    const auto module = str_attribute(type, "__module__");
    const auto name = str_attribute(type, "__qualname__");
    if (!module || *module != "numpy" || !name || *name != "ndarray") return nullptr;
    if (!ensure_numpy()) {
      PyErr_Clear();  // keep the element-wise path
      return nullptr;
    }
  }
  if (!PyArray_CheckExact(object)) return nullptr;
  auto* array = reinterpret_cast<PyArrayObject*>(object);
  return PyArray_NDIM(array) == 1 ? array : nullptr;
}

// A complex number is not a real one, whatever its imaginary part: the
// refusal float() gives Python's complex, also for NumPy's complex scalars
// (complex128 is a subclass of complex) and arrays, whose own conversion
// would drop the imaginary part with only a ComplexWarning.
Raised complex_refused() {
  PyErr_SetString(PyExc_TypeError, "must be real number, not complex");
  return raised;
}

bool holds_complex(PyArrayObject* array) {
  return PyTypeNum_ISCOMPLEX(PyArray_TYPE(array)) && PyArray_DIMS(array)[0] > 0;
}

// IEEE half to double, exactly as NumPy's scalar float() does it: every half
// is a double, and a NaN keeps its sign and payload (a signalling one too).
double half_to_double(std::uint16_t h) {
  const std::uint64_t sign = static_cast<std::uint64_t>(h & 0x8000u) << 48;
  const unsigned exponent = h & 0x7c00u;
  std::uint64_t bits = 0;
  if (exponent == 0x7c00u) {
    bits = sign | 0x7ff0000000000000ULL | (static_cast<std::uint64_t>(h & 0x03ffu) << 42);
  } else if (exponent != 0) {
    bits = sign | ((static_cast<std::uint64_t>(h & 0x7fffu) + 0xfc000u) << 42);
  } else if ((h & 0x03ffu) == 0) {
    bits = sign;
  } else {  // subnormal: normalise the significand
    unsigned significand = (h & 0x03ffu) << 1;
    std::uint64_t shift = 0;
    while ((significand & 0x0400u) == 0) {
      significand <<= 1;
      ++shift;
    }
    bits = sign | ((1023 - 15 - shift) << 52) | (static_cast<std::uint64_t>(significand & 0x03ffu) << 42);
  }
  return std::bit_cast<double>(bits);
}

// Reads element i as a T, whatever its alignment and byte order.
template <class T>
T element(const char* base, npy_intp stride, npy_intp i, bool swapped) {
  std::array<unsigned char, sizeof(T)> bytes;
  std::memcpy(bytes.data(), base + i * stride, sizeof(T));
  if (swapped) std::reverse(bytes.begin(), bytes.end());
  T value;
  std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

template <class T, class Convert>
std::vector<double> convert_elements(PyArrayObject* array, Convert convert) {
  const auto size = static_cast<std::size_t>(PyArray_DIMS(array)[0]);
  const char* base = static_cast<const char*>(PyArray_DATA(array));
  const npy_intp stride = PyArray_STRIDES(array)[0];
  const bool swapped = !PyArray_ISNOTSWAPPED(array);
  std::vector<double> values(size);
  for (std::size_t i = 0; i < size; ++i) {
    values[i] = convert(element<T>(base, stride, static_cast<npy_intp>(i), swapped));
  }
  return values;
}

template <class T>
std::vector<double> cast_elements(PyArrayObject* array) {
  return convert_elements<T>(array, [](T v) { return static_cast<double>(v); });
}

template <class Signed, class Unsigned>
std::vector<double> integer_elements(PyArrayObject* array) {
  return PyTypeNum_ISSIGNED(PyArray_TYPE(array)) ? cast_elements<Signed>(array) : cast_elements<Unsigned>(array);
}

// The values of a real vector as float() gives them element by element: the
// same C conversion of each element that NumPy's scalar __float__ applies,
// without a Python object per element. Not NumPy's own cast: that one warns
// (overflow of a long double, a signalling NaN) where float() is silent.
// Empty when the dtype is not a real number (bool, an integer or a
// floating-point type) or its element size is one this build does not know.
std::optional<std::vector<double>> real_values(PyArrayObject* array) {
  const int type = PyArray_TYPE(array);
  const auto size = static_cast<std::size_t>(PyArray_ITEMSIZE(array));
  if (type == NPY_BOOL) return convert_elements<std::uint8_t>(array, [](std::uint8_t v) { return v != 0 ? 1.0 : 0.0; });
  if (type == NPY_HALF) return convert_elements<std::uint16_t>(array, half_to_double);
  if (type == NPY_FLOAT && size == sizeof(float)) return cast_elements<float>(array);
  if (type == NPY_DOUBLE && size == sizeof(double)) return cast_elements<double>(array);
  if (type == NPY_LONGDOUBLE && size == sizeof(long double)) return cast_elements<long double>(array);
  if (PyTypeNum_ISINTEGER(type)) {
    switch (size) {
      case 1: return integer_elements<std::int8_t, std::uint8_t>(array);
      case 2: return integer_elements<std::int16_t, std::uint16_t>(array);
      case 4: return integer_elements<std::int32_t, std::uint32_t>(array);
      case 8: return integer_elements<std::int64_t, std::uint64_t>(array);
      default: break;
    }
  }
  return std::nullopt;
}

// Copies an array that passed the type test, reading its byte strides
// (any sign, any alignment) and its byte order.
void copy_strided(PyArrayObject* array, double* out, npy_intp rows, npy_intp cols, npy_intp row_stride,
                  npy_intp col_stride, bool out_column_major) {
  const char* base = static_cast<const char*>(PyArray_DATA(array));
  const bool swapped = !PyArray_ISNOTSWAPPED(array);
  for (npy_intp i = 0; i < rows; ++i) {
    const char* row = base + i * row_stride;
    for (npy_intp j = 0; j < cols; ++j) {
      out[out_column_major ? i + j * rows : i * cols + j] = element<double>(row, col_stride, j, swapped);
    }
  }
}

// Whether the array holds float64 values: NumPy's float64 or an equivalent
// type, in either byte order (the values are the same; only their storage
// differs, as with strides).
bool float64_values(PyArrayObject* array) {
  if (PyArray_TYPE(array) == NPY_DOUBLE) return true;
  PyArray_Descr* float64 = PyArray_DescrFromType(NPY_DOUBLE);
  const bool equivalent = PyArray_EquivTypes(PyArray_DESCR(array), float64) != 0;
  Py_DECREF(float64);
  return equivalent;
}

// The array if `object` is a float64 ndarray of `ndim` dimensions, else null
// with the conversion error set.
PyArrayObject* float64_array(PyObject* object, int ndim, std::string_view target) {
  if (!ensure_numpy()) return nullptr;
  if (!PyArray_Check(object)) {
    conversion_error(object, target);
    return nullptr;
  }
  auto* array = reinterpret_cast<PyArrayObject*>(object);
  if (PyArray_NDIM(array) != ndim || !float64_values(array)) {
    conversion_error(object, target);
    return nullptr;
  }
  borrow_for_reading(object);
  return array;
}

}  // namespace

std::string type_qualname(PyObject* object) {
  const auto name = str_attribute(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__");
  return name ? *name : std::string("<failed to extract type name>");
}

Raised conversion_error(PyObject* object, std::string_view target) {
  std::string message = "'";
  message += type_qualname(object);
  message += "' object cannot be converted to '";
  message += target;
  message += "'";
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return raised;
}

void prefix_argument_error(const char* name) {
  FetchedError old = FetchedError::fetch(true);
  if (old.type.get() != PyExc_TypeError) {
    std::move(old).restore();
    return;
  }
  const PyRef& old_value = old.value;
  PyRef text = PyRef::steal(old_value ? PyObject_Str(old_value.get()) : PyUnicode_FromString(""));
  if (!text) return;  // the failure of str() is the exception now
  PyRef message = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", name, text.get()));
  if (!message) return;
  PyRef replacement = PyRef::steal(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
  if (!replacement) return;
  if (old_value) {
    PyObject* cause = PyException_GetCause(old_value.get());  // new reference, or null
    if (cause != nullptr) PyException_SetCause(replacement.get(), cause);  // steals it
  }
  PyErr_SetObject(PyExc_TypeError, replacement.get());
}

Outcome<double> to_float(PyObject* object) {
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred() != nullptr) return raised;
  return value;
}

Outcome<std::uint64_t> to_count(PyObject* object) {
  PyRef integer = PyLong_Check(object) ? PyRef::borrow(object) : PyRef::steal(PyNumber_Index(object));
  if (!integer) return raised;
  const unsigned long long value = PyLong_AsUnsignedLongLong(integer.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) return raised;
  return static_cast<std::uint64_t>(value);
}

Outcome<bool> to_flag(PyObject* object) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  if (is_numpy_bool(object)) return numpy_bool(object);
  return conversion_error(object, kFlagTarget);
}

Outcome<std::vector<double>> to_float_sequence(PyObject* object) {
  if (PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, "a str cannot be converted into a list of numbers");
    return raised;
  }
  if (!PySequence_Check(object)) return conversion_error(object, kSequenceTarget);
  if (PyArrayObject* array = plain_vector(object)) {
    if (holds_complex(array)) return complex_refused();
    if (auto values = real_values(array)) return std::move(*values);
  }
  std::vector<double> values;
  const Py_ssize_t hint = PySequence_Size(object);
  if (hint < 0) {
    PyErr_Clear();  // only a capacity hint
  } else if (static_cast<std::size_t>(hint) > values.max_size()) {
    // No vector can ever hold that many numbers: the reservation would fail
    // with std::length_error, which is an allocation failure to the caller.
    return raised_no_memory();
  } else {
    // A length is only a claim: reserve no more than a modest block up front
    // and let the vector grow with what the iteration really yields.
    values.reserve(std::min(static_cast<std::size_t>(hint), kReserveCap));
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) return raised;
  std::size_t count = 0;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (PyComplex_Check(item.get())) return complex_refused();
    const Outcome<double> value = to_float(item.get());
    if (!value) return value.failure();
    values.push_back(*value);
    // An endless or enormous iterable must still yield to Ctrl-C.
    if (++count % kSignalCheckStride == 0 && PyErr_CheckSignals() != 0) return raised;
  }
  if (PyErr_Occurred() != nullptr) return raised;
  return values;
}

Outcome<Eigen::VectorXd> to_vector(PyObject* object) {
  PyArrayObject* array = float64_array(object, 1, kVectorTarget);
  if (array == nullptr) return raised;
  const npy_intp size = PyArray_DIMS(array)[0];
  Eigen::VectorXd copy(static_cast<Eigen::Index>(size));
  copy_strided(array, copy.data(), size, 1, PyArray_STRIDES(array)[0], 0, true);
  return copy;
}

Outcome<Eigen::MatrixXd> to_matrix(PyObject* object) {
  PyArrayObject* array = float64_array(object, 2, kMatrixTarget);
  if (array == nullptr) return raised;
  const npy_intp rows = PyArray_DIMS(array)[0];
  const npy_intp cols = PyArray_DIMS(array)[1];
  Eigen::MatrixXd copy(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
  copy_strided(array, copy.data(), rows, cols, PyArray_STRIDES(array)[0], PyArray_STRIDES(array)[1], true);
  return copy;
}

double parse_float_default(std::string_view text) {
  if (text == "nan" || text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "inf") return std::numeric_limits<double>::infinity();
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    morlith_core::fatal("malformed float default: " + std::string(text));
  }
  return value;
}

std::uint64_t parse_count_default(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    morlith_core::fatal("malformed count default: " + std::string(text));
  }
  return value;
}

bool parse_flag_default(std::string_view text) {
  if (text == "True") return true;
  if (text == "False") return false;
  morlith_core::fatal("malformed flag default: " + std::string(text));
}

void no_default(std::string_view text) {
  morlith_core::fatal("this parameter kind takes no default: " + std::string(text));
}

}  // namespace sarvek_py::binding
