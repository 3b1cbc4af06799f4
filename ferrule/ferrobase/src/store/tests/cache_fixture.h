// cache_fixture.h - what the Signal cache's tests share: running tasks on a
// test's io_context (to completion, or started and left waiting), the wait
// timer the test expires by hand, and session records told apart by a tag.
#ifndef FERRULE_FERROBASE_SRC_STORE_TESTS_CACHE_FIXTURE_H
#define FERRULE_FERROBASE_SRC_STORE_TESTS_CACHE_FIXTURE_H

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>

#include "ferrule/ferrobase/libsignal/protocol/state/session_state.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/src/store/tests/manual_wait_timer.h"
#include "ferrule/ferrobase/support/spawn.h"

namespace ferrule::ferrobase::store::testing {

template <class T>
using Task = ferrule::ferrobase::support::Task<T>;

/// Starts `task` on `io`; its result lands in `out` when it finishes.
template <class T>
void spawn(asio::io_context& io, Task<T> task, std::optional<T>& out) {
  asio::co_spawn(io, std::move(task), [&out](std::exception_ptr error, T value) {
    ferrule::ferrobase::support::on_stray_exception("cache test task", error);
    out.emplace(std::move(value));
  });
}

/// Runs every handler that is ready, without blocking.
inline void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

/// A record whose current state's root key is filled with `tag`.
inline SessionRecord make_record(std::uint8_t tag) {
  ferrule::ferrobase::libsignal::core::Key32 root;
  root.bytes.fill(tag);
  ferrule::ferrobase::libsignal::core::PublicKey32 key{};
  key.fill(tag);
  SessionRecord r;
  r.install_new_state(ferrule::ferrobase::libsignal::protocol::state::SessionState::create(3, key, key, root, key));
  return r;
}

inline std::uint8_t tag_of(const SessionRecord& r) {
  return r.current()->root_key().value()[0];
}

/// The stored form of a tagged record, as another writer would have left it.
inline Bytes stored_record(std::uint8_t tag) {
  return make_record(tag).to_stored(std::nullopt);
}

}  // namespace ferrule::ferrobase::store::testing

#endif  // FERRULE_FERROBASE_SRC_STORE_TESTS_CACHE_FIXTURE_H
