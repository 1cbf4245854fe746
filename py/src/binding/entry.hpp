#pragma once
// Entry points: every function, method, property, constructor and __repr__ of
// the module runs its body through guard(), the one place that catches.
//
//   * a value              → converted by to_python (results.hpp)
//   * a RobustError        → the Python RobustError (to_py_err)
//   * `raised`             → the pending Python exception goes through
//   * std::bad_alloc, std::length_error → MemoryError
//   * FatalError, any other exception → the internal-error exception, with a
//     report on standard error
//
// call() adds binding (bind.hpp) and conversion (convert.hpp): the body is a
// plain C++ callable whose parameter types pick the converters.
//
//   PyObject* huber_entry(PyObject*, PyObject* args, PyObject* kwargs) {
//     return call(kHuber, args, kwargs, [](double k) -> Outcome<LossValue> {...});
//   }
//
// Usually one does not write such wrappers: make_function / ClassBuilder
// (module_registry.hpp, classes.hpp) instantiate them from a signature and a
// function pointer.

#include <cstddef>
#include <exception>
#include <new>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/bind.hpp"
#include "binding/borrow.hpp"
#include "binding/convert.hpp"
#include "binding/internal_error.hpp"
#include "binding/outcome.hpp"
#include "binding/ref.hpp"
#include "binding/results.hpp"
#include "binding/signature.hpp"
#include "morlith_core/fatal.hpp"
#include "morlith_core/result.hpp"

namespace sarvek_py::binding {

namespace detail {

template <class T>
struct is_outcome : std::false_type {};
template <class T>
struct is_outcome<Outcome<T>> : std::true_type {};
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<morlith_core::Result<T>> : std::true_type {};

// Converts whatever a body returned; null with an exception set on failure.
template <class R>
PyObject* finish(R&& result) {
  using U = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<U, Raised>) {
    return nullptr;
  } else if constexpr (std::is_same_v<U, Failure>) {
    result.restore();
    return nullptr;
  } else if constexpr (is_outcome<U>::value) {
    if (!result) {
      result.failure().restore();
      return nullptr;
    }
    return finish(std::move(*result));
  } else if constexpr (is_result<U>::value) {
    if (!result) {
      Failure(result.error()).restore();
      return nullptr;
    }
    return finish(std::move(*result));
  } else {
    return to_python(std::forward<R>(result)).release();
  }
}

template <class F>
struct callable_traits : callable_traits<decltype(&F::operator())> {};
template <class R, class... A>
struct callable_traits<R (*)(A...)> {
  using args = std::tuple<A...>;
};
template <class R, class... A>
struct callable_traits<R(A...)> : callable_traits<R (*)(A...)> {};
template <class C, class R, class... A>
struct callable_traits<R (C::*)(A...) const> : callable_traits<R (*)(A...)> {};
template <class C, class R, class... A>
struct callable_traits<R (C::*)(A...)> : callable_traits<R (*)(A...)> {};

// `const V&` arguments are converted as `const V*` and dereferenced.
template <class A>
struct converted {
  using type = std::remove_cvref_t<A>;
  static decltype(auto) pass(type& v) { return std::move(v); }
};
template <class A>
  requires std::is_reference_v<A> && std::is_const_v<std::remove_reference_t<A>> &&
           ClassValue<std::remove_cvref_t<A>>
struct converted<A> {
  using type = const std::remove_cvref_t<A>*;
  static const std::remove_cvref_t<A>& pass(type v) { return *v; }
};

// Converts slot I of `slots`; true on success, false with the prefixed
// exception set.
template <class A>
bool convert_slot(const Param& param, PyObject* slot, std::optional<typename converted<A>::type>& out) {
  using C = Converter<typename converted<A>::type>;
  auto value = slot != nullptr ? C::convert(slot) : C::absent(param.default_text);
  if (!value) {
    value.failure().restore();
    prefix_argument_error(param.name);
    return false;
  }
  out.emplace(std::move(*value));
  return true;
}

// Converts every slot in parameter order, stops at the first failure, then
// calls body(leading..., converted...).
template <class Args, std::size_t N, class Body, class... Leading, std::size_t... I>
PyObject* convert_and_call(const Param* params, const std::array<PyObject*, N>& slots, Body& body,
                           std::index_sequence<I...>, Leading&&... leading) {
  std::tuple<std::optional<typename converted<std::tuple_element_t<I, Args>>::type>...> values;
  const bool ok = (convert_slot<std::tuple_element_t<I, Args>>(params[I], slots[I], std::get<I>(values)) && ...);
  if (!ok) return nullptr;
  return finish(body(std::forward<Leading>(leading)...,
                     converted<std::tuple_element_t<I, Args>>::pass(*std::get<I>(values))...));
}

template <class Tuple, std::size_t Skip, class Seq>
struct tail_of;
template <class Tuple, std::size_t Skip, std::size_t... I>
struct tail_of<Tuple, Skip, std::index_sequence<I...>> {
  using type = std::tuple<std::tuple_element_t<I + Skip, Tuple>...>;
};

}  // namespace detail

// Runs `body` at the edge: see the table at the top of this file. `body`
// returns anything finish() accepts (a value, Outcome, Result, Failure, Raised,
// or a PyRef) and is called with no arguments.
template <class F>
PyObject* guard(F&& body) noexcept {
  try {
    return detail::finish(body());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    // A container asked for more than it can ever hold: to the caller this is
    // an allocation that failed, not a broken invariant.
    PyErr_NoMemory();
  } catch (const morlith_core::FatalError& error) {
    raise_internal_error(error.what());
  } catch (const std::exception& error) {
    raise_internal_error(error.what());
  } catch (...) {
    raise_internal_error({});
  }
  return nullptr;
}

// Binds args/kwargs to `sig`, converts every parameter with the converter of
// the body's corresponding parameter type, and calls
// body(leading..., converted...). The body's parameters after the `leading`
// ones must match the signature's parameters in number and order.
template <std::size_t N, class Body, class... Leading>
PyObject* call(const Signature<N>& sig, PyObject* args, PyObject* kwargs, Body body, Leading&&... leading) {
  return guard([&]() -> PyRef {
    using All = typename detail::callable_traits<Body>::args;
    constexpr std::size_t skip = sizeof...(Leading);
    static_assert(std::tuple_size_v<All> == N + skip,
                  "the body's parameters must match the signature's parameters");
    using Args = typename detail::tail_of<All, skip, std::make_index_sequence<N>>::type;
    std::array<PyObject*, N> slots{};
    const BorrowScope borrows;  // array arguments stay read-borrowed until the call returns
    if (!::sarvek_py::binding::bind(sig.view(), args, kwargs, std::span<PyObject*>(slots.data(), N))) return PyRef();
    PyObject* result = detail::convert_and_call<Args>(&sig[0], slots, body, std::make_index_sequence<N>(),
                                                      std::forward<Leading>(leading)...);
    return PyRef::steal(result);
  });
}

template <class Body, class... Leading>
PyObject* call(const Signature<0>&, PyObject*, PyObject*, Body body, Leading&&... leading) {
  // Zero-parameter entry points are METH_NOARGS: the interpreter refuses arguments.
  return guard([&] { return body(std::forward<Leading>(leading)...); });
}

}  // namespace sarvek_py::binding
