/*
 * Identifies threads by a serial drawn once per thread and enforces the owner-thread rule for
 * using and releasing thread-bound values. current_thread pairs that serial with the interpreter's
 * ident; check_thread and released_on_owner_thread compare only serials and use the idents solely
 * in their messages.
 */
#include "binding/thread_bound.hpp"

#include <atomic>
#include <string>

#include "binding/fetched_error.hpp"
#include "morlith_core/fatal.hpp"

namespace sarvek_py::binding {

namespace {

std::uint64_t thread_serial() {
  // The process-wide source of serials; 0 is never drawn.
  static std::atomic<std::uint64_t> next{1};
  // A thread_local is initialised once per thread, on its first call, so each thread keeps the
  // serial it first drew; relaxed ordering is enough because only the uniqueness of the fetch_add
  // results matters.
  thread_local const std::uint64_t serial = next.fetch_add(1, std::memory_order_relaxed);
  return serial;
}

}  // namespace

ThreadId current_thread() { return ThreadId{thread_serial(), PyThread_get_thread_ident()}; }

void check_thread(std::string_view class_name, const ThreadId& owner) {
  const ThreadId current = current_thread();
  if (current.serial == owner.serial) return;
  morlith_core::fatal("the " + std::string(class_name) + " object is bound to the thread that created it (" +
                      std::to_string(owner.ident) + ") and cannot be used from thread " +
                      std::to_string(current.ident));
}

bool released_on_owner_thread(std::string_view class_name, const ThreadId& owner, PyObject* context) {
  const ThreadId current = current_thread();
  if (current.serial == owner.serial) return true;
  // The pending exception is fetched first because PyErr_SetString would replace it. It is
  // restored after PyErr_WriteUnraisable has reported and cleared the RuntimeError, so the
  // caller's error state is left as it was.
  FetchedError pending = FetchedError::fetch();
  const std::string message = "the " + std::string(class_name) + " object is being released on thread " +
                              std::to_string(current.ident) + ", not on the thread that created it (" +
                              std::to_string(owner.ident) + "); its value is abandoned";
  PyErr_SetString(PyExc_RuntimeError, message.c_str());
  PyErr_WriteUnraisable(context);
  std::move(pending).restore();
  return false;
}

}  // namespace sarvek_py::binding
