#include "binding/internal_error.hpp"

#include <string>

#include "binding/ref.hpp"

namespace sarvek_py::binding {

namespace {

constexpr const char* kInternalErrorDoc =
    "A broken internal invariant of sarvek_py: a bug in the library, not a problem\n"
    "with the input. Derived from BaseException so that ``except Exception`` does\n"
    "not hide it.";

PyObject* g_internal_error = nullptr;  // process-wide, never released

}  // namespace

PyObject* internal_error_type() {
  if (g_internal_error != nullptr) return g_internal_error;
  PyObject* type = PyErr_NewExceptionWithDoc("sarvek_py.InternalError", kInternalErrorDoc, PyExc_BaseException, nullptr);
  if (type == nullptr) return nullptr;
  if (g_internal_error == nullptr) {
    g_internal_error = type;
  } else {
    Py_DECREF(type);  // another thread stored one first; keep that
  }
  return g_internal_error;
}

void raise_internal_error(std::string_view message) {
  const std::string text(message.empty() ? kNoFailureText : message);
  // The report goes to sys.stderr; PySys_FormatStderr keeps any pending exception.
  PySys_FormatStderr("sarvek_py: internal error: %s\n", text.c_str());
  PyObject* type = internal_error_type();
  if (type == nullptr) return;  // the interpreter's refusal is the exception now
  // "replace": a failure text with broken UTF-8 must still become this exception.
  PyRef value =
      PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!value) return;
  PyErr_SetObject(type, value.get());
}

}  // namespace sarvek_py::binding
