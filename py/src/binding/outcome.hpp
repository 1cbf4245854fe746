#pragma once
// Outcome<T>: what an entry-point body hands back to the edge.
//
// A body may succeed with a value, fail with a library RobustError (raised at
// the edge as the Python RobustError), or fail because a Python exception is
// already set (a failed coercion, a failed call into the interpreter): the
// `raised` marker. Bodies may also return a plain T or a morlith_core::Result<T>;
// the edge accepts all three.
//
//   Outcome<AnyLoss> loss = coerce_loss(obj, default_loss);
//   if (!loss) return loss.failure();            // propagates either kind
//   morlith_core::Result<Fit> fit = estimator.fit(x, y);
//   if (!fit) return fit.error();                 // a RobustError
//   return FitValue{std::move(*fit)};

#include <utility>
#include <variant>

#include "morlith_core/error.hpp"
#include "morlith_core/fatal.hpp"
#include "morlith_core/result.hpp"

namespace sarvek_py::binding {

// A Python exception is set in the interpreter and must reach the caller.
struct Raised final {};
inline constexpr Raised raised{};

// Either failure, without a value: what one Outcome hands to another.
class Failure final {
 public:
  Failure(Raised) {}                                                // NOLINT: implicit by design
  Failure(morlith_core::RobustError error) : state_(error) {}  // NOLINT: implicit by design

  bool is_raised() const { return std::holds_alternative<Raised>(state_); }
  // Sets the Python exception for this failure (to_py_err for a RobustError;
  // nothing for `raised`, which is already set).
  void restore() const;

 private:
  std::variant<Raised, morlith_core::RobustError> state_;
};

template <class T>
class [[nodiscard]] Outcome final {
 public:
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Outcome(Failure failure) : state_(std::in_place_index<1>, failure) {}   // NOLINT: implicit by design
  Outcome(Raised) : Outcome(Failure(raised)) {}                           // NOLINT: implicit by design
  Outcome(morlith_core::RobustError error) : Outcome(Failure(error)) {}   // NOLINT: implicit by design
  Outcome(morlith_core::Result<T> result)                                 // NOLINT: implicit by design
      : Outcome(result ? Outcome(std::move(*result)) : Outcome(result.error())) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& operator*() & { return *checked(); }
  const T& operator*() const& { return *checked(); }
  T&& operator*() && { return std::move(*checked()); }
  T* operator->() { return checked(); }
  const T* operator->() const { return checked(); }

  const Failure& failure() const {
    const Failure* failure = std::get_if<1>(&state_);
    if (failure == nullptr) morlith_core::fatal("Outcome::failure() called on a value");
    return *failure;
  }

 private:
  T* checked() {
    T* value = std::get_if<0>(&state_);
    if (value == nullptr) morlith_core::fatal("Outcome value read after a failure");
    return value;
  }
  const T* checked() const {
    const T* value = std::get_if<0>(&state_);
    if (value == nullptr) morlith_core::fatal("Outcome value read after a failure");
    return value;
  }

  std::variant<T, Failure> state_;
};

}  // namespace sarvek_py::binding
