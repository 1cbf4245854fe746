#pragma once
// Registration of names on a module, and module functions.
//
// module.cpp runs one registration per line, in the module's fixed order:
//
//   {"huber", huber_function},      // PyRef huber_function(PyObject* module)
//
// where the registering file defines
//
//   constexpr Signature kHuber{"huber()", {arg("k", "1.345")}, "Huber's loss ..."};
//   Outcome<LossValue> huber(double k) { ... }
//   PyRef huber_function(PyObject* module) { return make_function<kHuber, huber>(module); }

#include "binding/entry.hpp"
#include "binding/ref.hpp"
#include "binding/signature.hpp"

namespace sarvek_py::binding {

// Appends `name` to the module's __all__ (creating the list if the module has
// none), then sets the attribute. Steals nothing; false with an exception set.
// A failure to append is a fatal internal failure.
[[nodiscard]] bool register_name(PyObject* module, const char* name, PyObject* value);

// A built-in function object bound to `module`, reporting the module's current
// __name__ as its __module__.
PyRef new_function(const PyMethodDef& def, PyObject* module);

namespace detail {

template <const auto& Sig, auto Fn>
PyObject* function_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  return call(Sig, args, kwargs, Fn);
}

template <const auto& Sig, auto Fn>
PyObject* noargs_function_entry(PyObject*, PyObject*) {
  return guard([] { return Fn(); });
}

}  // namespace detail

// The function object for Fn with signature Sig (a "name()" signature). Fn
// takes the converted parameters; with none it is METH_NOARGS. The method
// definition (name, flags, "name(sig)\n--\n\ndoc") is built once per process.
template <const auto& Sig, auto Fn>
PyRef make_function(PyObject* module) {
  static const std::string name(Sig.view().short_name());
  static const std::string doc = Sig.view().docstring();
  static PyMethodDef def = [] {
    PyMethodDef d{};
    d.ml_name = name.c_str();
    d.ml_doc = doc.c_str();
    if constexpr (std::remove_cvref_t<decltype(Sig)>::size() == 0) {
      d.ml_meth = &detail::noargs_function_entry<Sig, Fn>;
      d.ml_flags = METH_NOARGS;
    } else {
      d.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::function_entry<Sig, Fn>));
      d.ml_flags = METH_VARARGS | METH_KEYWORDS;
    }
    return d;
  }();
  return new_function(def, module);
}

}  // namespace sarvek_py::binding
