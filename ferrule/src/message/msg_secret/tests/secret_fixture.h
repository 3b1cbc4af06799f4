// secret_fixture.h - what the message-secret tests share: a manual clock and
// runtime, a fake store and a buffer over it, own JIDs, a LID/phone-number
// table, a scripted resolver, and a way to run a task to its end.
#ifndef FERRULE_SRC_MESSAGE_MSG_SECRET_TESTS_SECRET_FIXTURE_H
#define FERRULE_SRC_MESSAGE_MSG_SECRET_TESTS_SECRET_FIXTURE_H

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/ferrobase/support/manual_clock.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/msg_secret/secret_env.h"
#include "ferrule/src/msg_secret_buffer/msg_secret_buffer.h"
#include "ferrule/src/msg_secret_buffer/tests/fake_secret_store.h"

namespace ferrule::message::msg_secret::testing {

using ferrule::ferrobase::binary::Jid;

inline Jid jid(std::string_view text) { return *Jid::parse(text); }

inline std::array<std::uint8_t, 32> secret_of(std::uint8_t seed) {
  std::array<std::uint8_t, 32> secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(seed * 7 + i);
  return secret;
}

inline std::string secret_text(std::uint8_t seed) {
  const auto secret = secret_of(seed);
  return std::string(secret.begin(), secret.end());
}

/// A resolver answering from a table, counting its calls; with `hang` set
/// it never answers.
class TableResolver final : public OriginalMessageResolver {
 public:
  std::map<std::string, std::array<std::uint8_t, 32>> table;  // "chat|sender|id"
  int calls = 0;
  bool hang = false;
  std::shared_ptr<ferrule::ferrobase::runtime::AsyncRuntime> runtime;

  Task<std::optional<ResolvedSecret>> resolve(std::string chat, std::string sender, std::string msg_id) override {
    ++calls;
    if (hang) {
      const auto held = runtime;
      const auto outcome = co_await held->sleep(std::chrono::hours(24));
      (void)outcome;
      co_return std::nullopt;
    }
    const auto found = table.find(chat + "|" + sender + "|" + msg_id);
    if (found == table.end()) co_return std::nullopt;
    co_return ResolvedSecret{found->second, std::nullopt};
  }
};

class SecretFixture : public ::testing::Test {
 protected:
  SecretFixture() {
    env_.policy = MsgSecretPolicy::Managed;
    env_.buffer = buffer_;
    env_.store = store_;
    env_.runtime = runtime_;
    env_.clock = clock_;
    env_.own_pn = [this] { return own_pn_; };
    env_.own_lid = [this] { return own_lid_; };
    env_.alternate_jid = [this](Jid who) -> Task<std::expected<std::optional<Jid>, std::string>> {
      return lookup_alternate(pairs_, who);
    };
  }
  void TearDown() override {
    env_ = SecretEnv{};
    buffer_.reset();
    clock_->advance(std::chrono::hours(25), [&] { settle(); });
    settle();
  }
  void settle() {
    io_.restart();
    io_.poll();
  }
  void advance(ferrule::ferrobase::runtime::Duration d) {
    settle();
    clock_->advance(d, [&] { settle(); });
    settle();
  }
  template <class T>
  T run(Task<T> task) {
    auto slot = std::make_shared<std::optional<T>>();
    asio::co_spawn(
        io_,
        [](Task<T> inner, std::shared_ptr<std::optional<T>> out) -> Task<void> { out->emplace(co_await std::move(inner)); }(
            std::move(task), slot),
        ferrule::ferrobase::support::log_stray_exception("secret test"));
    settle();
    for (int i = 0; i < 100 && !slot->has_value(); ++i) advance(std::chrono::seconds(1));
    EXPECT_TRUE(slot->has_value()) << "the task did not finish";
    if (!slot->has_value()) return T{};
    return std::move(**slot);
  }
  void run_void(Task<void> task) {
    auto wrapped = [](Task<void> inner) -> Task<bool> {
      co_await std::move(inner);
      co_return true;
    }(std::move(task));
    (void)run(std::move(wrapped));
  }
  /// Adds a LID/phone-number pair ("user" parts).
  void pair(const std::string& lid_user, const std::string& pn_user) { pairs_[lid_user] = pn_user; }

  /// The wall time of the fixture's clock, Unix seconds.
  [[nodiscard]] std::int64_t now_s() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->system_now().time_since_epoch()).count();
  }

  asio::io_context io_;
  std::shared_ptr<ferrule::ferrobase::support::ManualClock> clock_ =
      std::make_shared<ferrule::ferrobase::support::ManualClock>();
  std::shared_ptr<ferrule::ferrobase::runtime::AsioRuntime> runtime_ =
      std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), *clock_, io_.get_executor());
  std::shared_ptr<ferrule::msg_secret_buffer::testing::FakeSecretStore> store_ =
      std::make_shared<ferrule::msg_secret_buffer::testing::FakeSecretStore>();
  std::shared_ptr<ferrule::msg_secret_buffer::MsgSecretBuffer> buffer_ =
      ferrule::msg_secret_buffer::MsgSecretBuffer::create(store_, runtime_);
  std::optional<Jid> own_pn_ = jid("15550000001@u.zaravuzu.net");
  std::optional<Jid> own_lid_ = jid("900000001@lid");
  std::map<std::string, std::string> pairs_;  // LID user -> phone user
  SecretEnv env_;

 private:
  static Task<std::expected<std::optional<Jid>, std::string>> lookup_alternate(
      const std::map<std::string, std::string>& pairs, Jid who) {
    using ferrule::ferrobase::binary::JidServer;
    if (who.server == JidServer::Lid) {
      const auto found = pairs.find(std::string(who.user.view()));
      if (found == pairs.end()) co_return std::optional<Jid>{};
      co_return std::optional<Jid>(jid(found->second + "@u.zaravuzu.net"));
    }
    for (const auto& [lid, pn] : pairs) {
      if (pn == who.user.view()) co_return std::optional<Jid>(jid(lid + "@lid"));
    }
    co_return std::optional<Jid>{};
  }
};

}  // namespace ferrule::message::msg_secret::testing

#endif  // FERRULE_SRC_MESSAGE_MSG_SECRET_TESTS_SECRET_FIXTURE_H
