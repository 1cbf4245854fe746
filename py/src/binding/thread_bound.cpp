#include "binding/thread_bound.hpp"

#include <string>

#include "binding/fetched_error.hpp"
#include "morlith_core/fatal.hpp"

namespace sarvek_py::binding {

unsigned long current_thread() { return PyThread_get_thread_ident(); }

void check_thread(std::string_view class_name, unsigned long owner) {
  const unsigned long current = current_thread();
  if (current == owner) return;
  morlith_core::fatal("the " + std::string(class_name) + " object is bound to the thread that created it (" +
                      std::to_string(owner) + ") and cannot be used from thread " + std::to_string(current));
}

bool released_on_owner_thread(std::string_view class_name, unsigned long owner, PyObject* context) {
  const unsigned long current = current_thread();
  if (current == owner) return true;
  FetchedError pending = FetchedError::fetch();
  const std::string message = "the " + std::string(class_name) + " object is being released on thread " +
                              std::to_string(current) + ", not on the thread that created it (" +
                              std::to_string(owner) + "); its value is abandoned";
  PyErr_SetString(PyExc_RuntimeError, message.c_str());
  PyErr_WriteUnraisable(context);
  std::move(pending).restore();
  return false;
}

}  // namespace sarvek_py::binding
