#pragma once
// Read borrows of array arguments in the borrow table that NumPy-using
// extensions of one process share.
//
// The table is the capsule "_RUST_NUMPY_BORROW_CHECKING_API" on NumPy's core
// multiarray module (numpy._core.multiarray, numpy.core.multiarray before
// NumPy 2): a versioned C struct of acquire/release functions and their state.
// Whoever needs it first creates it; everyone after uses that one, so a write
// borrow that another extension holds on an array (or on an overlapping view
// of the same memory) is seen here. We only ever take read borrows: arrays are
// copied before any computation.
//
// A read borrow is held from the conversion of an array argument until the
// entry point returns: call() opens a BorrowScope, the array converters
// register their arrays in the innermost scope of the calling thread, and the
// scope releases them when it ends. A conflicting borrow is a fatal internal
// failure.

#include <vector>

#include "binding/ref.hpp"

namespace sarvek_py::binding {

class BorrowScope final {
 public:
  BorrowScope() noexcept;
  ~BorrowScope();
  BorrowScope(const BorrowScope&) = delete;
  BorrowScope& operator=(const BorrowScope&) = delete;

 private:
  friend void borrow_for_reading(PyObject* array);
  BorrowScope* outer_;
  std::vector<PyRef> arrays_;  // released in reverse order
};

// Registers a read borrow of `array` (an ndarray) until the innermost scope of this thread
// ends (at once if there is none). Fatal if the table cannot be reached or a
// write borrow conflicts.
void borrow_for_reading(PyObject* array);

}  // namespace sarvek_py::binding
