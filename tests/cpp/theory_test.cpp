#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "morlith_core/fatal.hpp"
#include "morlith_core/rho/all.hpp"
#include "morlith_core/theory/efficiency.hpp"
#include "morlith_core/theory/influence.hpp"
#include "morlith_core/theory/quadrature.hpp"
#include "morlith_core/theory/variance.hpp"

namespace {

using namespace morlith_core::theory;
using morlith_core::FatalError;
using morlith_core::rho::Huber;
using morlith_core::rho::L1;
using morlith_core::rho::LeastSquares;
using morlith_core::rho::TukeyBiweight;

constexpr double PI = 3.141592653589793;
static_assert(QUADRATURE_NODES == 128);

// The influence function refers to its loss, so a temporary loss is refused.
template <class L>
concept InfluenceOfTemporary = requires(L&& loss) { influence_function(std::move(loss), 1); };
static_assert(!InfluenceOfTemporary<Huber>);

void expect_relative(double got, double expected, double tol, const std::string& what) {
  EXPECT_NEAR(got, expected, tol * std::fabs(expected)) << what;
}

TEST(GaussHermite, OneAndTwoNodes) {
  const QuadratureRule one = gauss_hermite(1);
  ASSERT_EQ(one.nodes.size(), 1u);
  EXPECT_EQ(one.nodes[0], 0.0);
  EXPECT_EQ(one.weights[0], 1.0);

  // He_2(x) = x^2 - 1: nodes -1 and 1, each with half the mass.
  const QuadratureRule two = gauss_hermite(2);
  ASSERT_EQ(two.nodes.size(), 2u);
  EXPECT_NEAR(two.nodes[0], -1.0, 1e-15);
  EXPECT_NEAR(two.nodes[1], 1.0, 1e-15);
  EXPECT_NEAR(two.weights[0], 0.5, 1e-15);
  EXPECT_NEAR(two.weights[1], 0.5, 1e-15);
}

// An n-point rule is exact for polynomials of degree < 2n, so it reproduces
// the normal moments E[Z^2] = 1, E[Z^4] = 3, E[Z^6] = 15 once n > 3.
TEST(GaussHermite, SymmetricAscendingNormalisedAndExactOnMoments) {
  for (const std::size_t n : {3u, 4u, 7u, 20u, 64u, 128u}) {
    const QuadratureRule rule = gauss_hermite(n);
    ASSERT_EQ(rule.nodes.size(), n);
    ASSERT_EQ(rule.weights.size(), n);
    double mass = 0.0;
    double m2 = 0.0;
    double m4 = 0.0;
    double m6 = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double x = rule.nodes[k];
      const double w = rule.weights[k];
      if (k + 1 < n) {
        EXPECT_LT(x, rule.nodes[k + 1]) << "n=" << n << " k=" << k;
      }
      EXPECT_GT(w, 0.0) << "n=" << n << " k=" << k;
      EXPECT_NEAR(x, -rule.nodes[n - 1 - k], 1e-13 * std::max(1.0, std::fabs(x)))
          << "n=" << n << " k=" << k;
      expect_relative(w, rule.weights[n - 1 - k], 1e-10,
                      "weight symmetry n=" + std::to_string(n) + " k=" + std::to_string(k));
      mass += w;
      m2 += w * x * x;
      m4 += w * x * x * x * x;
      m6 += w * x * x * x * x * x * x;
    }
    EXPECT_NEAR(mass, 1.0, 1e-13) << n;
    EXPECT_NEAR(m2, 1.0, 1e-12) << n;
    if (n > 2) {
      EXPECT_NEAR(m4, 3.0, 1e-11) << n;
    }
    if (n > 3) {
      EXPECT_NEAR(m6, 15.0, 1e-10) << n;
    }
  }
}

// Reference: numpy.polynomial.hermite_e.hermegauss(128) (NumPy 2.4.6), with
// the weights divided by sqrt(2 pi) to integrate against the normal density.
TEST(GaussHermite, MatchesNumPyAt128Nodes) {
  const QuadratureRule rule = gauss_hermite(QUADRATURE_NODES);
  ASSERT_EQ(rule.nodes.size(), 128u);
  const struct {
    std::size_t index;
    double node;
    double weight;
  } reference[] = {
      {127, 21.625898907690555, 1.0150142860927032e-102},
      {100, 10.504525946545417, 1.364438040749053e-25},
      {64, 0.13857004990306981, 0.10950785080521372},
      {0, -21.625898907690555, 1.0150142860927032e-102},
  };
  for (const auto& r : reference) {
    const std::string at = "index " + std::to_string(r.index);
    expect_relative(rule.nodes[r.index], r.node, 1e-12, "node " + at);
    expect_relative(rule.weights[r.index], r.weight, 1e-12, "weight " + at);
  }
}

TEST(GaussHermite, ZeroNodesIsFatal) {
  for (const auto& call : {+[] { gauss_hermite(0); },
                           +[] { expect_psi_prime(LeastSquares{}, 0); }}) {
    try {
      call();
      ADD_FAILURE() << "expected FatalError";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.what(), "gauss_hermite requires n >= 1");
    }
  }
}

TEST(Theory, LeastSquaresIsTheReference) {
  const LeastSquares ls;
  EXPECT_NEAR(expect_psi_prime(ls, QUADRATURE_NODES), 1.0, 1e-13);
  EXPECT_NEAR(asymptotic_variance(ls, QUADRATURE_NODES), 1.0, 1e-13);
  EXPECT_NEAR(gaussian_efficiency(ls, QUADRATURE_NODES), 1.0, 1e-13);
}

// Each loss is checked twice: against the exact normal-model value, within
// what a 128-node rule achieves for its psi (a jump for L1, a kink for Huber,
// a kink in psi' for Tukey), and against the same 128-node sum formed by
// NumPy from hermegauss(128), which has to agree to rounding.
TEST(Theory, EfficienciesOfRobustLosses) {
  const Huber huber{1.345};
  const TukeyBiweight tukey{4.685};
  const L1 l1;
  const struct {
    const char* name;
    double efficiency;
    double slope;
    double exact_efficiency;
    double exact_slope;
    double tolerance;
  } cases[] = {
      // Exact: E|Z| = sqrt(2/pi), efficiency 2/pi.
      {"l1", gaussian_efficiency(l1, QUADRATURE_NODES), expect_psi_prime(l1, QUADRATURE_NODES),
       2.0 / PI, std::sqrt(2.0 / PI), 6e-3},
      // Exact: E[psi'] = 2 Phi(k) - 1, E[psi^2] = 2 Phi(k) - 1 - 2k phi(k) + 2k^2 (1 - Phi(k)),
      // evaluated with scipy.stats.norm (SciPy 1.17.1).
      {"huber", gaussian_efficiency(huber, QUADRATURE_NODES),
       expect_psi_prime(huber, QUADRATURE_NODES), 0.9500002597028676, 0.8213747654313259, 2e-3},
      // Exact: scipy.integrate.quad of psi^2 phi and psi' phi over [-c, c]
      // (epsabs = epsrel = 1e-14, SciPy 1.17.1).
      {"tukey", gaussian_efficiency(tukey, QUADRATURE_NODES),
       expect_psi_prime(tukey, QUADRATURE_NODES), 0.9499973500690464, 0.7577759186199082, 1e-6},
  };
  // The same sums over NumPy's rule, in the order l1, huber, tukey.
  const double numpy_rule[][2] = {
      {0.6407286403593684, 0.8004552706799852},
      {0.9502309284630587, 0.8204123628272342},
      {0.9499973061656635, 0.7577759011525038},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_NEAR(c.efficiency, c.exact_efficiency, c.tolerance) << c.name;
    EXPECT_NEAR(c.slope, c.exact_slope, c.tolerance) << c.name;
    expect_relative(c.efficiency, numpy_rule[i][0], 1e-12, std::string(c.name) + " efficiency");
    expect_relative(c.slope, numpy_rule[i][1], 1e-12, std::string(c.name) + " E[psi']");
  }
}

TEST(Theory, HuberInfluenceIsOddAndBounded) {
  const Huber huber{1.345};
  const auto influence = influence_function(huber, QUADRATURE_NODES);
  const double slope = expect_psi_prime(huber, QUADRATURE_NODES);
  EXPECT_EQ(influence.expected_psi_prime(), slope);
  const double bound = 1.345 / slope;
  const double inf = std::numeric_limits<double>::infinity();
  for (const double x : {0.0, 0.5, 1.0, 1.345, 2.0, 10.0, 1e12, inf}) {
    EXPECT_EQ(influence(-x), -influence(x)) << x;
    EXPECT_LE(std::fabs(influence(x)), bound) << x;
  }
  EXPECT_EQ(influence(0.5), 0.5 / slope);
  EXPECT_EQ(influence(10.0), bound);
  EXPECT_EQ(influence(-inf), -bound);
}

// A loss whose psi is -0 everywhere: the sum for E[psi'] starts at -0, so
// -0 terms keep their sign.
struct NegativeZeroScore final {
  double rho(double) const { return 0.0; }
  double psi(double) const { return -0.0; }
  double weight(double) const { return 1.0; }
  double psi_prime(double) const { return 0.0; }
  double tuning() const { return 0.0; }
  bool is_redescending() const { return false; }
  std::optional<double> rho_sup() const { return std::nullopt; }
};

TEST(Theory, ExpectationSumStartsAtNegativeZero) {
  const double e = expect_psi_prime(NegativeZeroScore{}, 1);
  EXPECT_EQ(e, 0.0);
  EXPECT_TRUE(std::signbit(e));
}

}  // namespace
