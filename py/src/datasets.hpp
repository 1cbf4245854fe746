#pragma once
// The `datasets` submodule: the two built-in data sets as NumPy arrays.

#include "binding/ref.hpp"

namespace sarvek_py {

// A new submodule "datasets" holding `stackloss` and `stars_cyg`.
binding::PyRef datasets_submodule(PyObject* module);

// Stores the submodule in sys.modules under "sarvek_py.datasets" (its own
// name stays "datasets"). False with an exception set.
[[nodiscard]] bool enter_into_sys_modules(PyObject* submodule);

}  // namespace sarvek_py
