/*
 * Holds either a T or a RobustError in a variant, with index 0 for the value and 1 for the error.
 * The implicit constructors let a function return either one directly. Each accessor checks which
 * one is held and ends the call through fatal() on misuse, so misuse is a FatalError rather than a
 * read of the wrong alternative.
 */
#pragma once
// Result<T>: a value or a RobustError, in the manner of std::expected.
//
//   Result<double> s = mad.scale(data);
//   if (!s) return s.error();
//   use(*s);

#include <type_traits>
#include <utility>
#include <variant>

#include "morlith_core/error.hpp"
#include "morlith_core/fatal.hpp"

namespace morlith_core {

template <class T>
class [[nodiscard]] Result final {
  // With T equal to RobustError the two constructors would take the same type, so a returned error
  // could not be told from a value.
  static_assert(!std::is_same_v<T, RobustError>);

 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(RobustError error) : state_(std::in_place_index<1>, error) {}   // NOLINT: implicit by design

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  const T& value() const& { return *get_if_value(); }
  T& value() & { return *get_if_value(); }
  T&& value() && { return std::move(*get_if_value()); }

  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  // On a temporary Result this moves the value out instead of copying it.
  T&& operator*() && { return std::move(*this).value(); }
  const T* operator->() const { return get_if_value(); }
  T* operator->() { return get_if_value(); }

  const RobustError& error() const {
    const RobustError* error = std::get_if<1>(&state_);
    // Asking a value for its error is a bug, not a data failure, so it throws instead of returning
    // a RobustError.
    if (error == nullptr) fatal("Result::error() called on a value");
    return *error;
  }

 private:
  const T* get_if_value() const {
    const T* value = std::get_if<0>(&state_);
    if (value == nullptr) fatal("Result::value() called on an error");
    return value;
  }
  T* get_if_value() {
    T* value = std::get_if<0>(&state_);
    if (value == nullptr) fatal("Result::value() called on an error");
    return value;
  }

  std::variant<T, RobustError> state_;
};

}  // namespace morlith_core
