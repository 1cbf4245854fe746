/*
 * Joins each coefficient's Python-float text with ", " inside brackets; an empty vector gives
 * "[]".
 */
#include "regression/coefficient_text.hpp"

#include "morlith_core/number_text.hpp"

namespace sarvek_py::regression {

std::string coefficient_list_text(const Eigen::Ref<const Eigen::VectorXd>& coefficients) {
  std::string text = "[";
  for (Eigen::Index i = 0; i < coefficients.size(); ++i) {
    // The separator goes before every element except the first, so there is no trailing comma.
    if (i > 0) text += ", ";
    text += morlith_core::format_float_list_element(coefficients[i]);
  }
  text += "]";
  return text;
}

}  // namespace sarvek_py::regression
