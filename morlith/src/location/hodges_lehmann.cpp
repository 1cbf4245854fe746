#include "morlith/location/hodges_lehmann.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "morlith_core/blocks.hpp"
#include "morlith_core/midpoint.hpp"
#include "morlith_core/order.hpp"
#include "morlith_core/pair_select.hpp"
#include "util/pair_buffer.hpp"

namespace morlith::location {
namespace {

morlith_core::Result<bool> holds_nan(std::span<const double> data, morlith_core::Interrupt interrupt) {
  bool found = false;
  const bool scanned = morlith_core::in_blocks(data.size(), 1, interrupt, [&](std::size_t begin, std::size_t end) {
    found = found || std::any_of(data.begin() + static_cast<std::ptrdiff_t>(begin),
                                 data.begin() + static_cast<std::ptrdiff_t>(end), [](double x) { return std::isnan(x); });
  });
  if (!scanned) return morlith_core::RobustError::interrupted();
  return found;
}

// Every Walsh average in one buffer. Kept for samples with a NaN: the payload
// and sign of a NaN average follow from which operand is a NaN, so only the
// averages themselves, formed in the sample's order, give the very bits.
morlith_core::Result<double> median_of_listed_averages(std::span<const double> data,
                                                       morlith_core::Interrupt interrupt) {
  const std::size_t n = data.size();
  std::vector<double> averages = util::internal::reserve_triangle(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (interrupt.requested(2 * (n - i))) return morlith_core::RobustError::interrupted();
    for (std::size_t j = i; j < n; ++j) averages.push_back(morlith_core::midpoint(data[j], data[i]));
  }
  return morlith_core::median_in_place(averages, interrupt);
}

// The averages of a sample without NaN, as four runs in total order: an
// infinity averages to itself with any finite value or an infinity of its
// sign, and to the invalid-operation NaN with one of the other sign; that NaN
// is negative on some processors and positive on others, so it leads or
// trails the runs as its sign bit says. The finite values' averages are
// selected without being listed, once sort() has ordered them.
class WalshRuns {
 public:
  explicit WalshRuns(std::span<const double> data) : data_(data) {}

  // Sets the finite values apart, in order, and counts the infinities; false
  // when the interrupt asked to stop. The rest needs this first.
  [[nodiscard]] bool sort(morlith_core::Interrupt interrupt) {
    finite_.reserve(data_.size());
    const bool taken = morlith_core::in_blocks(data_.size(), 1, interrupt, [&](std::size_t begin, std::size_t end) {
      for (const double x : data_.subspan(begin, end - begin)) take(x);
    });
    if (!taken || !morlith_core::sort_total_order(finite_, interrupt)) return false;
    const std::uint64_t m = finite_.size();
    negative_run_ = negative_ * m + negative_ * (negative_ + 1) / 2;
    positive_run_ = positive_ * m + positive_ * (positive_ + 1) / 2;
    finite_run_ = m * (m + 1) / 2;
    invalid_run_ = negative_ * positive_;
    // Formed from the data at run time, as the listed averages are: the
    // compiler's constant folding need not give the processor's NaN.
    const volatile double negative = negative_value_;
    const volatile double positive = positive_value_;
    invalid_ = (positive + negative) * 0.5;
    return true;
  }

  std::uint64_t size() const { return negative_run_ + finite_run_ + positive_run_ + invalid_run_; }

  // The average of rank g (0-based) in total order, once sorted.
  morlith_core::Result<double> at(std::uint64_t g, morlith_core::Interrupt interrupt) const {
    const bool invalid_first = std::signbit(invalid_);
    if (invalid_first) {
      if (g < invalid_run_) return invalid_;
      g -= invalid_run_;
    }
    if (g < negative_run_) return -std::numeric_limits<double>::infinity();
    g -= negative_run_;
    if (g < finite_run_) return morlith_core::select_walsh_average(finite_, g, interrupt);
    g -= finite_run_;
    if (g < positive_run_) return std::numeric_limits<double>::infinity();
    return invalid_;
  }

 private:
  void take(double x) {
    if (std::isfinite(x)) {
      finite_.push_back(x);
    } else if (x < 0) {
      ++negative_;
      negative_value_ = x;
    } else {
      ++positive_;
      positive_value_ = x;
    }
  }

  std::span<const double> data_;
  std::vector<double> finite_;
  std::uint64_t negative_ = 0;
  std::uint64_t positive_ = 0;
  double negative_value_ = 0.0;
  double positive_value_ = 0.0;
  std::uint64_t negative_run_ = 0;
  std::uint64_t positive_run_ = 0;
  std::uint64_t finite_run_ = 0;
  std::uint64_t invalid_run_ = 0;
  double invalid_ = 0.0;
};

}  // namespace

morlith_core::Result<double> hodges_lehmann(std::span<const double> data, morlith_core::Interrupt interrupt) {
  const std::size_t n = data.size();
  if (n == 0) return morlith_core::RobustError::insufficient_data(1, 0);
  // A count of averages beyond 64 bits: as far past any memory as the list
  // of them, and reported the same way, before a value is read.
  const std::uint64_t even_half = n % 2 == 0 ? n / 2 : (n + 1) / 2;
  const std::uint64_t other = n % 2 == 0 ? n + 1 : n;
  if (other > std::numeric_limits<std::uint64_t>::max() / even_half) throw std::bad_alloc();
  const morlith_core::Result<bool> has_nan = holds_nan(data, interrupt);
  if (!has_nan) return has_nan.error();
  if (*has_nan) {
    return median_of_listed_averages(data, interrupt);
  }
  // The median rule on the runs: the middle average, or the midpoint of the
  // lower and upper middle ones, in that order.
  WalshRuns runs(data);
  if (!runs.sort(interrupt)) return morlith_core::RobustError::interrupted();
  const std::uint64_t count = runs.size();
  const morlith_core::Result<double> upper = runs.at(count / 2, interrupt);
  if (!upper || count % 2 == 1) return upper;
  const morlith_core::Result<double> lower = runs.at(count / 2 - 1, interrupt);
  if (!lower) return lower;
  return morlith_core::midpoint(*lower, *upper);
}

}  // namespace morlith::location
