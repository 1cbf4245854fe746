/*
 * Builds the datasets submodule: two zero-argument functions that each fetch a library data set
 * and return its X matrix and y vector as a pair, which to_python turns into a tuple of new
 * float64 arrays. datasets_submodule creates the module and registers both functions on it.
 * enter_into_sys_modules then lets the caller make the module importable under the package path.
 */
#include "datasets.hpp"

#include <utility>

#include "binding/module_registry.hpp"
#include "binding/results.hpp"
#include "morlith/datasets.hpp"

namespace sarvek_py {

namespace {

using binding::PyRef;
using binding::Signature;

constexpr Signature kStackloss{
    "stackloss()",
    "Brownlee's stack-loss data: 21 observations. Returns ``(X, y)`` with ``X``\n"
    "shaped ``21 × 3`` (air flow, water temperature, acid concentration) and ``y``\n"
    "the stack loss."};

constexpr Signature kStarsCyg{
    "stars_cyg()",
    "Hertzsprung–Russell diagram of star cluster CYG OB1: 47 stars. Returns\n"
    "``(X, y)`` with ``X`` shaped ``47 × 1`` (``log.Te``) and ``y`` (``log.light``).\n"
    "Cases 11, 20, 30, 34 are giant-star outliers."};

// X converts before y: the tuple is built in that order.
std::pair<PyRef, PyRef> as_arrays(const morlith::datasets::Dataset& data) {
  PyRef x = binding::to_python(data.x);
  PyRef y = binding::to_python(data.y);
  return {std::move(x), std::move(y)};
}

std::pair<PyRef, PyRef> stackloss() { return as_arrays(morlith::datasets::stackloss()); }
std::pair<PyRef, PyRef> stars_cyg() { return as_arrays(morlith::datasets::stars_cyg()); }

}  // namespace

PyRef datasets_submodule(PyObject*) {
  // The module parameter is not used, since the submodule is created on its own. Each failing step
  // returns an empty PyRef with the Python exception left set.
  PyRef submodule = PyRef::steal(PyModule_New("datasets"));
  if (!submodule) return PyRef();
  // Each function gets the submodule as its module. A null function or a failed register_name
  // stops the build early.
  PyRef stackloss_function = binding::make_function<kStackloss, stackloss>(submodule.get());
  if (!stackloss_function || !binding::register_name(submodule.get(), "stackloss", stackloss_function.get())) {
    return PyRef();
  }
  PyRef stars_function = binding::make_function<kStarsCyg, stars_cyg>(submodule.get());
  if (!stars_function || !binding::register_name(submodule.get(), "stars_cyg", stars_function.get())) {
    return PyRef();
  }
  return submodule;
}

bool enter_into_sys_modules(PyObject* submodule) {
  PyRef sys = PyRef::steal(PyImport_ImportModule("sys"));
  if (!sys) return false;
  PyRef modules = PyRef::steal(PyObject_GetAttrString(sys.get(), "modules"));
  if (!modules) return false;
  // The key is the dotted package path, while the module's own name stays "datasets".
  // PyObject_SetItem returns 0 on success and -1 with an exception set, so false always comes with
  // an exception.
  PyRef key = PyRef::steal(PyUnicode_FromString("sarvek_py.datasets"));
  return key && PyObject_SetItem(modules.get(), key.get(), submodule) == 0;
}

}  // namespace sarvek_py
