#pragma once
// The Python face of the losses: the class `Loss`, its eight factories
// (least_squares ... hampel), the module functions gaussian_efficiency,
// asymptotic_variance and breakdown_point, and coerce_loss, which every
// entry point taking a loss argument uses.

#include <string>
#include <string_view>

#include "binding/classes.hpp"
#include "binding/convert.hpp"
#include "binding/outcome.hpp"
#include "binding/ref.hpp"
#include "dispatch.hpp"

namespace sarvek_py {

// What a `Loss` object holds; fixed when a factory makes it.
struct LossValue {
  static constexpr std::string_view class_name = "Loss";
  dispatch::AnyLoss loss;
  std::string repr_text;  // built by the factory: "Huber(k=1.345)"
  std::string name;       // the family name: "Huber"
};

// A loss argument (a `Loss`, a loss name, or absent/None) as an AnyLoss.
// Absent gives `default_loss`. A name is matched after ASCII lower-casing and
// always takes its own fixed constants, never the caller's default. Failures
// are `raised` with TypeError "expected a Loss, a loss-name string, or None"
// or ValueError "unknown loss name \"...\"" set; the caller returns them
// unchanged.
binding::Outcome<dispatch::AnyLoss> coerce_loss(binding::Object obj, const dispatch::AnyLoss& default_loss);

// Registration (module.cpp): each returns a new reference, or null with an
// exception set.
binding::PyRef loss_class(PyObject* module);
binding::PyRef least_squares_function(PyObject* module);
binding::PyRef l1_function(PyObject* module);
binding::PyRef huber_function(PyObject* module);
binding::PyRef tukey_function(PyObject* module);
binding::PyRef cauchy_function(PyObject* module);
binding::PyRef welsch_function(PyObject* module);
binding::PyRef andrews_function(PyObject* module);
binding::PyRef hampel_function(PyObject* module);
binding::PyRef gaussian_efficiency_function(PyObject* module);
binding::PyRef asymptotic_variance_function(PyObject* module);
binding::PyRef breakdown_point_function(PyObject* module);

}  // namespace sarvek_py
