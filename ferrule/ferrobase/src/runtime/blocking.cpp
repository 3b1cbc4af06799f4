// blocking.cpp - the texts of a blocking job without a result, and blocking
// jobs without one.
#include "ferrule/ferrobase/src/runtime/blocking.h"

#include <spdlog/spdlog.h>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::ferrobase::runtime {

std::string TaskResultMissing::message() const {
  return "spawned task did not produce a result (panic or runtime shutdown)";
}

std::string TaskResultMissing::debug_string() const { return "TaskResultMissing"; }

namespace detail {

void note_blocking_job_failure(std::exception_ptr failure) noexcept {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& error) {
    support::logger_for("ferrobase::runtime")->warn("A blocking job failed: {}", error.what());
  } catch (...) {
    support::logger_for("ferrobase::runtime")->warn("A blocking job failed");
  }
}

}  // namespace detail

support::Task<void> spawn_blocking(std::shared_ptr<AsyncRuntime> runtime, BlockingJob job) {
  // The flag only says the job ended; a job that threw or was dropped
  // closes the hand-over empty, which ends the wait just the same.
  auto [sender, receiver] = make_one_shot<bool>(runtime->executor());
  runtime->submit_blocking([job = std::move(job), sender = std::move(sender)]() mutable {
    try {
      job();
    } catch (...) {
      detail::note_blocking_job_failure(std::current_exception());
    }
    static_cast<void>(sender.send(true));
  });
  const auto outcome = co_await receiver.wait();
  static_cast<void>(outcome);
}

}  // namespace ferrule::ferrobase::runtime
