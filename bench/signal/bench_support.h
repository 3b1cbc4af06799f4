// bench_support.h - shared pieces of the Signal engine benchmarks: a task
// runner that reuses one io_context, and two devices with an answered
// session.
#ifndef BENCH_SIGNAL_BENCH_SUPPORT_H
#define BENCH_SIGNAL_BENCH_SUPPORT_H

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>

#include "ferrule/ferrobase/libsignal/tests/engine_fixture.h"
#include "ferrule/ferrobase/support/spawn.h"

namespace signal_bench {

using namespace ferrule::ferrobase::libsignal::testing;

/// Runs tasks to completion on one io_context kept across iterations, so
/// that a row measures the operation and not the runtime's set-up.
class Runner {
 public:
  template <class T>
  T run(Task<T> task) {
    std::optional<T> out;
    asio::co_spawn(
        io_, [&]() -> Task<void> { out.emplace(co_await std::move(task)); },
        ferrule::ferrobase::support::log_stray_exception{"bench"});
    io_.restart();
    io_.run();
    return std::move(*out);
  }

 private:
  asio::io_context io_;
};

/// Alice and Bob with an answered session (both sides past the pre-key stage).
struct AnsweredPair {
  Device alice{"alice@lid", 1};
  Device bob{"bob@lid", 2};
  AnsweredPair() {
    (void)alice.establish_with(bob);
    auto first = to_wire(alice.encrypt_to(bob, "hi").value());
    (void)bob.decrypt_from(alice, first.bytes, true);
    auto back = to_wire(bob.encrypt_to(alice, "ho").value());
    (void)alice.decrypt_from(bob, back.bytes, false);
  }
};

}  // namespace signal_bench

#endif  // BENCH_SIGNAL_BENCH_SUPPORT_H
