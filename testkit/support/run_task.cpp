#include "testkit/support/run_task.h"

#include <exception>

#include <boost/asio/co_spawn.hpp>

namespace testkit::support::detail {

void run_until(boost::asio::io_context& io, const bool& finished, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  if (io.stopped()) io.restart();
  while (!finished) {
    if (std::chrono::steady_clock::now() >= deadline) throw TaskDidNotFinish();
    // run_one_for returns as soon as one handler ran, so `finished` is seen
    // promptly; a context that ran out of work is restarted for the next turn.
    if (io.run_one_for(std::chrono::milliseconds(50)) == 0 && io.stopped()) io.restart();
  }
}

}  // namespace testkit::support::detail

namespace testkit::support {

void run_task(boost::asio::io_context& io, ferrule::ferrobase::support::Task<void> task,
              std::chrono::milliseconds limit) {
  std::exception_ptr failure;
  bool finished = false;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error) {
    failure = error;
    finished = true;
  });
  detail::run_until(io, finished, limit);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace testkit::support
