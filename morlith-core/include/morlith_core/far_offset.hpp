#pragma once
// Data far from the origin: values at a common offset that is large beside
// their spread (timestamps in seconds, coordinates in metres, a sensor's
// baseline).
//
// A sum of such values rounds at the offset's magnitude, n times over, so a
// mean taken as Σx/n drifts by about √n/4 units in the last place of the
// offset: outside the data, at times, and every deviation from it carries the
// drift, which a variance then counts as spread. An iteration that stops on
// a step below tol·s never stops once one unit in the last place of the
// offset exceeds tol·s. Taken relative to a reference r near the values, the
// sums lose nothing to the offset: the difference of two doubles within a
// factor of two of each other is exact, so x − r is exact for every value
// near r, and r + Σ(x − r)/n rounds once, at the end. An estimate computed
// on x − r and moved back by r is the estimate of the data moved exactly to
// the origin, moved back.
//
// Estimators take that road only for data that are far, |centre| above
// kFarOffset spreads (the centre and the spread each estimator's own), so
// data within a few hundred spreads of the origin keep the plain sums and
// their bits; at 2^8 spreads the plain sums drift by about √n·2^-46 spreads,
// far below any tolerance a caller sets. A NaN centre
// or spread is never far; a spread of 0 is far from any centre but 0.

#include <cmath>

namespace morlith_core {

inline constexpr double kFarOffset = 256.0;

inline bool far_from_origin(double centre, double spread) { return std::abs(centre) > kFarOffset * spread; }

}  // namespace morlith_core
