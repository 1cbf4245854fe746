#pragma once
// Long loops over a sample that can be stopped. A loop charges its interrupt
// once per block of indices, so that a block costs a few tenths of a
// millisecond and the charge one add and compare per block.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "morlith_core/interrupt.hpp"

namespace morlith_core {

// Indices per block: a few tenths of a millisecond of the cheapest pass.
inline constexpr std::size_t kBlock = std::size_t{1} << 16;

// Runs body(begin, end) over [0, count) in blocks of `block` indices, charging
// each block `work_per_index` units first; false as soon as the interrupt asks
// to stop.
template <class Body>
bool in_blocks(std::size_t count, std::uint64_t work_per_index, Interrupt interrupt, Body&& body,
               std::size_t block = kBlock) {
  for (std::size_t begin = 0; begin < count; begin += block) {
    const std::size_t end = std::min(count, begin + block);
    if (interrupt.requested(work_per_index * (end - begin))) return false;
    body(begin, end);
  }
  return true;
}

// A fresh buffer's first touch of each page costs about as much as a pass, so
// large buffers are filled a block at a time too.
inline constexpr std::uint64_t kFreshWork = 4;

// Grows `values` to `count` elements, the new ones copies of `value`; false
// when the interrupt asked to stop.
template <class T>
bool grow_in_blocks(std::vector<T>& values, std::size_t count, const T& value, Interrupt interrupt) {
  values.reserve(count);
  const std::size_t from = values.size();
  return in_blocks(count - from, kFreshWork, interrupt,
                   [&](std::size_t, std::size_t end) { values.resize(from + end, value); });
}

// Copies `from` into the start of `to` (at least as long); false when the
// interrupt asked to stop.
template <class T>
bool copy_in_blocks(std::span<const T> from, std::span<T> to, Interrupt interrupt) {
  return in_blocks(from.size(), 1, interrupt, [&](std::size_t begin, std::size_t end) {
    std::copy(from.begin() + static_cast<std::ptrdiff_t>(begin), from.begin() + static_cast<std::ptrdiff_t>(end),
              to.begin() + static_cast<std::ptrdiff_t>(begin));
  });
}

// Appends `from` to `to`; false when the interrupt asked to stop.
template <class T>
bool append_in_blocks(std::span<const T> from, std::vector<T>& to, Interrupt interrupt) {
  to.reserve(to.size() + from.size());
  return in_blocks(from.size(), kFreshWork, interrupt, [&](std::size_t begin, std::size_t end) {
    to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
              from.begin() + static_cast<std::ptrdiff_t>(end));
  });
}

}  // namespace morlith_core
