#pragma once
// The eight losses at once, for code that offers the whole choice.

#include "morlith_core/rho/andrews.hpp"
#include "morlith_core/rho/cauchy.hpp"
#include "morlith_core/rho/hampel.hpp"
#include "morlith_core/rho/huber.hpp"
#include "morlith_core/rho/l1.hpp"
#include "morlith_core/rho/least_squares.hpp"
#include "morlith_core/rho/tukey.hpp"
#include "morlith_core/rho/welsch.hpp"
