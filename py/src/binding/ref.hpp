#pragma once
// PyRef: the one owner of a Python reference in this layer.
//
//   PyRef list = PyRef::steal(PyList_New(0));    // a new reference we now own
//   PyRef item = PyRef::borrow(PyTuple_GetItem(args, 0));  // +1 on a borrowed one
//   return list.release();                         // only when handing it back to the interpreter
//
// A null PyRef is the usual "a Python exception is set" marker of functions
// that return one. No bare PyObject* in this layer owns anything: a raw
// pointer is always borrowed.

#include "binding/python.hpp"

#include <utility>

namespace sarvek_py::binding {

class PyRef final {
 public:
  PyRef() noexcept = default;

  // Takes over a new reference (null allowed).
  [[nodiscard]] static PyRef steal(PyObject* object) noexcept { return PyRef(object); }
  // Adds a reference to a borrowed one (null allowed).
  [[nodiscard]] static PyRef borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return PyRef(object);
  }

  PyRef(const PyRef& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~PyRef() { Py_XDECREF(object_); }

  PyObject* get() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Gives the reference away; only for returning to the interpreter (or to an
  // API that steals it).
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }

 private:
  explicit PyRef(PyObject* object) noexcept : object_(object) {}

  PyObject* object_ = nullptr;
};

}  // namespace sarvek_py::binding
