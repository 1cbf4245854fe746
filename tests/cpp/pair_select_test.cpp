// Selection in the sorted matrices of pairwise differences and Walsh
// averages, checked against the full lists sorted in IEEE total order at
// every rank, with limits shrunk so that small samples go through many
// bracketing and middle steps: ties put many ranks on a cut's edge, where an
// off-by-one in the counting sweeps or the cuts would show.

#include "morlith_core/pair_select.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "interrupt_fixture.hpp"
#include "morlith_core/order.hpp"

namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Deterministic values in [-0.5, 0.5).
double spread(std::uint64_t i, std::uint64_t salt) {
  const std::uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ULL ^ (salt * 0xBF58476D1CE4E5B9ULL);
  return static_cast<double>(h >> 40) / static_cast<double>(std::uint64_t{1} << 24) - 0.5;
}

// Sorted samples of 60 points.
std::vector<std::vector<double>> sorted_samples() {
  std::vector<std::vector<double>> samples(4);
  for (std::uint64_t i = 0; i < 60; ++i) {
    samples[0].push_back(spread(i, 1));
    samples[1].push_back(static_cast<double>(static_cast<int>(spread(i, 2) * 12.0)));  // heavy ties
    const double zeros[] = {-0.0, 0.0, 5e-324, -5e-324, 1.0};
    samples[2].push_back(zeros[i % 5]);  // signed zeros and subnormals
    samples[3].push_back(spread(i, 3) * 1.7e308 * 2.0);  // sums and differences overflow
  }
  for (auto& s : samples) std::sort(s.begin(), s.end(), morlith_core::total_less);
  return samples;
}

template <class Form, class Select>
void expect_every_rank(const std::vector<double>& x, std::size_t offset, Form form, Select select) {
  std::vector<double> listed;
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = i + offset; j < x.size(); ++j) listed.push_back(form(x[i], x[j]));
  }
  std::sort(listed.begin(), listed.end(), morlith_core::total_less);
  for (std::size_t k = 0; k < listed.size(); ++k) {
    ASSERT_EQ(bits(select(x, k)), bits(listed[k])) << "rank " << k << " of " << listed.size();
  }
}

// Lists at most 8 candidates; samples 2 (brackets mostly miss, so middle
// steps follow) or 64 (brackets mostly hold).
const morlith_core::internal::PairSelectLimits kLimits[] = {{8, 2, 2}, {8, 64, 64}};

TEST(PairSelect, DifferencesAtEveryRank) {
  for (const auto& limits : kLimits) {
    for (const auto& x : sorted_samples()) {
      expect_every_rank(x, 1, [](double a, double b) { return b - a; },
                        [&](const std::vector<double>& v, std::size_t k) {
                          return morlith_core::internal::select_pairwise_difference(v, k, limits);
                        });
    }
  }
}

TEST(PairSelect, WalshAveragesAtEveryRank) {
  for (const auto& limits : kLimits) {
    for (const auto& x : sorted_samples()) {
      // The standard's midpoint is the exact mean correctly rounded, which
      // (b + a) * 0.5 is wherever it does not overflow.
      expect_every_rank(x, 0, [](double a, double b) { return std::midpoint(b, a); },
                        [&](const std::vector<double>& v, std::size_t k) {
                          return morlith_core::internal::select_walsh_average(v, k, limits);
                        });
    }
  }
}

TEST(PairSelect, SmallestSamples) {
  const std::vector<double> one{3.0};
  EXPECT_EQ(morlith_core::select_walsh_average(one, 0), 3.0);
  const std::vector<double> two{1.0, 4.0};
  EXPECT_EQ(morlith_core::select_pairwise_difference(two, 0), 3.0);
  EXPECT_EQ(morlith_core::select_walsh_average(two, 1), 2.5);
}

TEST(PairSelect, DefaultLimitsOnALargeSample) {
  // With the limits that the estimators use, 1500 points take several
  // sampled bracketing steps before the last candidates are listed. The ranks
  // are Qn's and Hodges-Lehmann's and both ends; a quarter of the points are
  // tied, so cuts fall on runs of equal entries.
  std::vector<double> x;
  for (std::uint64_t i = 0; i < 1500; ++i) x.push_back(i % 4 == 0 ? 0.25 : spread(i, 4) * 3.0);
  std::sort(x.begin(), x.end(), morlith_core::total_less);
  std::vector<double> differences;
  std::vector<double> averages;
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = i; j < x.size(); ++j) {
      if (j > i) differences.push_back(x[j] - x[i]);
      averages.push_back((x[j] + x[i]) * 0.5);
    }
  }
  const std::uint64_t half = x.size() / 2;
  const std::uint64_t qn_rank = half * (half + 1) / 2 - 1;
  for (const std::uint64_t k : {std::uint64_t{0}, qn_rank, std::uint64_t{differences.size() / 2}, std::uint64_t{differences.size() - 1}}) {
    std::nth_element(differences.begin(), differences.begin() + static_cast<std::ptrdiff_t>(k), differences.end(),
                     morlith_core::total_less);
    EXPECT_EQ(bits(morlith_core::select_pairwise_difference(x, k)), bits(differences[k])) << k;
  }
  for (const std::uint64_t k : {std::uint64_t{0}, std::uint64_t{averages.size() / 2}, std::uint64_t{averages.size() - 1}}) {
    std::nth_element(averages.begin(), averages.begin() + static_cast<std::ptrdiff_t>(k), averages.end(),
                     morlith_core::total_less);
    EXPECT_EQ(bits(morlith_core::select_walsh_average(x, k)), bits(averages[k])) << k;
  }
}

TEST(PairSelect, InterruptStopsTheFirstSweep) {
  std::vector<double> x;
  for (std::uint64_t i = 0; i < (std::uint64_t{1} << 18); ++i) x.push_back(spread(i, 5));
  std::sort(x.begin(), x.end(), morlith_core::total_less);
  const std::uint64_t k = x.size() * 100;
  for (const bool walsh : {false, true}) {
    test_fixture::StopAtFirstPoll stop;
    const auto q = walsh ? morlith_core::select_walsh_average(x, k, stop.token())
                         : morlith_core::select_pairwise_difference(x, k, stop.token());
    ASSERT_FALSE(q) << walsh;
    EXPECT_EQ(q.error().kind(), morlith_core::ErrorKind::Interrupted);
    EXPECT_EQ(stop.polls(), 1);
  }
}

}  // namespace
