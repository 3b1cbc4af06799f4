// shutting_down_runtime.h - a runtime whose blocking pool is shutting down:
// tasks and sleeps go to the wrapped runtime, every blocking job is dropped
// unrun. Tests of the waits on blocking jobs use it.
#ifndef FERRULE_FERROBASE_SRC_RUNTIME_TESTS_SHUTTING_DOWN_RUNTIME_H
#define FERRULE_FERROBASE_SRC_RUNTIME_TESTS_SHUTTING_DOWN_RUNTIME_H

#include <memory>
#include <string_view>
#include <utility>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"

namespace ferrule::ferrobase::runtime::testing {

class ShuttingDownRuntime final : public AsyncRuntime {
 public:
  explicit ShuttingDownRuntime(std::shared_ptr<AsyncRuntime> inner) : inner_(std::move(inner)) {}
  [[nodiscard]] boost::asio::any_io_executor executor() const override { return inner_->executor(); }
  void spawn(support::Task<void> task, std::string_view name) override { inner_->spawn(std::move(task), name); }
  [[nodiscard]] support::Task<WaitOutcome> sleep(Duration duration) override { return inner_->sleep(duration); }
  void submit_blocking(BlockingJob job) override { static_cast<void>(std::move(job)); }

 private:
  std::shared_ptr<AsyncRuntime> inner_;
};

}  // namespace ferrule::ferrobase::runtime::testing

#endif  // FERRULE_FERROBASE_SRC_RUNTIME_TESTS_SHUTTING_DOWN_RUNTIME_H
