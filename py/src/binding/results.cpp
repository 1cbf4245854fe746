/*
 * Builds the Python objects that entry points hand back as results: scalars, strings, strided
 * double buffers, and tuples or lists of items already built. Every creation goes through
 * checked_result, which turns a MemoryError into std::bad_alloc, so that guard reports
 * MemoryError, and turns any other failed creation into a fatal internal failure carrying the
 * pending exception's text. Arrays come from new_float64_array, which fetches NumPy's table on
 * first use; their elements are copied one by one, following the caller's strides.
 */
#include "binding/results.hpp"

#include <new>
#include <string>

#include "binding/fetched_error.hpp"
#include "binding/numpy.hpp"
#include "morlith_core/fatal.hpp"

namespace sarvek_py::binding {

namespace {

// The pending exception's text (cleared), for a fatal report.
std::string take_pending_text() {
  const FetchedError pending = FetchedError::fetch();
  // A null value means nothing was pending; fetching also clears the exception, so the fatal
  // report runs with none set.
  if (!pending.value) return "no exception set";
  PyRef text = PyRef::steal(PyObject_Str(pending.value.get()));
  PyRef bytes = text ? PyRef::steal(PyUnicode_AsUTF8String(text.get())) : PyRef();
  if (!bytes) {
    PyErr_Clear();
    return "unprintable exception";
  }
  return PyBytes_AsString(bytes.get());
}

PyRef new_float64_array(int ndim, npy_intp* dims, bool column_major) {
  if (!ensure_numpy()) {
    morlith_core::fatal("failed to create a Python object for a result (NumPy import): " + take_pending_text());
  }
  return checked_result(PyArray_EMPTY(ndim, dims, NPY_DOUBLE, column_major ? 1 : 0), "an array");
}

}  // namespace

PyRef checked_result(PyObject* new_reference, const char* what) {
  // The exception is cleared first, since guard's bad_alloc handler sets a fresh MemoryError of
  // its own.
  if (new_reference == nullptr && PyErr_ExceptionMatches(PyExc_MemoryError) != 0) {
    PyErr_Clear();
    throw std::bad_alloc();
  }
  if (new_reference == nullptr) {
    morlith_core::fatal(std::string("failed to create a Python object for a result (") + what +
                        "): " + take_pending_text());
  }
  return PyRef::steal(new_reference);
}

PyRef float_result(double value) { return checked_result(PyFloat_FromDouble(value), "a float"); }
// The caller receives a new reference, so the shared singleton gets an added reference rather than
// being handed out bare.
PyRef bool_result(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }
PyRef int_result(long long value) { return checked_result(PyLong_FromLongLong(value), "an int"); }
PyRef uint_result(unsigned long long value) {
  return checked_result(PyLong_FromUnsignedLongLong(value), "an int");
}
PyRef str_result(std::string_view text) {
  return checked_result(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), "a str");
}
PyRef none_result() { return PyRef::borrow(Py_None); }

PyRef vector_result(const double* data, Py_ssize_t size, Py_ssize_t stride) {
  npy_intp dims[1] = {size};
  PyRef array = new_float64_array(1, dims, false);
  auto* out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
  // The stride counts doubles, not bytes: with size 3 and stride 2, the loop reads data[0],
  // data[2] and data[4].
  for (Py_ssize_t i = 0; i < size; ++i) out[i] = data[i * stride];
  return array;
}

PyRef matrix_result(const double* data, Py_ssize_t rows, Py_ssize_t cols, Py_ssize_t row_stride,
                    Py_ssize_t col_stride) {
  // Contiguous column-major (the Eigen default) keeps its layout; contiguous
  // row-major keeps its own; anything else is copied row-major.
  const bool column_major = row_stride == 1 && (col_stride == rows || cols <= 1) && !(col_stride == 1 && rows <= 1);
  // For rows 3 and cols 2 with row_stride 1 and col_stride 3, column_major is true and out[i + 3j]
  // keeps Eigen's layout; with row_stride 2 and col_stride 1, it is false and out[i * 2 + j] is
  // filled row-major.
  npy_intp dims[2] = {rows, cols};
  PyRef array = new_float64_array(2, dims, column_major);
  auto* out = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
  for (Py_ssize_t i = 0; i < rows; ++i) {
    for (Py_ssize_t j = 0; j < cols; ++j) {
      out[column_major ? i + j * rows : i * cols + j] = data[i * row_stride + j * col_stride];
    }
  }
  return array;
}

namespace detail {

PyRef tuple_result(std::vector<PyRef> items) {
  PyRef tuple = checked_result(PyTuple_New(static_cast<Py_ssize_t>(items.size())), "a tuple");
  for (std::size_t i = 0; i < items.size(); ++i) {
    // PyTuple_SetItem steals the item even when it fails, so releasing it here leaves no owner
    // behind to leak.
    if (PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), items[i].release()) < 0) {
      morlith_core::fatal("failed to fill a result tuple: " + take_pending_text());
    }
  }
  return tuple;
}

PyRef list_result(std::vector<PyRef> items) {
  PyRef list = checked_result(PyList_New(static_cast<Py_ssize_t>(items.size())), "a list");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), items[i].release()) < 0) {
      morlith_core::fatal("failed to fill a result list: " + take_pending_text());
    }
  }
  return list;
}

}  // namespace detail

}  // namespace sarvek_py::binding
