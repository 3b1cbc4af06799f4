// resume_handler.h - a suspended task's continuation, kept by another party
// and fired from any thread.
//
// A task that has to wait for another thread (or another task) parks its
// Asio completion handler in a ResumeHandler and suspends; whoever finishes
// the awaited work fires it, and the task resumes on its own executor, never
// inline inside the firing call:
//
//   const auto initiation = [slot](auto handler) { slot->park(make_resume_handler(std::move(handler))); };
//   co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiation, asio::use_awaitable);
//
// Only for the .cpp files of this folder: it includes Asio's post.
#ifndef FERRULE_FERROBASE_SRC_SOCKET_DETAIL_RESUME_HANDLER_H
#define FERRULE_FERROBASE_SRC_SOCKET_DETAIL_RESUME_HANDLER_H

#include <functional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace ferrule::ferrobase::socket::detail {

/// Resumes a suspended task (posted to the task's executor). Fired at most
/// once; released unfired, the task is destroyed with it.
using ResumeHandler = std::move_only_function<void()>;

/// Wraps the completion handler of a `void()` operation: firing the result
/// posts the handler to its associated executor.
template <class Handler>
[[nodiscard]] ResumeHandler make_resume_handler(Handler handler) {
  return [handler = std::move(handler)]() mutable {
    const auto executor = asio::get_associated_executor(handler);
    asio::post(executor, std::move(handler));
  };
}

}  // namespace ferrule::ferrobase::socket::detail

#endif  // FERRULE_FERROBASE_SRC_SOCKET_DETAIL_RESUME_HANDLER_H
