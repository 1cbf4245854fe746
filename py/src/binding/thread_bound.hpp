#pragma once
// Support for the one thread-bound class (RegressionFit): its value may be
// used and destroyed only on the thread that created it. classes.hpp applies
// these checks for every class whose value type says `thread_bound = true`.

#include <string_view>

#include "binding/python.hpp"

namespace sarvek_py::binding {

// The interpreter's identifier of the calling thread.
unsigned long current_thread();

// Use on another thread is a fatal internal failure (FatalError, raised in
// Python as the internal-error exception) whose message names the class and
// both thread identifiers.
void check_thread(std::string_view class_name, unsigned long owner);

// For tp_dealloc: true on the owner thread (destroy the value). Otherwise
// false (abandon the value, never destroy it) after handing a RuntimeError
// that names both threads to sys.unraisablehook; any exception pending on
// entry is preserved. `context` is the object given to the hook (the type).
bool released_on_owner_thread(std::string_view class_name, unsigned long owner, PyObject* context);

}  // namespace sarvek_py::binding
