#pragma once
// The Python face of the library's failures: the exception class RobustError
// (a ValueError subclass, "sarvek_py.RobustError") and to_py_err, which every
// entry point applies to a library RobustError before it returns.
//
// Bodies rarely call these directly: returning a RobustError (or a failed
// Result / Outcome) from an entry-point body raises it at the edge.

#include <string>

#include "binding/python.hpp"
#include "morlith_core/error.hpp"

namespace sarvek_py {

// The exception class, created on first use and kept for the life of the
// process (a borrowed reference). If the interpreter refuses to create it,
// that is a fatal internal failure ("Failed to initialize new exception type.").
PyObject* robust_error_type();

// A Python exception waiting to be raised: the class is looked up only when
// restore() sets it, with the message as its one argument.
class PyErrRobust final {
 public:
  explicit PyErrRobust(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  // Sets the interpreter's error indicator to RobustError(message).
  void restore() const;

 private:
  std::string message_;
};

// The library error as the Python exception to raise.
PyErrRobust to_py_err(const morlith_core::RobustError& error);

}  // namespace sarvek_py
