/*
 * Adds names to a module and builds its function objects. register_name gets or creates the
 * __all__ list, appends the name, then sets the attribute, so the name is listed before it is
 * bound. new_function binds a method definition to the module under the module's current __name__.
 */
#include "binding/module_registry.hpp"

#include "morlith_core/fatal.hpp"

namespace sarvek_py::binding {

namespace {

// The module's __all__, created as an empty list if it has none.
PyRef all_list(PyObject* module) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (all) return all;
  // Only a missing attribute leads to a new list; any other lookup failure returns null with its
  // exception kept.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return PyRef();
  PyErr_Clear();
  all = PyRef::steal(PyList_New(0));
  if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return PyRef();
  return all;
}

}  // namespace

bool register_name(PyObject* module, const char* name, PyObject* value) {
  PyRef all = all_list(module);
  if (!all) return false;
  PyRef text = PyRef::steal(PyUnicode_FromString(name));
  if (!text) return false;
  if (PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    morlith_core::fatal(std::string("could not append '") + name + "' to __all__");
  }
  return PyObject_SetAttrString(module, name, value) == 0;
}

PyRef new_function(const PyMethodDef& def, PyObject* module) {
  PyRef module_name = PyRef::steal(PyObject_GetAttrString(module, "__name__"));
  if (!module_name) return PyRef();
  return PyRef::steal(PyCFunction_NewEx(const_cast<PyMethodDef*>(&def), module, module_name.get()));
}

}  // namespace sarvek_py::binding
