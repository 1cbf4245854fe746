#pragma once
// Interrupt: how a caller stops a long computation before it ends.
//
// The caller owns an InterruptSource for the duration of one call and hands
// its token() down by value; a computation with a loop that can run long
// charges its work to the token and stops when asked:
//
//   for (...) {
//     if (interrupt.requested(n)) return RobustError::interrupted();
//     ... about n floating-point operations ...
//   }
//
// The source asks its poll function only once per kPollStride units of work
// (about a millisecond), so charging costs an add and a compare. Once the
// poll says stop, every later request says stop too. A default token never
// stops: library code that is not called from an interruptible caller needs
// nothing.
//
// The Python binding's poll runs the interpreter's pending signal handlers on
// the calling thread (Ctrl-C raises KeyboardInterrupt there); this layer
// knows nothing of it.

#include <cstdint>

namespace morlith_core {

class InterruptSource final {
 public:
  using Poll = bool (*)(void* context);  // true: stop now

  // Work units between two polls: about a millisecond of arithmetic.
  static constexpr std::uint64_t kPollStride = std::uint64_t{1} << 20;

  InterruptSource(Poll poll, void* context) : poll_(poll), context_(context) {}
  InterruptSource(const InterruptSource&) = delete;
  InterruptSource& operator=(const InterruptSource&) = delete;

  // True once the poll has asked to stop.
  bool stopped() const { return stopped_; }

  bool charge(std::uint64_t work) {
    if (stopped_) return true;
    pending_ += work;
    if (pending_ < kPollStride) return false;
    pending_ = 0;
    stopped_ = poll_(context_);
    return stopped_;
  }

 private:
  Poll poll_;
  void* context_;
  std::uint64_t pending_ = 0;
  bool stopped_ = false;
};

// A non-owning handle on a source, or on nothing; cheap to copy.
class Interrupt final {
 public:
  constexpr Interrupt() = default;
  explicit Interrupt(InterruptSource& source) : source_(&source) {}

  // Charges `work` units (roughly floating-point operations) and says whether
  // the computation must stop now.
  bool requested(std::uint64_t work = 1) const { return source_ != nullptr && source_->charge(work); }

 private:
  InterruptSource* source_ = nullptr;
};

}  // namespace morlith_core
