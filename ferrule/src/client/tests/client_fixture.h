// client_fixture.h - a client on a fresh io_context with a manual clock and
// an in-memory connection that records what the client writes (test use).
#ifndef FERRULE_SRC_CLIENT_TESTS_CLIENT_FIXTURE_H
#define FERRULE_SRC_CLIENT_TESTS_CLIENT_FIXTURE_H

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"

namespace ferrule::client::test {

using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;

/// Records every frame as the node it carries; fails when told to.
class RecordingSink final : public FrameSink {
 public:
  Task<std::expected<void, ClientError>> send_frame(SharedBytes plaintext) override {
    raw.push_back(plaintext);
    if (fail_with) co_return std::unexpected(*fail_with);
    const auto body = plaintext.span().subspan(1);  // after the flags byte
    auto node = ferrule::ferrobase::binary::unmarshal_ref(body);
    if (node) written.push_back(node->to_owned());
    co_return std::expected<void, ClientError>{};
  }

  std::vector<SharedBytes> raw;
  std::vector<Node> written;
  std::optional<ClientError> fail_with;
};

/// The id attribute of a written stanza.
inline std::string id_of(const Node& node) {
  const auto id = node.attr_str("id");
  return id ? id->str() : std::string();
}

/// An answer of `type` to the request with `id`, with optional children.
inline NodePtr answer(const std::string& id, const std::string& type, std::vector<Node> children = {}) {
  auto builder = NodeBuilder("iq").attr("id", id).attr("type", type).attr("from", "u.zaravuzu.net");
  if (!children.empty()) builder = std::move(builder).children(std::move(children));
  return std::make_shared<const Node>(std::move(builder).build());
}

class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    client_->begin_run();
    client_->attach_connection(sink_);
  }
  void TearDown() override {
    client_->disconnect();
    settle();
    pool_.join();
  }

  /// Starts `task` and records its result; the test drives the context.
  template <class T>
  std::shared_ptr<std::optional<T>> start(Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(io_, keep(std::move(task), out), ferrule::ferrobase::support::log_stray_exception{"client test"});
    return out;
  }

  /// Runs everything that is ready.
  void settle() {
    for (int round = 0; round < 100; ++round) {
      io_.restart();
      if (io_.poll() == 0) break;
    }
  }

  /// Runs the context until `done` holds, waiting for work of other
  /// threads (store jobs on the pool); fails after a generous safety limit
  /// instead of hanging. drive_step() runs after each settled round.
  void drive_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      settle();
      drive_step();
      if (done()) return;
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the condition did not come true within the safety limit";
        return;
      }
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(20));
    }
    settle();
  }

  /// Runs `task` to its end, driving the context as drive_until does.
  template <class T>
  T wait(Task<T> task) {
    auto out = start(std::move(task));
    drive_until([&] { return out->has_value(); });
    return std::move(**out);
  }
  void wait(Task<void> task) {
    auto wrapped = [](Task<void> inner) -> Task<bool> {
      co_await std::move(inner);
      co_return true;
    };
    static_cast<void>(wait(wrapped(std::move(task))));
  }

  /// What a fixture does between rounds of drive_until (for example answer
  /// the requests written so far, then settle). Nothing by default.
  virtual void drive_step() {}

  /// Moves the manual clock forward, letting woken tasks run at each step.
  void advance(ferrule::ferrobase::support::Clock::Duration duration) {
    clock_.advance(duration, [this] { settle(); });
    settle();
  }

  [[nodiscard]] std::size_t registered() const {
    const std::lock_guard lock(client_->waiter_table()->mutex);
    return client_->waiter_table()->waiters.size();
  }

  static InfoQuery ping() {
    return ferrule::ferrobase::iq::new_get("w:p", ferrule::ferrobase::iq::server_jid(),
                                           std::vector<Node>{NodeBuilder("ping").build()});
  }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  ferrule::ferrobase::support::ManualClock clock_;  // destroyed before io_
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_, pool_.get_executor());
  std::shared_ptr<Client> client_ =
      Client::create({.runtime = runtime_, .id_prefix_bytes = std::array<std::uint8_t, 2>{17, 3}});
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();

 private:
  template <class T>
  static Task<void> keep(Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(task));
  }
};

}  // namespace ferrule::client::test

#endif  // FERRULE_SRC_CLIENT_TESTS_CLIENT_FIXTURE_H
