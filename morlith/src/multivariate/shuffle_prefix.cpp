#include "morlith/multivariate/shuffle_prefix.hpp"

#include <algorithm>

namespace morlith::multivariate::internal {

void shuffle_prefix(util::ChaCha8& generator, std::uint64_t n, std::size_t count, std::vector<std::uint64_t>& out) {
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, n)));
  const std::uint64_t head = out.size();
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t j = generator.below(i + 1);
    if (i < head) {
      // Inside the prefix: the ordinary exchange, row i entering at i.
      out[static_cast<std::size_t>(i)] = out[static_cast<std::size_t>(j)];
      out[static_cast<std::size_t>(j)] = i;
    } else if (j < head) {
      out[static_cast<std::size_t>(j)] = i;
    }
  }
}

}  // namespace morlith::multivariate::internal
