#pragma once
// An interrupt source that asks to stop at its first poll and counts the
// polls it gets: a long loop must end with Interrupted right there, so a test
// expects exactly one poll.

#include "morlith_core/interrupt.hpp"

namespace test_fixture {

class StopAtFirstPoll final {
 public:
  StopAtFirstPoll() = default;
  StopAtFirstPoll(const StopAtFirstPoll&) = delete;
  StopAtFirstPoll& operator=(const StopAtFirstPoll&) = delete;

  morlith_core::Interrupt token() { return morlith_core::Interrupt(source_); }
  int polls() const { return polls_; }

 private:
  static bool poll(void* context) {
    ++*static_cast<int*>(context);
    return true;
  }

  int polls_ = 0;
  morlith_core::InterruptSource source_{&StopAtFirstPoll::poll, &polls_};
};

}  // namespace test_fixture
