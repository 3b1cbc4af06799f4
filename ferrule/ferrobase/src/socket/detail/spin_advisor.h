// spin_advisor.h - whether a wait for another thread should spin first.
//
// Handing work to another thread and waiting for its answer costs a
// wake-up of a sleeping thread, unless the waiter spins (or polls) until the
// answer comes. On an idle machine the answer comes within the spin; on a
// busy one the two threads often share a processor and the spin only delays
// the answer. The advisor keeps spinning while it pays off, stops after a
// few misses, and tries again now and then:
//
//   if (advisor.should_spin()) {
//     if (spin_until(answer, limit)) advisor.on_hit(); else advisor.on_miss();
//   }
//   sleep_until(answer);
#ifndef FERRULE_FERROBASE_SRC_SOCKET_DETAIL_SPIN_ADVISOR_H
#define FERRULE_FERROBASE_SRC_SOCKET_DETAIL_SPIN_ADVISOR_H

namespace ferrule::ferrobase::socket::detail {

/// Used by one thread at a time (or handed between threads with a lock).
class SpinAdvisor {
 public:
  /// Spins in a row that may miss before spinning stops.
  static constexpr int kMissesTolerated = 4;
  /// Waits without spinning before spinning is tried again.
  static constexpr int kRetryAfter = 16;

  /// Whether to spin this time.
  [[nodiscard]] bool should_spin() noexcept {
    if (credit_ > 0) return true;
    if (++skipped_ < kRetryAfter) return false;
    skipped_ = 0;
    return true;
  }
  /// The answer came while spinning.
  void on_hit() noexcept { credit_ = kMissesTolerated; }
  /// The spin ended without the answer.
  void on_miss() noexcept { credit_ = credit_ > 0 ? credit_ - 1 : 0; }

 private:
  int credit_ = kMissesTolerated;
  int skipped_ = 0;
};

}  // namespace ferrule::ferrobase::socket::detail

#endif  // FERRULE_FERROBASE_SRC_SOCKET_DETAIL_SPIN_ADVISOR_H
