#pragma once
// Argument binding with the interpreter's wording:
//
//   1. positional arguments fill the first slots; too many →
//        "{} takes {} positional arguments but {} {} given"            (all required)
//        "{} takes from {} to {} positional arguments but {} {} given" (otherwise)
//   2. keywords in dictionary order: a parameter's name fills its slot;
//        "{} got multiple values for argument '{}'"  (slot already filled by position)
//        "{} got an unexpected keyword argument '{}'"
//   3. an empty required slot → "{} missing {} required positional argument(s): 'a', 'b', and 'c'"
//
// All TypeError; the first placeholder is the signature's full name.

#include <span>

#include "binding/python.hpp"
#include "binding/signature.hpp"

namespace sarvek_py::binding {

// Fills `slots` (one per parameter, in signature order) with borrowed
// references to the bound arguments, null where a parameter was left out.
// `kwargs` may be null. Returns false with the TypeError set.
[[nodiscard]] bool bind(const SignatureView& sig, PyObject* args, PyObject* kwargs, std::span<PyObject*> slots);

}  // namespace sarvek_py::binding
