// sessions_fixture.h - a client with an in-memory connection, its own
// Signal stores, and the local service's fake peers answering its pre-key
// fetches (test use).
#ifndef FERRULE_SRC_CLIENT_SESSIONS_TESTS_SESSIONS_FIXTURE_H
#define FERRULE_SRC_CLIENT_SESSIONS_TESTS_SESSIONS_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/ferrobase/libsignal/store/record_helpers.h"
#include "ferrule/src/client/sessions/session_establisher.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/stanzas.h"
#include "testkit/localservice/usync_answers.h"

namespace ferrule::client::sessions::test {

namespace local = testkit::localservice;
namespace signal = ferrule::ferrobase::libsignal;
using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::NodeBuilder;

inline std::array<std::uint8_t, 32> seed(std::uint8_t value) {
  std::array<std::uint8_t, 32> out{};
  out.fill(value);
  return out;
}

inline signal::store::IdentityKeyPair client_identity() {
  signal::core::ChaChaRandom random(seed(77));
  const auto pair = signal::store::KeyPair::generate(random);
  return signal::store::IdentityKeyPair{.public_key = pair.public_key, .private_key = pair.private_key};
}

class SessionsFixture : public ferrule::client::test::ClientFixture {
 protected:
  SessionsFixture() {
    alice_ = &directory_.add(local::PeerAccount::create(local::KeySource::from_seed("sessions"), 15550001111,
                                                        {.devices = {0, 2}}));
    alice0_ = alice_->device(0)->jid();
    alice2_ = alice_->device(2)->jid();
    // The client trusts alice's account key (as after a first session with
    // her phone), so her companion's bundle verifies without the primary's
    // bundle in the same answer.
    hooks_.known_account_keys[alice2_] = alice_->account_key();
    hooks_.refresh_device_lists = [this](std::vector<Jid> users) -> Task<void> {
      refreshed_.insert(refreshed_.end(), users.begin(), users.end());
      co_return;
    };
    hooks_.persist_signal_state = [this]() -> Task<std::expected<void, std::string>> {
      ++persisted_;
      if (on_persist_) on_persist_();
      co_return std::expected<void, std::string>{};
    };
  }

  SessionEstablisher& establisher() {
    if (!establisher_) {
      establisher_ = std::make_unique<SessionEstablisher>(
          client_, SignalStores{.sessions = stores_.sessions, .identities = stores_.identities, .random = random_},
          registry_, hooks_);
    }
    return *establisher_;
  }

  /// The pre-key fetches written so far.
  [[nodiscard]] std::vector<Node> fetches() const {
    std::vector<Node> out;
    for (const auto& node : sink_->written) {
      const auto xmlns = node.attr_str("xmlns");
      if (xmlns && xmlns->str() == "encrypt") out.push_back(node);
    }
    return out;
  }

  /// Answers fetch number `index` as the service would.
  void answer_fetch(std::size_t index) {
    const auto all = fetches();
    ASSERT_LT(index, all.size());
    EXPECT_TRUE(client_->deliver_response(std::make_shared<const Node>(local::pre_key_answer(all[index], directory_))));
    settle();
  }

  /// Answers fetch number `index` with an <iq type="error">.
  void fail_fetch(std::size_t index) {
    const auto all = fetches();
    ASSERT_LT(index, all.size());
    EXPECT_TRUE(client_->deliver_response(
        std::make_shared<const Node>(local::stanzas::error_for(all[index], 500, "internal-server-error"))));
    settle();
  }

  [[nodiscard]] bool client_has_session(const Jid& device) const {
    return stores_.sessions.has_session(signal::protocol::with_jid(device));
  }

  /// Encrypts `text` to `device` with the client's session and has the peer
  /// decrypt it.
  [[nodiscard]] std::string round_trip(const Jid& device, const std::string& text) {
    auto encrypted = start(signal::protocol::message_encrypt(Bytes(text.begin(), text.end()),
                                                             signal::protocol::with_jid(device), stores_.sessions,
                                                             stores_.identities));
    settle();
    if (!encrypted->has_value() || !encrypted->value()) return "<encrypt failed>";
    const auto& message = **encrypted;
    const bool pre_key = std::holds_alternative<signal::protocol::PreKeySignalMessage>(*message);
    const auto bytes = signal::protocol::serialized(*message);
    auto plain = directory_.device(device)->decrypt_from(client_jid_, pre_key ? "pkmsg" : "msg", bytes);
    if (!plain) return "<decrypt failed: " + plain.error().message() + ">";
    return std::string(plain->begin(), plain->end());
  }

  local::PeerDirectory directory_;
  local::PeerAccount* alice_ = nullptr;
  Jid alice0_;
  Jid alice2_;
  Jid client_jid_ = *Jid::parse("15559990000:1@" + ferrule::ferrobase::iq::server_jid().to_string());
  local::PeerStores stores_{client_identity(), 4242};
  signal::core::ChaChaRandom random_{seed(5)};
  std::shared_ptr<InflightSessions> registry_ = InflightSessions::create(runtime_);
  SessionHooks hooks_;
  std::vector<Jid> refreshed_;
  int persisted_ = 0;
  std::function<void()> on_persist_;
  std::unique_ptr<SessionEstablisher> establisher_;
};

}  // namespace ferrule::client::sessions::test

#endif  // FERRULE_SRC_CLIENT_SESSIONS_TESTS_SESSIONS_FIXTURE_H
