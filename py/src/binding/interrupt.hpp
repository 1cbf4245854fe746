#pragma once
// Ctrl-C for long calls. A body that runs a long library computation makes a
// PythonInterrupt and passes its token() down:
//
//   binding::PythonInterrupt interrupt;
//   auto fit = settings.fit(x, y, interrupt.token());
//   if (!fit) return fit.error();   // an interrupt raises KeyboardInterrupt
//
// Every millisecond or so of work the library asks; the answer comes from the
// interpreter's pending signal handlers, run on this thread with the lock held
// (the default SIGINT handler raises KeyboardInterrupt). The library then
// unwinds with RobustError::interrupted(), which the edge turns back into the
// exception the handler left set.

#include "binding/python.hpp"
#include "morlith_core/interrupt.hpp"

namespace sarvek_py::binding {

class PythonInterrupt final {
 public:
  PythonInterrupt() : source_(poll, nullptr) {}
  morlith_core::Interrupt token() { return morlith_core::Interrupt(source_); }

 private:
  static bool poll(void*) { return PyErr_CheckSignals() != 0; }

  morlith_core::InterruptSource source_;
};

}  // namespace sarvek_py::binding
