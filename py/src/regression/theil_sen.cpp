#include "regression/theil_sen.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "binding/classes.hpp"
#include "binding/interrupt.hpp"
#include "binding/module_registry.hpp"
#include "morlith/regression/theil_sen.hpp"
#include "morlith_core/number_text.hpp"

namespace sarvek_py {

namespace {

using binding::arg;
using binding::Outcome;
using binding::PyRef;
using binding::Signature;
using morlith_core::format_float;

// 1 - 1/sqrt(2) as 1 - sqrt(0.5) in doubles; 1 - 1/math.sqrt(2) rounds to the
// next double up.
constexpr double kBreakdown = 0.2928932188134524;

// The efficiency is known (about 0.91 for uniform x) but does not follow from a
// loss function, unlike every efficiency the module reports; refusing is more
// honest than a number from another theory.
constexpr const char* kNoEfficiency =
    "Theil–Sen's Gaussian efficiency is a known constant but is not ρ-derivable, so it is not reported "
    "here; only breakdown_point() is.";

struct TheilSenFitValue {
  static constexpr std::string_view class_name = "TheilSenFit";
  double slope;
  double intercept;
};

constexpr Signature kPredict{"TheilSenFit.predict()", {arg("x")}, "The predicted response at ``x``."};
constexpr Signature kBreakdownPoint{"TheilSenFit.breakdown_point()",
                                    "Asymptotic breakdown point ``1 − 1/√2 ≈ 0.293``."};
constexpr Signature kGaussianEfficiency{
    "TheilSenFit.gaussian_efficiency()",
    "Not reported: Theil–Sen's Gaussian efficiency is a known constant but is\n"
    "**not** ρ-derivable, so only :meth:`breakdown_point` is exposed. Raises\n"
    "``NotImplementedError``."};

double slope(const TheilSenFitValue& self) { return self.slope; }
double intercept(const TheilSenFitValue& self) { return self.intercept; }

double predict(const TheilSenFitValue& self, double x) {
  // The product is rounded before the sum, as in the library's offsets: the
  // build is in ISO C++ mode, where GCC never fuses it into a multiply-add.
  const double fitted = x * self.slope;
  return fitted + self.intercept;
}

double breakdown_point(const TheilSenFitValue&) { return kBreakdown; }

binding::Raised gaussian_efficiency(const TheilSenFitValue&) {
  PyErr_SetString(PyExc_NotImplementedError, kNoEfficiency);
  return binding::raised;
}

std::string repr(const TheilSenFitValue& self) {
  return "TheilSenFit(slope=" + format_float(self.slope) + ", intercept=" + format_float(self.intercept) + ")";
}

PyObject* theil_sen_fit_type() {
  return binding::class_type<TheilSenFitValue>([](binding::ClassBuilder<TheilSenFitValue>& c) {
    c.doc("A fitted Theil–Sen simple-regression line ``y ≈ intercept + slope·x``.");
    c.property<slope>("slope", "The median-of-pairwise-slopes estimate.");
    c.property<intercept>("intercept", "The intercept, ``median(yᵢ − slope·xᵢ)``.");
    c.method<kPredict, predict>();
    c.method<kBreakdownPoint, breakdown_point>();
    c.method<kGaussianEfficiency, gaussian_efficiency>();
    c.repr<repr>();
  });
}

constexpr Signature kTheilSen{"theil_sen()",
                              {arg("x"), arg("y")},
                              "Fit a Theil–Sen line (median of pairwise slopes) to paired ``(x, y)`` data."};

Outcome<TheilSenFitValue> theil_sen(std::vector<double> x, std::vector<double> y) {
  binding::PythonInterrupt interrupt;
  const auto line = morlith::regression::theil_sen(x, y, interrupt.token());
  if (!line) return line.error();
  return TheilSenFitValue{line->slope, line->intercept};
}

}  // namespace

PyRef theil_sen_fit_class(PyObject*) { return PyRef::borrow(theil_sen_fit_type()); }
PyRef theil_sen_function(PyObject* module) { return binding::make_function<kTheilSen, theil_sen>(module); }

}  // namespace sarvek_py
