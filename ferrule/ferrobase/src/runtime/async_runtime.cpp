// async_runtime.cpp - the Asio form of the client's runtime.
#include "ferrule/ferrobase/src/runtime/async_runtime.h"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "ferrule/ferrobase/support/spawn.h"

namespace ferrule::ferrobase::runtime {

AsioRuntime::AsioRuntime(asio::any_io_executor executor, support::Clock& clock, asio::any_io_executor blocking)
    : executor_(std::move(executor)), clock_(clock), blocking_(std::move(blocking)) {}

void AsioRuntime::spawn(support::Task<void> task, std::string_view name) {
  asio::co_spawn(executor_, std::move(task), support::log_stray_exception{name});
}

support::Task<WaitOutcome> AsioRuntime::sleep(Duration duration) { return clock_.wait_for(duration); }

void AsioRuntime::submit_blocking(BlockingJob job) {
  // A pool that is stopped destroys the handler unrun; the job goes with it.
  asio::post(blocking_, [job = std::move(job)]() mutable { job(); });
}

}  // namespace ferrule::ferrobase::runtime
