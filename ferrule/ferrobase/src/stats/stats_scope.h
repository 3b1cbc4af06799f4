// stats_scope.h - the per-thread stack of the statistics collectors that are
// in scope, and the hook pair that brackets a piece of work with one
// collector:
//
//   StatsScopeHooks hooks(collector);
//   hooks.enter();   // the collector is now the innermost one of this thread
//   run_step();
//   hooks.exit();    // and no longer
//
// Each thread has its own stack, created empty on first use and gone when
// the thread ends; hooks called while the thread is ending do nothing. Only
// the collectors' reference counts are shared between threads.
#ifndef FERRULE_FERROBASE_SRC_STATS_STATS_SCOPE_H
#define FERRULE_FERROBASE_SRC_STATS_STATS_SCOPE_H

#include <cstddef>
#include <memory>
#include <utility>

namespace ferrule::ferrobase::stats {

/// A statistics collector. What it records is its own business; the scope
/// stack only keeps it alive while it is in scope.
class StatsCollector {
 public:
  StatsCollector() = default;
  StatsCollector(const StatsCollector&) = delete;
  StatsCollector& operator=(const StatsCollector&) = delete;
  virtual ~StatsCollector() = default;
};

/// The scope hooks of one collector. Callers balance them: each enter() is
/// matched by one exit() on the same thread.
class StatsScopeHooks {
 public:
  explicit StatsScopeHooks(std::shared_ptr<StatsCollector> collector) noexcept : collector_(std::move(collector)) {}

  /// Pushes one more reference to the collector onto this thread's stack.
  void enter() const;
  /// Pops the top entry of this thread's stack, if any, and releases it
  /// (without checking that it is this hook's collector). An empty stack is
  /// left as it is.
  void exit() const noexcept;

  [[nodiscard]] const std::shared_ptr<StatsCollector>& collector() const noexcept { return collector_; }

 private:
  std::shared_ptr<StatsCollector> collector_;
};

/// The innermost collector in scope on this thread; null when none is (or
/// the thread is ending).
[[nodiscard]] StatsCollector* current_collector() noexcept;

/// How many entries this thread's stack holds (0 while the thread is ending).
[[nodiscard]] std::size_t scope_depth() noexcept;

}  // namespace ferrule::ferrobase::stats

#endif  // FERRULE_FERROBASE_SRC_STATS_STATS_SCOPE_H
