// spin_advisor.h - whether a thread that waits for another one should spin
// (or poll) a little before it goes to sleep.
//
// Handing a job to another thread and taking its answer back costs two
// wake-ups of sleeping threads unless the waiting side is still awake when
// the other side is done. On an idle machine the answer comes within a
// short spin; on a busy one the two threads often share a processor and the
// spin only delays the answer. The advisor keeps spinning while it pays off,
// stops after a few misses in a row, and tries again now and then:
//
//   if (advisor.should_spin()) {
//     if (spin_until(answer, limit)) advisor.on_hit(); else advisor.on_miss();
//   }
//   sleep_until(answer);
#ifndef FERRULE_FERROBASE_SUPPORT_SPIN_ADVISOR_H
#define FERRULE_FERROBASE_SUPPORT_SPIN_ADVISOR_H

namespace ferrule::ferrobase::support {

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

/// A short pause inside a spin loop (lets the sibling hyper-thread run).
inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_SPIN_ADVISOR_H
