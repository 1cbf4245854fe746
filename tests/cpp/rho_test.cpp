/*
 * Checks the eight loss functions, each with rho, psi, weight and psi_prime, through one variant
 * so that every test can loop over all of them. eval turns an Op and a residual into a call on
 * whichever loss the variant holds, and same compares the results with NaN matching NaN and the
 * sign of zero counted. The tests go from exact values at zeros, boundaries, infinities and NaN,
 * through interior values against closed forms, to properties that hold for every loss: oddness of
 * psi, weight times r equal to psi, and derivatives matching central differences. The descriptive
 * accessors (tuning, redescending, supremum, constants) are checked last.
 */
#include "morlith_core/rho.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "morlith_core/rho/all.hpp"

namespace {

using namespace morlith_core::rho;

constexpr double INF = std::numeric_limits<double>::infinity();
// andrews_cut below is built from this literal, and the boundary cases expect psi' to be -1 at
// that product and 0 one ulp above it, so the product must land exactly where the loss puts its
// cut.
constexpr double PI = 3.141592653589793;
// Only std::isnan is ever asked of this value, so its sign and payload do not matter to any
// comparison here.
const double NaN = std::nan("");

// Every loss is a final value type behind the concept, and a bare constant
// never converts silently into a loss.
template <class L>
constexpr bool is_loss_type = RhoFunction<L> && std::is_final_v<L> &&
                              std::is_trivially_copyable_v<L>;
// Checked at compile time for each of the eight alternatives of the variant below, so a loss that
// stops being final or trivially copyable fails the build, not a test.
static_assert(is_loss_type<LeastSquares> && is_loss_type<L1> && is_loss_type<Huber> &&
              is_loss_type<TukeyBiweight> && is_loss_type<Cauchy> && is_loss_type<Welsch> &&
              is_loss_type<Andrews> && is_loss_type<Hampel>);
// Both must be false, so a bare number like 1.345 cannot be passed where a Huber or Tukey loss is
// expected; the constants below are built explicitly for that reason.
static_assert(!std::is_convertible_v<double, Huber> && !std::is_convertible_v<double, TukeyBiweight>);

using AnyTestLoss =
    std::variant<LeastSquares, L1, Huber, TukeyBiweight, Cauchy, Welsch, Andrews, Hampel>;

// Picks which of the four member functions eval calls; op_name turns it into text for failure
// messages.
enum class Op { Rho, Psi, Weight, PsiPrime };

const char* op_name(Op op) {
  switch (op) {
    case Op::Rho: return "rho";
    case Op::Psi: return "psi";
    case Op::Weight: return "weight";
    case Op::PsiPrime: return "psi_prime";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

double eval(const AnyTestLoss& loss, Op op, double r) {
  // The generic lambda is instantiated once per alternative; all four calls return double, so
  // every instantiation has the same return type as std::visit requires.
  return std::visit(
      [op, r](const auto& l) {
        switch (op) {
          case Op::Rho: return l.rho(r);
          case Op::Psi: return l.psi(r);
          case Op::Weight: return l.weight(r);
          case Op::PsiPrime: return l.psi_prime(r);
        }
        // Like op_name's fallback, only a value outside the enumerators gets here.
        return NaN;
      },
      loss);
}

// Equal as values, with NaN matching NaN and the sign of a zero significant.
bool same(double a, double b) {
  // A NaN on either side matches only a NaN on the other, whatever its sign.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // Plain == would accept -0.0 against 0.0; the signbit test makes, for example, L1's psi(-0.0) =
  // +0 and Tukey's psi'(c) = -0 distinguishable.
  return a == b && std::signbit(a) == std::signbit(b);
}

const double HUBER_K = 1.345;
const double TUKEY_C = 4.685;
const double CAUCHY_C = 2.3849;
const double WELSCH_C = 2.9846;
const double ANDREWS_C = 1.339;

const Huber HUBER{HUBER_K};
const TukeyBiweight TUKEY{TUKEY_C};
const Cauchy CAUCHY{CAUCHY_C};
const Welsch WELSCH{WELSCH_C};
const Andrews ANDREWS{ANDREWS_C};
// Hampel's a, b and c: psi rises to 2, stays flat to 4, then falls to zero at 8, and rho at 8 is
// a(b + c - a)/2 = 2 · 10 / 2 = 10.
const Hampel HAMPEL{2.0, 4.0, 8.0};

struct Named {
  std::string name;
  AnyTestLoss loss;
};

// Built once on first call and returned by reference; the names appear in messages and one test
// compares against "least_squares".
const std::vector<Named>& all_losses() {
  static const std::vector<Named> losses{
      {"least_squares", LeastSquares{}}, {"l1", L1{}},         {"huber", HUBER},
      {"tukey", TUKEY},                  {"cauchy", CAUCHY},   {"welsch", WELSCH},
      {"andrews", ANDREWS},              {"hampel", HAMPEL},
  };
  return losses;
}

// One ulp up or down from x, for probing just outside or just inside a region boundary.
double above(double x) { return std::nextafter(x, INF); }
double below(double x) { return std::nextafter(x, -INF); }

// Values that follow from the definitions bit for bit: zeros with their
// signs, region boundaries, infinities and NaN.
struct ExactCase {
  const char* loss;
  AnyTestLoss value;
  Op op;
  double r;
  double expected;
};

TEST(Loss, SpecialAndBoundaryValues) {
  // c²/6 for Tukey and 2c² for Andrews are the values rho must reach exactly at and beyond the
  // cut, including for INF and NaN, which those losses treat as beyond it.
  const double tukey_sup = (TUKEY_C * TUKEY_C) / 6.0;
  const double andrews_cut = PI * ANDREWS_C;
  const double andrews_sup = (ANDREWS_C * ANDREWS_C) * 2.0;
  const ExactCase cases[] = {
      // Least squares: psi is the identity, weight and psi' constant.
      {"ls", LeastSquares{}, Op::Rho, -3.0, 4.5},
      {"ls", LeastSquares{}, Op::Rho, NaN, NaN},
      {"ls", LeastSquares{}, Op::Psi, -0.0, -0.0},
      {"ls", LeastSquares{}, Op::Psi, NaN, NaN},
      {"ls", LeastSquares{}, Op::Weight, INF, 1.0},
      {"ls", LeastSquares{}, Op::Weight, NaN, 1.0},
      {"ls", LeastSquares{}, Op::PsiPrime, NaN, 1.0},
      // L1: sign(+-0) is +0, not a signed zero.
      {"l1", L1{}, Op::Rho, -3.0, 3.0},
      {"l1", L1{}, Op::Rho, NaN, NaN},
      {"l1", L1{}, Op::Psi, 0.0, 0.0},
      {"l1", L1{}, Op::Psi, -0.0, 0.0},
      {"l1", L1{}, Op::Psi, -1e-300, -1.0},
      {"l1", L1{}, Op::Psi, INF, 1.0},
      {"l1", L1{}, Op::Psi, -INF, -1.0},
      {"l1", L1{}, Op::Psi, NaN, NaN},
      {"l1", L1{}, Op::Weight, -0.0, 1.0},
      {"l1", L1{}, Op::Weight, -4.0, 0.25},
      {"l1", L1{}, Op::Weight, -INF, 0.0},
      {"l1", L1{}, Op::Weight, NaN, NaN},
      {"l1", L1{}, Op::PsiPrime, NaN, 0.0},
      // Huber: the kink belongs to the quadratic part.
      {"huber", HUBER, Op::Rho, -HUBER_K, (HUBER_K * HUBER_K) * 0.5},
      {"huber", HUBER, Op::Rho, INF, INF},
      {"huber", HUBER, Op::Rho, NaN, NaN},
      {"huber", HUBER, Op::Psi, -0.0, -0.0},
      {"huber", HUBER, Op::Psi, HUBER_K, HUBER_K},
      {"huber", HUBER, Op::Psi, -2.0, -HUBER_K},
      {"huber", HUBER, Op::Psi, INF, HUBER_K},
      {"huber", HUBER, Op::Psi, -INF, -HUBER_K},
      {"huber", HUBER, Op::Psi, NaN, NaN},
      {"huber", HUBER, Op::Weight, -0.0, 1.0},
      {"huber", HUBER, Op::Weight, -HUBER_K, 1.0},
      {"huber", HUBER, Op::Weight, -INF, 0.0},
      {"huber", HUBER, Op::Weight, NaN, 1.0},
      {"huber", HUBER, Op::PsiPrime, HUBER_K, 1.0},
      {"huber", HUBER, Op::PsiPrime, -HUBER_K, 1.0},
      {"huber", HUBER, Op::PsiPrime, above(HUBER_K), 0.0},
      {"huber", HUBER, Op::PsiPrime, NaN, 0.0},
      // Tukey: at |r| = c everything but rho has reached 0; NaN is beyond.
      {"tukey", TUKEY, Op::Rho, -TUKEY_C, tukey_sup},
      {"tukey", TUKEY, Op::Rho, INF, tukey_sup},
      {"tukey", TUKEY, Op::Rho, NaN, tukey_sup},
      {"tukey", TUKEY, Op::Psi, -0.0, -0.0},
      {"tukey", TUKEY, Op::Psi, TUKEY_C, 0.0},
      {"tukey", TUKEY, Op::Psi, -INF, 0.0},
      {"tukey", TUKEY, Op::Psi, NaN, 0.0},
      {"tukey", TUKEY, Op::Weight, -0.0, 1.0},
      {"tukey", TUKEY, Op::Weight, TUKEY_C, 0.0},
      {"tukey", TUKEY, Op::Weight, NaN, 0.0},
      {"tukey", TUKEY, Op::PsiPrime, 0.0, 1.0},
      // Inside at the boundary: (1 - 5)(1 - 1) is a negative zero.
      {"tukey", TUKEY, Op::PsiPrime, TUKEY_C, -0.0},
      {"tukey", TUKEY, Op::PsiPrime, above(TUKEY_C), 0.0},
      {"tukey", TUKEY, Op::PsiPrime, NaN, 0.0},
      // Cauchy: no regions, so NaN propagates; psi(inf) is inf/inf.
      {"cauchy", CAUCHY, Op::Rho, INF, INF},
      {"cauchy", CAUCHY, Op::Rho, NaN, NaN},
      {"cauchy", CAUCHY, Op::Psi, -0.0, -0.0},
      {"cauchy", CAUCHY, Op::Psi, -CAUCHY_C, -CAUCHY_C / 2.0},
      {"cauchy", CAUCHY, Op::Psi, INF, NaN},
      {"cauchy", CAUCHY, Op::Psi, NaN, NaN},
      {"cauchy", CAUCHY, Op::Weight, CAUCHY_C, 0.5},
      {"cauchy", CAUCHY, Op::Weight, -INF, 0.0},
      {"cauchy", CAUCHY, Op::Weight, NaN, NaN},
      {"cauchy", CAUCHY, Op::PsiPrime, CAUCHY_C, 0.0},
      {"cauchy", CAUCHY, Op::PsiPrime, NaN, NaN},
      // Welsch: rho reaches its supremum in floating point; psi(inf) is inf * 0.
      {"welsch", WELSCH, Op::Rho, 1e6, (WELSCH_C * WELSCH_C) * 0.5},
      {"welsch", WELSCH, Op::Rho, NaN, NaN},
      {"welsch", WELSCH, Op::Psi, -0.0, -0.0},
      {"welsch", WELSCH, Op::Psi, INF, NaN},
      {"welsch", WELSCH, Op::Psi, NaN, NaN},
      {"welsch", WELSCH, Op::Weight, -INF, 0.0},
      {"welsch", WELSCH, Op::Weight, NaN, NaN},
      {"welsch", WELSCH, Op::PsiPrime, 0.0, 1.0},
      // Andrews: pi c itself is inside (psi' = cos(pi) = -1); NaN is beyond.
      {"andrews", ANDREWS, Op::Rho, -andrews_cut, andrews_sup},
      {"andrews", ANDREWS, Op::Rho, INF, andrews_sup},
      {"andrews", ANDREWS, Op::Rho, NaN, andrews_sup},
      {"andrews", ANDREWS, Op::Psi, -0.0, -0.0},
      {"andrews", ANDREWS, Op::Psi, above(andrews_cut), 0.0},
      {"andrews", ANDREWS, Op::Psi, NaN, 0.0},
      {"andrews", ANDREWS, Op::Weight, -0.0, 1.0},
      {"andrews", ANDREWS, Op::Weight, -INF, 0.0},
      {"andrews", ANDREWS, Op::Weight, NaN, 0.0},
      {"andrews", ANDREWS, Op::PsiPrime, andrews_cut, -1.0},
      {"andrews", ANDREWS, Op::PsiPrime, -andrews_cut, -1.0},
      {"andrews", ANDREWS, Op::PsiPrime, above(andrews_cut), 0.0},
      {"andrews", ANDREWS, Op::PsiPrime, NaN, 0.0},
      // Hampel (2, 4, 8): inclusive boundaries for rho, psi and weight ...
      {"hampel", HAMPEL, Op::Rho, -2.0, 2.0},
      {"hampel", HAMPEL, Op::Rho, 4.0, 6.0},
      {"hampel", HAMPEL, Op::Rho, -6.0, 9.0},
      {"hampel", HAMPEL, Op::Rho, 8.0, 10.0},
      {"hampel", HAMPEL, Op::Rho, INF, 10.0},
      {"hampel", HAMPEL, Op::Rho, NaN, 10.0},
      {"hampel", HAMPEL, Op::Psi, -0.0, -0.0},
      {"hampel", HAMPEL, Op::Psi, -2.0, -2.0},
      {"hampel", HAMPEL, Op::Psi, 3.0, 2.0},
      {"hampel", HAMPEL, Op::Psi, 4.0, 2.0},
      {"hampel", HAMPEL, Op::Psi, -6.0, -1.0},
      {"hampel", HAMPEL, Op::Psi, 8.0, 0.0},
      {"hampel", HAMPEL, Op::Psi, -9.0, -0.0},
      {"hampel", HAMPEL, Op::Psi, NaN, NaN},
      {"hampel", HAMPEL, Op::Weight, -0.0, 1.0},
      {"hampel", HAMPEL, Op::Weight, 2.0, 1.0},
      {"hampel", HAMPEL, Op::Weight, -4.0, 0.5},
      {"hampel", HAMPEL, Op::Weight, 6.0, 4.0 / 24.0},
      {"hampel", HAMPEL, Op::Weight, 8.0, 0.0},
      {"hampel", HAMPEL, Op::Weight, -INF, 0.0},
      {"hampel", HAMPEL, Op::Weight, NaN, 0.0},
      // ... strict ones for psi'.
      {"hampel", HAMPEL, Op::PsiPrime, -0.0, 1.0},
      {"hampel", HAMPEL, Op::PsiPrime, below(2.0), 1.0},
      {"hampel", HAMPEL, Op::PsiPrime, -2.0, 0.0},
      {"hampel", HAMPEL, Op::PsiPrime, below(4.0), 0.0},
      {"hampel", HAMPEL, Op::PsiPrime, 4.0, -0.5},
      {"hampel", HAMPEL, Op::PsiPrime, -below(8.0), -0.5},
      {"hampel", HAMPEL, Op::PsiPrime, 8.0, 0.0},
      {"hampel", HAMPEL, Op::PsiPrime, NaN, 0.0},
      // With a = b there is no flat part: psi' jumps from 1 to -a/(c - b).
      {"hampel a=b", Hampel{2.0, 2.0, 8.0}, Op::PsiPrime, below(2.0), 1.0},
      {"hampel a=b", Hampel{2.0, 2.0, 8.0}, Op::PsiPrime, 2.0, -2.0 / 6.0},
      {"hampel a=b", Hampel{2.0, 2.0, 8.0}, Op::Psi, 5.0, 1.0},
  };
  // EXPECT_TRUE(same(...)) instead of EXPECT_EQ so that NaN results and the sign of zero results
  // are checked.
  for (const auto& c : cases) {
    const double got = eval(c.value, c.op, c.r);
    EXPECT_TRUE(same(got, c.expected))
        << c.loss << "." << op_name(c.op) << "(" << c.r << ") = " << got << ", expected "
        << c.expected;
  }
}

// Interior points against the textbook closed forms, written differently
// from the implementation; they agree to rounding.
struct FormulaCase {
  const char* loss;
  AnyTestLoss value;
  Op op;
  double r;
  double expected;
};

TEST(Loss, InteriorValuesMatchClosedForms) {
  const double k = HUBER_K;
  const double tc = TUKEY_C;
  const double cc = CAUCHY_C;
  const double wc = WELSCH_C;
  const double ac = ANDREWS_C;
  // u = (r/c)², the quantity Tukey's closed forms are written in; for r = 4, u = 16 / 21.949… ≈
  // 0.729.
  const auto tukey_u = [tc](double r) { return r * r / (tc * tc); };
  const FormulaCase cases[] = {
      {"ls", LeastSquares{}, Op::Rho, 1.5, 1.125},
      {"huber", HUBER, Op::Rho, 0.7, 0.245},
      {"huber", HUBER, Op::Rho, -2.5, k * 2.5 - k * k / 2.0},
      {"huber", HUBER, Op::Weight, 2.5, k / 2.5},
      {"tukey", TUKEY, Op::Rho, 2.0, tc * tc / 6.0 * (1.0 - std::pow(1.0 - tukey_u(2.0), 3))},
      {"tukey", TUKEY, Op::Psi, -3.0, -3.0 * std::pow(1.0 - tukey_u(3.0), 2)},
      {"tukey", TUKEY, Op::Weight, 1.0, std::pow(1.0 - tukey_u(1.0), 2)},
      {"tukey", TUKEY, Op::PsiPrime, 4.0, (1.0 - tukey_u(4.0)) * (1.0 - 5.0 * tukey_u(4.0))},
      {"cauchy", CAUCHY, Op::Rho, 1.3, cc * cc / 2.0 * std::log1p(1.69 / (cc * cc))},
      {"cauchy", CAUCHY, Op::Psi, 5.0, 5.0 * cc * cc / (cc * cc + 25.0)},
      {"cauchy", CAUCHY, Op::PsiPrime, 5.0,
       cc * cc * (cc * cc - 25.0) / std::pow(cc * cc + 25.0, 2)},
      {"welsch", WELSCH, Op::Rho, 1.3, wc * wc / 2.0 * -std::expm1(-1.69 / (wc * wc))},
      {"welsch", WELSCH, Op::Psi, -2.0, -2.0 * std::exp(-4.0 / (wc * wc))},
      {"welsch", WELSCH, Op::PsiPrime, 3.0, (1.0 - 18.0 / (wc * wc)) * std::exp(-9.0 / (wc * wc))},
      {"andrews", ANDREWS, Op::Rho, 2.0, ac * ac * (1.0 - std::cos(2.0 / ac))},
      {"andrews", ANDREWS, Op::Psi, -3.0, -ac * std::sin(3.0 / ac)},
      {"andrews", ANDREWS, Op::Weight, 3.0, ac * std::sin(3.0 / ac) / 3.0},
      {"andrews", ANDREWS, Op::PsiPrime, 1.0, std::cos(1.0 / ac)},
      {"hampel", HAMPEL, Op::Rho, 3.0, 2.0 * 3.0 - 2.0},
      {"hampel", HAMPEL, Op::Rho, 7.0, 0.5 * (8.0 * 3.0 - (49.0 - 16.0) / 2.0) + 8.0 - 2.0},
      {"hampel", HAMPEL, Op::Psi, 7.0, 0.5},
      {"hampel", HAMPEL, Op::Weight, -7.0, 0.5 / 7.0},
  };
  for (const auto& c : cases) {
    const double got = eval(c.value, c.op, c.r);
    // The tolerance is absolute near zero and relative above one: for an expected 0.245 it is
    // 1e-14, for an expected 25 it is 2.5e-13.
    EXPECT_NEAR(got, c.expected, 1e-14 * std::max(1.0, std::fabs(c.expected)))
        << c.loss << "." << op_name(c.op) << "(" << c.r << ")";
  }
}

TEST(Loss, AtZero) {
  for (const auto& [name, loss] : all_losses()) {
    EXPECT_TRUE(same(eval(loss, Op::Rho, 0.0), 0.0)) << name;
    // EXPECT_EQ here treats -0.0 and 0.0 as equal, so only the value of psi(0) is fixed, not its
    // sign.
    EXPECT_EQ(eval(loss, Op::Psi, 0.0), 0.0) << name;
    EXPECT_TRUE(same(eval(loss, Op::Weight, 0.0), 1.0)) << name;
    // Weight at either signed zero must be exactly 1, so no loss may compute it as psi(r)/r, which
    // would give 0/0.
    EXPECT_TRUE(same(eval(loss, Op::Weight, -0.0), 1.0)) << name;
  }
}

// Probes reach past every cut-off (Tukey's 4.685, Andrews' π · 1.339 ≈ 4.207, Hampel's 8), so the
// redescending tails are covered too.
const double PROBES[] = {0.3, 1.1, 1.7, 2.5, 3.3, 4.5, 5.5, 7.1, 9.5};

TEST(Loss, PsiIsOddAndWeightIsPsiOverR) {
  for (const auto& [name, loss] : all_losses()) {
    for (const double r : PROBES) {
      const double psi = eval(loss, Op::Psi, r);
      // Exactly odd, although beyond the cut-off both sides give +0.
      EXPECT_EQ(eval(loss, Op::Psi, -r), -psi) << name << " at " << r;
      for (const double x : {r, -r}) {
        // The tolerance scales with |psi|; beyond a cut-off psi is zero, so weight times x must
        // then be exactly zero as well.
        EXPECT_NEAR(eval(loss, Op::Weight, x) * x, eval(loss, Op::Psi, x),
                    1e-15 * std::fabs(eval(loss, Op::Psi, x)))
            << name << " at " << x;
      }
    }
  }
}

// No probe lies within 0.1 of a kink (Huber k, Tukey c, Andrews pi c,
// Hampel 2, 4, 8, L1 at 0), so central differences apply everywhere.
TEST(Loss, DerivativesMatchCentralDifferences) {
  // Truncation error of a central difference is of order h², and rounding error is about |rho| ·
  // 2.2e-16 / h; for least squares at 9.5, rho is 45.125, giving about 1e-8, well inside the 1e-7
  // bound.
  const double h = 1e-6;
  for (const auto& [name, loss] : all_losses()) {
    for (const double r0 : PROBES) {
      for (const double r : {r0, -r0}) {
        const double drho = (eval(loss, Op::Rho, r + h) - eval(loss, Op::Rho, r - h)) / (2 * h);
        const double dpsi = (eval(loss, Op::Psi, r + h) - eval(loss, Op::Psi, r - h)) / (2 * h);
        EXPECT_NEAR(drho, eval(loss, Op::Psi, r), 1e-7) << name << " rho' at " << r;
        EXPECT_NEAR(dpsi, eval(loss, Op::PsiPrime, r), 1e-7) << name << " psi' at " << r;
      }
    }
  }
}

TEST(Loss, WeightVanishesAtInfinityExceptLeastSquares) {
  for (const auto& [name, loss] : all_losses()) {
    // L1's weight 1/|r| becomes 0 at infinity, and every other bounded psi divided by an infinite
    // r does the same; only least squares keeps weight 1.
    const double expected = name == "least_squares" ? 1.0 : 0.0;
    EXPECT_EQ(eval(loss, Op::Weight, INF), expected) << name;
    EXPECT_EQ(eval(loss, Op::Weight, -INF), expected) << name;
  }
}

TEST(Loss, Descriptions) {
  const struct {
    const char* name;
    AnyTestLoss loss;
    double tuning;
    bool redescending;
    // nullopt for losses whose rho grows without bound, such as Cauchy's logarithm.
    std::optional<double> sup;
  } cases[] = {
      {"least_squares", LeastSquares{}, NaN, false, std::nullopt},
      {"l1", L1{}, NaN, false, std::nullopt},
      {"huber", HUBER, HUBER_K, false, std::nullopt},
      {"tukey", TUKEY, TUKEY_C, true, TUKEY_C * TUKEY_C / 6.0},
      {"cauchy", CAUCHY, CAUCHY_C, true, std::nullopt},
      {"welsch", WELSCH, WELSCH_C, true, WELSCH_C * WELSCH_C / 2.0},
      {"andrews", ANDREWS, ANDREWS_C, true, 2.0 * ANDREWS_C * ANDREWS_C},
      {"hampel", Hampel{1.5, 3.5, 8.0}, 1.5, true, 1.5 * (3.5 + 8.0 - 1.5) / 2.0},
  };
  for (const auto& c : cases) {
    std::visit(
        [&c](const auto& l) {
          // same() is used because losses without a tuning constant report NaN, which EXPECT_EQ
          // would never match.
          EXPECT_TRUE(same(l.tuning(), c.tuning)) << c.name;
          EXPECT_EQ(l.is_redescending(), c.redescending) << c.name;
          // Inside the lambda an ASSERT failure returns only from the lambda, so the loop still
          // goes on to the remaining cases.
          ASSERT_EQ(l.rho_sup().has_value(), c.sup.has_value()) << c.name;
          if (c.sup) {
            EXPECT_DOUBLE_EQ(*l.rho_sup(), *c.sup) << c.name;
            // The supremum is attained: beyond every region, or numerically.
            EXPECT_EQ(l.rho(1e6), *l.rho_sup()) << c.name;
          }
        },
        c.loss);
  }
}

TEST(Loss, ConstantAccessors) {
  // Each accessor must give back the constant it was built with, unrounded, so EXPECT_EQ rather
  // than a tolerance.
  EXPECT_EQ(HUBER.k(), HUBER_K);
  EXPECT_EQ(TUKEY.c(), TUKEY_C);
  EXPECT_EQ(CAUCHY.c(), CAUCHY_C);
  EXPECT_EQ(WELSCH.c(), WELSCH_C);
  EXPECT_EQ(ANDREWS.c(), ANDREWS_C);
  EXPECT_EQ(HAMPEL.a(), 2.0);
  EXPECT_EQ(HAMPEL.b(), 4.0);
  EXPECT_EQ(HAMPEL.c(), 8.0);
}

// A Huber loss whose corner lies beyond every residual is least squares.
TEST(Loss, HugeHuberConstantIsLeastSquares) {
  // With k = 1e300, every residual below, even 1e100, lies in the quadratic part, where rho(1e100)
  // = 5e199 is still finite.
  const Huber huge{1e300};
  const LeastSquares ls;
  // -0.0 is included so that psi's sign of zero must match least squares as well.
  for (const double r : {-1e10, -2.5, -0.0, 0.3, 7.1, 1e100}) {
    EXPECT_TRUE(same(huge.rho(r), ls.rho(r))) << r;
    EXPECT_TRUE(same(huge.psi(r), ls.psi(r))) << r;
    EXPECT_EQ(huge.weight(r), 1.0) << r;
    // Inside the quadratic part psi' is 1, so the comparison is exact; a residual beyond k would
    // give 0.
    EXPECT_EQ(huge.psi_prime(r), 1.0) << r;
  }
}

}  // namespace
