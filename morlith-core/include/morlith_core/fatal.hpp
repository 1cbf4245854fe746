#pragma once
// The one path for a broken internal invariant.
//
// Such a failure is a bug, never a property of the user's data: it ends the
// current call, not the process. fatal() throws FatalError, which only the
// outermost layer (the Python entry points) catches and turns into its
// internal-error exception. Data-dependent failures are RobustError values.

#include <exception>
#include <string>

namespace morlith_core {

class FatalError final : public std::exception {
 public:
  explicit FatalError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

[[noreturn]] void fatal(std::string message);

}  // namespace morlith_core
