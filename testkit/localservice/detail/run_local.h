// run_local.h - runs one of the engine's coroutines to its end on a private
// io_context, for the peers' synchronous answers. The peers' stores never
// wait, so the coroutine finishes within the one run.
#ifndef TESTKIT_LOCALSERVICE_DETAIL_RUN_LOCAL_H
#define TESTKIT_LOCALSERVICE_DETAIL_RUN_LOCAL_H

#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ferrule/ferrobase/support/async_fwd.h"
#include "ferrule/ferrobase/support/spawn.h"

namespace testkit::localservice::detail {

template <class T>
ferrule::ferrobase::support::Task<void> store_result(ferrule::ferrobase::support::Task<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

/// The task's result; none when it waited for something that never came.
template <class T>
[[nodiscard]] std::optional<T> run_local(ferrule::ferrobase::support::Task<T> task) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, store_result(std::move(task), &out),
                 ferrule::ferrobase::support::log_stray_exception{"localservice-peer-engine"});
  io.run();
  return out;
}

}  // namespace testkit::localservice::detail

#endif  // TESTKIT_LOCALSERVICE_DETAIL_RUN_LOCAL_H
