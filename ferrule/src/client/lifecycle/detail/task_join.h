// task_join.h - runs several tasks of one parent concurrently and lets the
// parent wait until every one has finished; each result lands in its own
// slot. A failure of one task neither cancels nor delays the others.
//
//   auto join = TaskJoin::create(executor, 2);
//   auto a = join->start(runtime, fetch_a(), "a");
//   auto b = join->start(runtime, fetch_b(), "b");
//   co_await join->wait();        // *a and *b are set now
//
// Private to this library (included by .cpp files only).
#ifndef FERRULE_SRC_CLIENT_LIFECYCLE_DETAIL_TASK_JOIN_H
#define FERRULE_SRC_CLIENT_LIFECYCLE_DETAIL_TASK_JOIN_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/src/runtime/event.h"

namespace ferrule::client::lifecycle::detail {

class TaskJoin : public std::enable_shared_from_this<TaskJoin> {
 public:
  /// A join that waits for `count` tasks.
  [[nodiscard]] static std::shared_ptr<TaskJoin> create(const asio::any_io_executor& executor, std::size_t count) {
    return std::shared_ptr<TaskJoin>(new TaskJoin(executor, count));
  }

  /// Starts `task` on `runtime`; its result appears in the returned slot
  /// once it has finished. Start exactly `count` tasks.
  template <class T>
  std::shared_ptr<std::optional<T>> start(ferrule::ferrobase::runtime::AsyncRuntime& runtime,
                                          ferrule::ferrobase::support::Task<T> task, std::string_view name) {
    auto slot = std::make_shared<std::optional<T>>();
    runtime.spawn(fill(std::move(task), slot, shared_from_this()), name);
    return slot;
  }

  /// Reached once every started task has finished.
  [[nodiscard]] ferrule::ferrobase::support::Task<ferrule::ferrobase::runtime::WaitOutcome> wait() {
    return all_done_.wait();
  }

 private:
  TaskJoin(const asio::any_io_executor& executor, std::size_t count) : all_done_(executor), remaining_(count) {}

  template <class T>
  static ferrule::ferrobase::support::Task<void> fill(ferrule::ferrobase::support::Task<T> task,
                                                      std::shared_ptr<std::optional<T>> slot,
                                                      std::shared_ptr<TaskJoin> join) {
    slot->emplace(co_await std::move(task));
    if (join->remaining_.fetch_sub(1) == 1) join->all_done_.fire();
  }

  ferrule::ferrobase::runtime::Event all_done_;
  std::atomic<std::size_t> remaining_;
};

}  // namespace ferrule::client::lifecycle::detail

#endif  // FERRULE_SRC_CLIENT_LIFECYCLE_DETAIL_TASK_JOIN_H
