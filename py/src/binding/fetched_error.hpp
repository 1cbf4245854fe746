#pragma once
// The pending Python exception, taken out of the interpreter and owned.
//
// PyErr_Fetch / PyErr_Restore are the stable-ABI way to do this at the 3.10
// level; newer headers mark them deprecated in favour of calls that the 3.10
// ABI lacks, so the deprecation is silenced here, in this one place.

#include "binding/ref.hpp"

namespace sarvek_py::binding {

struct FetchedError {
  PyRef type;
  PyRef value;
  PyRef traceback;

  // Takes the pending exception (all null if none); `normalize` turns the
  // value into an instance of the type.
  static FetchedError fetch(bool normalize = false) {
    PyObject* t = nullptr;
    PyObject* v = nullptr;
    PyObject* tb = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    PyErr_Fetch(&t, &v, &tb);
    if (normalize && t != nullptr) PyErr_NormalizeException(&t, &v, &tb);
#pragma GCC diagnostic pop
    return FetchedError{PyRef::steal(t), PyRef::steal(v), PyRef::steal(tb)};
  }

  // Puts the exception back as the pending one.
  void restore() && {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    PyErr_Restore(type.release(), value.release(), traceback.release());
#pragma GCC diagnostic pop
  }
};

}  // namespace sarvek_py::binding
