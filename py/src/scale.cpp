/*
 * Defines the Python ScaleEstimator type, its four factory functions and coerce_scale. Each
 * factory wraps a library scale in an AnyScale and stores it next to a repr text built from the
 * same arguments. A ScaleValue is therefore fixed once made, and its numbers show only through the
 * repr. scale() runs the held scale on a vector it owns, under a Python interrupt token, and
 * returns the library Result unchanged. coerce_scale lets other entry points accept a
 * ScaleEstimator object, a name from a fixed table, or nothing.
 */
#include "scale.hpp"

#include <optional>
#include <string>
#include <vector>

#include "binding/interrupt.hpp"
#include "binding/module_registry.hpp"
#include "binding/signature.hpp"
#include "morlith_core/number_text.hpp"
#include "morlith_core/result.hpp"
#include "morlith_core/scale.hpp"
#include "morlith_core/scale/huber_proposal2.hpp"
#include "morlith_core/scale/mad.hpp"
#include "morlith_core/scale/qn.hpp"
#include "morlith_core/scale/sn.hpp"
#include "names.hpp"

namespace sarvek_py {

namespace {

using binding::arg;
using binding::ClassBuilder;
using binding::PyRef;
using binding::Signature;
using dispatch::AnyScale;
using morlith_core::format_float;
namespace scale = morlith_core::scale;

// ---------------------------------------------------------------------------
// The class

constexpr const char* kScaleDoc =
    "A robust scale estimator: given a sample, return a Gaussian-consistent\n"
    "estimate of its spread `s` (used to standardise residuals as `r/s`).\n"
    "\n"
    "Construct one with a factory: :func:`mad`, :func:`qn`, :func:`sn`,\n"
    ":func:`huber_proposal2` (or the aliases ``Mad``, ``Qn``, ``Sn`` …).";

constexpr Signature kScale{"ScaleEstimator.scale()", {arg("data")},
                           "The robust scale of ``data`` (raises ``RobustError`` on degenerate input)."};

// The library's failures (too few values, a degenerate result, an invalid k,
// no convergence) reach Python as RobustError through the edge, and an
// interrupt as the handler's KeyboardInterrupt.
morlith_core::Result<double> scale_of(const ScaleValue& self, std::vector<double> data) {
  // The interrupt object lives for the whole computation, so its token stays valid until the scale
  // returns.
  binding::PythonInterrupt interrupt;
  // data arrives by value, so the library works on a vector this call owns. The Result's value or
  // failure is passed straight to the binder.
  return self.scale.scale(data, interrupt.token());
}
// This returns the text the factory stored, so the repr always matches the arguments the object
// was made with.
std::string scale_repr(const ScaleValue& self) { return self.repr_text; }

PyObject* scale_type() {
  return binding::class_type<ScaleValue>([](ClassBuilder<ScaleValue>& c) {
    c.doc(kScaleDoc);
    c.method<kScale, scale_of>();
    c.repr<scale_repr>();
  });
}

// ---------------------------------------------------------------------------
// The factories. None tests a value: a consistency of 0 or NaN, or a bad k,
// surfaces only when a scale is computed.

constexpr Signature kMad{"mad()", {arg("consistency", "1.482602218505602")},
                         "Median absolute deviation, ``s = consistency · median|rᵢ − median r|`` (the\n"
                         "default ``consistency = 1.4826`` makes it consistent for σ at the Gaussian)."};
// These defaults equal the constants in the name table for "qn" and "sn". A qn() call with no
// arguments therefore holds the same settings as the name "qn", and the same holds for sn().
constexpr Signature kQn{"qn()", {arg("consistency", "2.2219"), arg("finite_sample_correction", "True")},
                        "Rousseeuw & Croux's ``Qn`` scale (≈ 82% efficiency, 50% breakdown)."};
constexpr Signature kSn{"sn()", {arg("consistency", "1.1926"), arg("finite_sample_correction", "True")},
                        "Rousseeuw & Croux's ``Sn`` scale (≈ 58% efficiency, 50% breakdown)."};
constexpr Signature kHuberProposal2{"huber_proposal2()", {arg("k", "1.345")},
                                    "Huber's \"Proposal 2\" simultaneous location–scale estimate with tuning ``k``\n"
                                    "(default ``1.345``)."};

// The flag is written in lower case, as in the repr example in scale.hpp, rather than as Python's
// True/False.
const char* flag_text(bool flag) { return flag ? "true" : "false"; }

// "Qn(consistency=2.2219, finite_sample_correction=true)" and the Sn twin.
std::string corrected_repr(const char* head, double consistency, bool correction) {
  // For example, ("Sn", 1.1926, true) builds "Sn(consistency=" + format_float(1.1926) + ",
  // finite_sample_correction=true)".
  return std::string(head) + "(consistency=" + format_float(consistency) +
         ", finite_sample_correction=" + flag_text(correction) + ")";
}

// The consistency value is stored without a check, and the same number is formatted into the repr
// text.
ScaleValue mad(double consistency) {
  return ScaleValue{scale::Mad(consistency), "Mad(consistency=" + format_float(consistency) + ")"};
}
ScaleValue qn(double consistency, bool correction) {
  return ScaleValue{scale::Qn(consistency, correction), corrected_repr("Qn", consistency, correction)};
}
ScaleValue sn(double consistency, bool correction) {
  return ScaleValue{scale::Sn(consistency, correction), corrected_repr("Sn", consistency, correction)};
}
ScaleValue huber_proposal2(double k) {
  return ScaleValue{scale::HuberProposal2(k), "HuberProposal2(k=" + format_float(k) + ")"};
}

// ---------------------------------------------------------------------------
// Names accepted where a scale is expected, with their fixed constants.

struct NamedScale {
  // Each name is compared with an argument that is already lower-cased, so every entry must be
  // written in lower case to be reachable.
  std::string_view name;
  AnyScale scale;
};

// Three aliases map to the same Huber Proposal 2 setting at k = 1.345. The table is built at
// static initialisation, and each match returns a copy of the stored AnyScale.
const NamedScale kScaleNames[] = {
    {"mad", scale::Mad(morlith_core::scale::MAD_CONSISTENCY)},
    {"qn", scale::Qn(2.2219, true)},
    {"sn", scale::Sn(1.1926, true)},
    {"huber", scale::HuberProposal2(1.345)},
    {"proposal2", scale::HuberProposal2(1.345)},
    {"huber_proposal2", scale::HuberProposal2(1.345)},
};

}  // namespace

binding::Outcome<AnyScale> coerce_scale(binding::Object obj, const AnyScale& default_scale) {
  // An absent argument takes the caller's default, returned as a copy.
  if (!obj) return default_scale;
  // A ScaleEstimator object is checked before names and gives its stored scale, with the constants
  // its factory was called with.
  if (const ScaleValue* value = binding::value_of<ScaleValue>(obj.ptr)) return value->scale;
  // When lowered_name gives no name, the result is the TypeError. For example, "QN" lowers to "qn"
  // and matches the second entry.
  const std::optional<std::string> name = lowered_name(obj.ptr);
  if (!name) {
    PyErr_SetString(PyExc_TypeError, "expected a ScaleEstimator, a scale-name string, or None");
    return binding::raised;
  }
  // This is a linear search over the fixed table, and the first equal name wins.
  for (const NamedScale& named : kScaleNames) {
    if (named.name == *name) return named.scale;
  }
  // The message quotes the lowered name, so it shows the lower-case form rather than what the user
  // typed.
  PyErr_SetString(PyExc_ValueError, ("unknown scale name " + quoted_name(*name)).c_str());
  return binding::raised;
}

PyRef scale_estimator_class(PyObject*) { return PyRef::borrow(scale_type()); }
// Each factory becomes a module-level function whose parameter names and defaults come from the
// matching Signature above.
PyRef mad_function(PyObject* m) { return binding::make_function<kMad, mad>(m); }
PyRef qn_function(PyObject* m) { return binding::make_function<kQn, qn>(m); }
PyRef sn_function(PyObject* m) { return binding::make_function<kSn, sn>(m); }
PyRef huber_proposal2_function(PyObject* m) { return binding::make_function<kHuberProposal2, huber_proposal2>(m); }

}  // namespace sarvek_py
