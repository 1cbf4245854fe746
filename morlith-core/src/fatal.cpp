/*
 * Reports a broken invariant by throwing a FatalError that carries the message.
 */
#include "morlith_core/fatal.hpp"

#include <utility>

namespace morlith_core {

void fatal(std::string message) { throw FatalError(std::move(message)); }

}  // namespace morlith_core
