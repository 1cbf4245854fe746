#pragma once
// The Python face of the scales: the class `ScaleEstimator`, its four
// factories (mad, qn, sn, huber_proposal2), and coerce_scale, which every
// entry point taking a scale argument uses.

#include <string>
#include <string_view>

#include "binding/classes.hpp"
#include "binding/convert.hpp"
#include "binding/outcome.hpp"
#include "binding/ref.hpp"
#include "dispatch.hpp"

namespace sarvek_py {

// What a `ScaleEstimator` object holds; fixed when a factory makes it. The
// held numbers are visible to Python only through the repr.
struct ScaleValue {
  static constexpr std::string_view class_name = "ScaleEstimator";
  dispatch::AnyScale scale;
  std::string repr_text;  // built by the factory: "Qn(consistency=2.2219, finite_sample_correction=true)"
};

// A scale argument (a `ScaleEstimator`, a scale name, or absent/None) as an
// AnyScale. Absent gives `default_scale`; a name is matched after ASCII
// lower-casing and takes its own fixed constants. Failures are `raised` with
// TypeError "expected a ScaleEstimator, a scale-name string, or None" or
// ValueError "unknown scale name \"...\"" set; the caller returns them
// unchanged.
binding::Outcome<dispatch::AnyScale> coerce_scale(binding::Object obj, const dispatch::AnyScale& default_scale);

// Registration (module.cpp): each returns a new reference, or null with an
// exception set.
binding::PyRef scale_estimator_class(PyObject* module);
binding::PyRef mad_function(PyObject* module);
binding::PyRef qn_function(PyObject* module);
binding::PyRef sn_function(PyObject* module);
binding::PyRef huber_proposal2_function(PyObject* module);

}  // namespace sarvek_py
