#pragma once
// The coefficient-list text of the regression reprs (RegressionFit, LtsFit):
// "[1.0, 2.5]", "[]", "[1e16, -2e-6, NaN]". Every element reads as a Python
// float (a point or an exponent is always there), unlike the bare number text
// used for scalars in the same reprs.

#include <string>

#include <Eigen/Core>

namespace sarvek_py::regression {

std::string coefficient_list_text(const Eigen::Ref<const Eigen::VectorXd>& coefficients);

}  // namespace sarvek_py::regression
