/*
 * Creates the RobustError class lazily and turns library errors into that Python exception.
 * robust_error_type caches the class in a process-wide pointer. PyErrRobust::restore looks the
 * class up only when it raises, so to_py_err can build a pending error without touching the
 * interpreter.
 */
#include "error.hpp"

#include "binding/fetched_error.hpp"
#include "morlith_core/fatal.hpp"

namespace sarvek_py {

namespace {

constexpr const char* kRobustErrorDoc = "Raised by robust estimation routines on invalid input or a failed fit.";

PyObject* g_robust_error = nullptr;  // process-wide, never released

}  // namespace

PyObject* robust_error_type() {
  if (g_robust_error != nullptr) return g_robust_error;
  PyObject* type = PyErr_NewExceptionWithDoc("sarvek_py.RobustError", kRobustErrorDoc, PyExc_ValueError, nullptr);
  if (type == nullptr) {
    // On failure, the pending exception's str() text is appended to the fatal message when it can
    // be obtained as UTF-8. PyErr_Clear drops any error raised by those conversion steps.
    const binding::FetchedError pending = binding::FetchedError::fetch();
    std::string reason;
    if (pending.value) {
      binding::PyRef str = binding::PyRef::steal(PyObject_Str(pending.value.get()));
      binding::PyRef bytes = str ? binding::PyRef::steal(PyUnicode_AsUTF8String(str.get())) : binding::PyRef();
      if (bytes) reason = std::string(" ") + PyBytes_AsString(bytes.get());
      PyErr_Clear();
    }
    morlith_core::fatal("Failed to initialize new exception type." + reason);
  }
  if (g_robust_error == nullptr) {
    g_robust_error = type;
  } else {
    Py_DECREF(type);  // filled in the meantime: the first class stays
  }
  return g_robust_error;
}

void PyErrRobust::restore() const {
  PyObject* type = robust_error_type();
  binding::PyRef text = binding::PyRef::steal(
      PyUnicode_FromStringAndSize(message_.data(), static_cast<Py_ssize_t>(message_.size())));
  // A message that is not valid UTF-8 fails here, and that decoding error stays set instead of
  // RobustError.
  if (!text) return;
  PyErr_SetObject(type, text.get());
}

PyErrRobust to_py_err(const morlith_core::RobustError& error) { return PyErrRobust(error.message()); }

}  // namespace sarvek_py
