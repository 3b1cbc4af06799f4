// spawn.h - the completion handler every co_spawn of the project uses.
//
//   asio::co_spawn(executor, run_reader(...), ferrule::ferrobase::support::log_stray_exception("reader"));
//
// Our coroutines report failures as std::expected; an exception escaping
// one is a bug. The handler logs it under the task's name and ends the
// process through std::terminate, whose handler writes the panic file.
// Never use asio::detached, which would swallow it silently.
#ifndef FERRULE_FERROBASE_SUPPORT_SPAWN_H
#define FERRULE_FERROBASE_SUPPORT_SPAWN_H

#include <exception>
#include <string_view>

namespace ferrule::ferrobase::support {

/// Logs `error` (when set) as a stray exception of `task` and terminates.
void on_stray_exception(std::string_view task, std::exception_ptr error) noexcept;

/// Completion handler for co_spawn of a task whose result is not needed.
/// `task` must be a string literal (it is kept, not copied).
struct log_stray_exception {
  std::string_view task;
  void operator()(std::exception_ptr error) const noexcept { on_stray_exception(task, error); }
  template <class T>
  void operator()(std::exception_ptr error, const T&) const noexcept {
    on_stray_exception(task, error);
  }
};

}  // namespace ferrule::ferrobase::support

#endif  // FERRULE_FERROBASE_SUPPORT_SPAWN_H
