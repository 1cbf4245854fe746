#pragma once
// Support for the one thread-bound class (RegressionFit): its value may be
// used and destroyed only on the thread that created it. classes.hpp applies
// these checks for every class whose value type says `thread_bound = true`.
//
// A thread is recognised by a serial number that it draws once, on its first
// need, from a process-wide counter: unlike the interpreter's thread ident
// (an address that the system hands to the next thread once one ends), a
// serial is never given twice, so a fit made on a finished thread can never
// pass for one of a later thread. The ident is kept for the messages only.

#include <cstdint>
#include <string_view>

#include "binding/python.hpp"

namespace sarvek_py::binding {

struct ThreadId {
  std::uint64_t serial;  // never reused within the process
  unsigned long ident;   // the interpreter's ident, as threading.get_ident() shows it
};

// The calling thread.
ThreadId current_thread();

// Use on another thread is a fatal internal failure (FatalError, raised in
// Python as the internal-error exception) whose message names the class and
// both thread identifiers.
void check_thread(std::string_view class_name, const ThreadId& owner);

// For tp_dealloc: true on the owner thread (destroy the value). Otherwise
// false (abandon the value, never destroy it) after handing a RuntimeError
// that names both threads to sys.unraisablehook; any exception pending on
// entry is preserved. `context` is the object given to the hook (the type).
bool released_on_owner_thread(std::string_view class_name, const ThreadId& owner, PyObject* context);

}  // namespace sarvek_py::binding
