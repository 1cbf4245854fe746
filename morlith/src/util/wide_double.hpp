#pragma once
// Double arithmetic whose exponent never overflows, for the few sums,
// products and quotients of finite data that leave the double range on the
// way to a result inside it.
//
// A WideDouble is f * 2^e with f = ±0 or 0.5 <= |f| < 1 (std::frexp's form)
// and an int exponent. Every operation rounds its exact result to 53
// significant bits, to nearest with ties to even, exactly as the double
// operation does; only the exponent has room. So a computation that stays in
// range gives the very bits of its double form, and one that does not gives
// the bits the double form gives on the data rescaled by a power of two:
// that keeps such results equivariant under rescaling. Below the double
// range nothing is rounded to the subnormal grid until to_double(), which is
// why callers use this form only where a double result overflowed.

#include <algorithm>
#include <cmath>
#include <limits>

namespace morlith::util::internal {

class WideDouble {
 public:
  // Of a finite double, exactly.
  static WideDouble of(double v) {
    int e = 0;
    const double f = std::frexp(v, &e);
    return WideDouble(f, e);
  }

  // a * b and a / b rounded once, for finite doubles or wide values (b != 0
  // in the quotient).
  // The fractions' product lies in [0.25, 1) and their quotient in (0.5, 2),
  // where a double operation rounds as the unbounded one does.
  static WideDouble product(double a, double b) {
    const WideDouble wa = of(a);
    const WideDouble wb = of(b);
    return normalized(wa.fraction_ * wb.fraction_, wa.exponent_ + wb.exponent_);
  }
  static WideDouble quotient(WideDouble a, double b) { return quotient(a, of(b)); }
  static WideDouble quotient(WideDouble a, WideDouble b) {
    return normalized(a.fraction_ / b.fraction_, a.exponent_ - b.exponent_);
  }

  // a - b rounded once, for finite doubles.
  static WideDouble difference(double a, double b) { return of(a) + of(b).negated(); }

  // a + b rounded once. Both are brought to the larger one's exponent, where
  // the larger fraction is at least 0.5; the smaller one drops below the
  // normal range only when it is 2^1021 times smaller, far under a quarter
  // ulp of the larger, which its own rounding then cannot move.
  friend WideDouble operator+(WideDouble a, WideDouble b) {
    if (a.fraction_ == 0.0) return b.fraction_ == 0.0 ? WideDouble(a.fraction_ + b.fraction_, 0) : b;
    if (b.fraction_ == 0.0) return a;
    const int top = std::max(a.exponent_, b.exponent_);
    return normalized(std::ldexp(a.fraction_, a.exponent_ - top) + std::ldexp(b.fraction_, b.exponent_ - top), top);
  }

  WideDouble negated() const { return WideDouble(-fraction_, exponent_); }
  WideDouble halved() const { return WideDouble(fraction_, exponent_ - 1); }
  WideDouble scaled(int power_of_two) const { return WideDouble(fraction_, exponent_ + power_of_two); }

  // The double, rounded to the subnormal grid below the normal range, and
  // ±inf beyond the largest double (every value with 53 bits and an exponent
  // of at most 1024 fits).
  double to_double() const {
    if (fraction_ != 0.0 && exponent_ > std::numeric_limits<double>::max_exponent) {
      return std::copysign(std::numeric_limits<double>::infinity(), fraction_);
    }
    return std::ldexp(fraction_, exponent_);
  }

  // |a| < |b|.
  friend bool magnitude_less(WideDouble a, WideDouble b) {
    if (b.fraction_ == 0.0) return false;
    if (a.fraction_ == 0.0) return true;
    if (a.exponent_ != b.exponent_) return a.exponent_ < b.exponent_;
    return std::abs(a.fraction_) < std::abs(b.fraction_);
  }

  // a before b in IEEE total order (-0 before +0).
  friend bool total_less(WideDouble a, WideDouble b) {
    const bool a_negative = std::signbit(a.fraction_);
    if (a_negative != std::signbit(b.fraction_)) return a_negative;
    return a_negative ? magnitude_less(b, a) : magnitude_less(a, b);
  }

 private:
  WideDouble(double fraction, int exponent) : fraction_(fraction), exponent_(exponent) {}

  // value * 2^shift for a finite double value.
  static WideDouble normalized(double value, int shift) { return of(value).scaled(shift); }

  double fraction_;
  int exponent_;
};

}  // namespace morlith::util::internal
