// The module's entry: PyInit__sarvek_py and the registration list.
//
// To add a class or a function, put one line at its place in kRegistrations
// (the order is fixed: it is the order of the module's __all__) and include
// the header that declares its registration function.

#include <atomic>
#include <cstdint>

#include "binding/entry.hpp"
#include "binding/module_registry.hpp"
#include "binding/ref.hpp"
#include "datasets.hpp"
#include "error.hpp"
#include "loss.hpp"
#include "scale.hpp"
#include "regression/m_estimator.hpp"
#include "regression/mm_estimator.hpp"
#include "regression/regression_fit.hpp"
#include "regression/s_estimator.hpp"
#include "regression/lts_fit.hpp"
#include "regression/lts.hpp"
#include "location.hpp"
#include "regression/theil_sen.hpp"
#include "multivariate/scatter_fit.hpp"
#include "multivariate/mahalanobis.hpp"
#include "multivariate/tyler_fit.hpp"
#include "multivariate/tyler.hpp"
#include "multivariate/ogk.hpp"
#include "multivariate/m_scatter.hpp"
#include "multivariate/mcd.hpp"
#include "multivariate/mcd_fit.hpp"

namespace sarvek_py {

namespace {

using binding::PyRef;

constexpr const char* kModuleDoc =
    "The compiled extension module. Registered classes and functions are surfaced\n"
    "to users through the `sarvek_py` Python package.";

PyRef version(PyObject*) { return PyRef::steal(PyUnicode_FromString("0.1.0")); }
PyRef robust_error(PyObject*) { return PyRef::borrow(robust_error_type()); }

struct Registration {
  const char* name;
  PyRef (*make)(PyObject* module);  // a new reference, or null with an exception set
};

// In this order; each name enters __all__ as it is registered.
const Registration kRegistrations[] = {
    {"__version__", version},
    {"RobustError", robust_error},
    // classes: Loss, ScaleEstimator, LocationFit, HodgesLehmannFit, RegressionFit, LtsFit,
    // TheilSenFit, ScatterFit, McdFit, TylerFit, MEstimator, SEstimator, MMEstimator, Lts,
    // Mcd, Ogk, MScatter, Tyler
    {"Loss", loss_class},
    {"ScaleEstimator", scale_estimator_class},
    {"LocationFit", location_fit_class},
    {"HodgesLehmannFit", hodges_lehmann_fit_class},
    {"RegressionFit", regression::regression_fit_class},
    {"LtsFit", regression::lts_fit_class},
    {"TheilSenFit", theil_sen_fit_class},
    {"ScatterFit", multivariate::scatter_fit_class},
    {"McdFit", multivariate::mcd_fit_class},
    {"TylerFit", multivariate::tyler_fit_class},
    {"MEstimator", regression::m_estimator_class},
    {"SEstimator", regression::s_estimator_class},
    {"MMEstimator", regression::mm_estimator_class},
    {"Lts", regression::lts_class},
    {"Mcd", multivariate::mcd_class},
    {"Ogk", multivariate::ogk_class},
    {"MScatter", multivariate::m_scatter_class},
    {"Tyler", multivariate::tyler_class},
    // functions: least_squares, l1, huber, tukey, cauchy, welsch, andrews, hampel,
    // gaussian_efficiency, asymptotic_variance, breakdown_point, mad, qn, sn,
    // huber_proposal2, m_location, trimmed_mean, winsorized_mean, hodges_lehmann, theil_sen,
    // mahalanobis_distances, classical_covariance, distance_cutoff, outlier_flags
    {"least_squares", least_squares_function},
    {"l1", l1_function},
    {"huber", huber_function},
    {"tukey", tukey_function},
    {"cauchy", cauchy_function},
    {"welsch", welsch_function},
    {"andrews", andrews_function},
    {"hampel", hampel_function},
    {"gaussian_efficiency", gaussian_efficiency_function},
    {"asymptotic_variance", asymptotic_variance_function},
    {"breakdown_point", breakdown_point_function},
    {"mad", mad_function},
    {"qn", qn_function},
    {"sn", sn_function},
    {"huber_proposal2", huber_proposal2_function},
    {"m_location", m_location_function},
    {"trimmed_mean", trimmed_mean_function},
    {"winsorized_mean", winsorized_mean_function},
    {"hodges_lehmann", hodges_lehmann_function},
    {"theil_sen", theil_sen_function},
    {"mahalanobis_distances", multivariate::mahalanobis_distances_function},
    {"classical_covariance", multivariate::classical_covariance_function},
    {"distance_cutoff", multivariate::distance_cutoff_function},
    {"outlier_flags", multivariate::outlier_flags_function},
    {"datasets", datasets_submodule},
};

// The module body: stops at the first failure.
PyRef run_body(PyRef module) {
  if (!module) return PyRef();
  for (const Registration& registration : kRegistrations) {
    PyRef value = registration.make(module.get());
    if (!value || !binding::register_name(module.get(), registration.name, value.get())) return PyRef();
  }
  PyRef submodule = PyRef::steal(PyObject_GetAttrString(module.get(), "datasets"));
  if (!submodule || !enter_into_sys_modules(submodule.get())) return PyRef();
  return module;
}

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "_sarvek_py",  // m_name
    kModuleDoc,    // m_doc
    0,             // m_size: no per-module state
    nullptr,       // m_methods: the body adds every function itself
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The interpreter that imported us first: the module serves no other.
std::atomic<std::int64_t> g_interpreter{-1};
PyObject* g_module = nullptr;  // filled once, on the first successful body

PyRef initialise() {
  const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (current == -1) return PyRef();
  std::int64_t expected = -1;
  if (!g_interpreter.compare_exchange_strong(expected, current) && expected != current) {
    PyErr_SetString(PyExc_ImportError,
                    "sarvek_py does not support sub-interpreters: it is already loaded in another interpreter "
                    "of this process");
    return PyRef();
  }
  if (g_module != nullptr) return PyRef::borrow(g_module);
  PyRef module = run_body(PyRef::steal(PyModule_Create2(&g_definition, PYTHON_ABI_VERSION)));
  if (!module) return PyRef();
  if (g_module == nullptr) g_module = PyRef(module).release();
  return PyRef::borrow(g_module);
}

}  // namespace

}  // namespace sarvek_py

extern "C" PyMODINIT_FUNC PyInit__sarvek_py() {
  return sarvek_py::binding::guard([] { return sarvek_py::initialise(); });
}
