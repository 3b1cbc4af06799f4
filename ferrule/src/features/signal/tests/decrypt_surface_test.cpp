// The Signal envelope decryption surface against a fake peer with real
// Signal stores: the call key of an encrypted group epoch, the durable
// flush before the key is handed out, the phone-number-to-LID fallback
// with the real migration, the per-device session lock, consumed one-time
// pre-keys, the texts of every refusal, and the wiping buffers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/ferrobase/src/store/tests/cache_fixture.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/ferrobase/src/runtime/async_runtime.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/device_topology/device_topology.h"
#include "ferrule/src/client/signal_store/tests/adapter_fixture.h"
#include "ferrule/src/features/signal/call_key.h"
#include "ferrule/src/features/signal/decrypt_envelope.h"
#include "ferrule/src/features/signal/decrypt_for_address.h"

namespace ferrule::features::signal {
namespace {

namespace protocol = ferrule::ferrobase::libsignal::protocol;
using ferrule::client::lid_pn::LidPnDeps;
using ferrule::client::lid_pn::LidPnMapping;
using ferrule::client::signal_store::testing::AdapterFixture;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::libsignal::core::Bytes;
using ferrule::ferrobase::libsignal::core::SignalErrorKind;
using testkit::localservice::PeerCiphertext;

/// An encoded Message whose `call` part carries `key`, padded with `n`
/// bytes of value n (no padding for n = 0).
Bytes surface_call_plaintext(const std::string& key, std::uint8_t n = 4) {
  ferrule::ferroschema::Message message;
  message.mutable_call()->set_call_key(key);
  const auto encoded = ferrule::ferroschema::encode_message(message);
  Bytes out(encoded.begin(), encoded.end());
  out.insert(out.end(), n, n);
  return out;
}


class DecryptSurfaceTest : public AdapterFixture {
 protected:
  void SetUp() override {
    AdapterFixture::SetUp();
    LidPnDeps deps;
    deps.pairs = ferrule::cache::new_lid_pn_caches({}, nullptr);
    deps.store = backend_;
    deps.signal_cache = cache_;
    deps.topology = std::make_shared<ferrule::client::device_topology::DeviceTopology>(
        ferrule::cache::new_device_list_cache(ferrule::cache::kDefaultDeviceListLimit, nullptr));
    deps.session_locks = locks_;
    deps.clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_);
    mapping_ = std::make_shared<LidPnMapping>(std::move(deps));
  }

  /// The context over the fixture's client parts; the flush counts its
  /// runs, checks what the store holds when it is asked, and may fail.
  DecryptContext context() {
    DecryptContext c;
    c.persistence = persistence_;
    c.cache = cache_;
    c.session_locks = locks_;
    c.resolve_lid_jid = [this](Jid jid) { return mapping_->resolve_lid_jid(std::move(jid)); };
    c.migrate_signal_state = [this](Jid phone, Jid lid) {
      ++migrations_;
      return mapping_->migrate_signal_address(std::move(phone), std::move(lid));
    };
    c.flush = [this]() -> Task<std::expected<void, GeneralError>> {
      ++flushes_;
      if (fail_flush_) co_return std::unexpected(GeneralError::msg("disk full"));
      auto flushing = cache_->flush(*backend_);
      auto flushed = co_await std::move(flushing);
      if (!flushed) co_return std::unexpected(GeneralError::msg(flushed.error().message()));
      co_return std::expected<void, GeneralError>{};
    };
    return c;
  }

  void learn_lid(const std::string& lid, const std::string& phone) {
    auto hold = run(mapping_->lock().lock());
    (void)run(mapping_->update_cache_entry(lid, phone, ferrule::ferrobase::stanza::LearningSource::Usync));
  }

  std::expected<SecretBytes, GeneralError> call_key(const Jid& sender, const PeerCiphertext& c,
                                                    std::uint32_t padding_version = 2) {
    return run(decrypt_call_key(context(), sender,
                                EncryptedGroupEpoch{std::span<const std::uint8_t>(
                                                        reinterpret_cast<const std::uint8_t*>(c.type.data()), c.type.size()),
                                                    c.bytes, padding_version}));
  }

  /// The client answers `device` once, so that the peer's next messages
  /// are whisper messages.
  void answer(testkit::localservice::PeerDevice& device, const Jid& to, const Jid& as) {
    auto sealed = run(protocol::message_encrypt(Bytes{1, 1}, protocol::with_jid(to), *adapter_, *adapter_));
    ASSERT_TRUE(sealed) << sealed.error().message();
    const auto view = protocol::serialized(*sealed);
    const std::string type = std::holds_alternative<protocol::PreKeySignalMessage>(*sealed) ? "pkmsg" : "msg";
    ASSERT_TRUE(device.decrypt_from(as, type, Bytes(view.begin(), view.end())));
  }

  bool stored_session(const Jid& jid) {
    return run(sqlite_->has_session(std::string(protocol::with_jid(jid).text()))).value();
  }

  /// A peer with a session to the client (opened with one-time pre-key `id`).
  std::unique_ptr<testkit::localservice::PeerAccount> peer_with_session(std::string_view seed, std::uint32_t id,
                                                                       std::uint64_t phone = 15550001111) {
    auto peer = make_peer(seed, phone);
    EXPECT_TRUE(peer->device(0)->start_session(client_jid_, client_bundle(id)));
    return peer;
  }

  const Jid client_jid_ = own_device_jid(JidServer::Lid);
  ferrule::cache::SessionLockTable locks_ = ferrule::cache::new_session_lock_table(64);
  std::shared_ptr<LidPnMapping> mapping_;
  std::atomic<int> flushes_{0};
  std::atomic<int> migrations_{0};
  bool fail_flush_ = false;
};

TEST_F(DecryptSurfaceTest, TheCallKeyOfAPreKeyEnvelopeIsReturnedOnlyOnceItsSessionIsDurable) {
  auto peer = peer_with_session("call-peer", 11);
  const std::string key(32, '\x5a');
  const auto sealed = peer->device(0)->encrypt_for(client_jid_, surface_call_plaintext(key)).value();
  ASSERT_EQ(sealed.type, "pkmsg");
  const auto got = call_key(peer->device(0)->jid(), sealed);
  ASSERT_TRUE(got) << got.error().chain_text();
  EXPECT_EQ(std::string(got->view().begin(), got->view().end()), key);
  EXPECT_EQ(flushes_.load(), 1);
  // Durable: the session and the removal of the consumed one-time pre-key
  // are in the store.
  EXPECT_TRUE(stored_session(peer->device(0)->jid()));
  EXPECT_FALSE(run(sqlite_->get_prekey(11)).value().has_value());
  // The next epoch comes as a whisper message on the same session.
  const auto next = peer->device(0)->encrypt_for(client_jid_, surface_call_plaintext(std::string(32, '\x01'))).value();
  const auto second = call_key(peer->device(0)->jid(), next);
  ASSERT_TRUE(second) << second.error().chain_text();
  EXPECT_EQ(second->view()[0], 0x01);
}

TEST_F(DecryptSurfaceTest, AFailedFlushGivesNoKeyWhileTheSessionHasAdvanced) {
  auto peer = peer_with_session("flush-peer", 12);
  fail_flush_ = true;
  const auto sealed = peer->device(0)->encrypt_for(client_jid_, surface_call_plaintext(std::string(32, 'k'))).value();
  const auto got = call_key(peer->device(0)->jid(), sealed);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "Signal decrypt failed: disk full");
  EXPECT_FALSE(stored_session(peer->device(0)->jid()));
  // The session exists in the cache: the peer's next message decrypts.
  fail_flush_ = false;
  const auto next = peer->device(0)->encrypt_for(client_jid_, surface_call_plaintext(std::string(32, 'm'))).value();
  EXPECT_TRUE(call_key(peer->device(0)->jid(), next));
}

TEST_F(DecryptSurfaceTest, RefusalsHaveTheirTextsAndTouchNoState) {
  auto peer = peer_with_session("refusal-peer", 13);
  const auto sealed = peer->device(0)->encrypt_for(client_jid_, surface_call_plaintext(std::string(32, 'k'))).value();
  struct Case {
    std::string type;
    std::string text;
  };
  const Case cases[] = {
      {"PKMSG", "unsupported Signal envelope type"},
      {"pkmsg ", "unsupported Signal envelope type"},
      {"", "unsupported Signal envelope type"},
      {"skmsg", "Signal decrypt failed: unsupported signal operation: use decrypt_group_message for sender-key messages"},
      {"msmsg",
       "Signal decrypt failed: unsupported signal operation: msmsg envelopes are not Signal messages; use the "
       "bot_message path"},
  };
  for (const auto& c : cases) {
    const auto got = call_key(peer->device(0)->jid(), PeerCiphertext{c.type, sealed.bytes});
    ASSERT_FALSE(got) << c.type;
    EXPECT_EQ(got.error().message(), c.text) << c.type;
  }
  EXPECT_EQ(flushes_.load(), 0);
  EXPECT_EQ(run(cache_->stats()).sessions, 0u);
  // The envelope itself still opens afterwards.
  EXPECT_TRUE(call_key(peer->device(0)->jid(), sealed));
}

TEST_F(DecryptSurfaceTest, PayloadChecksAfterTheDecryption) {
  struct Case {
    Bytes plaintext;
    std::uint32_t padding_version;
    std::string error;  // empty: the key is returned
  };
  const std::string key(32, 'q');
  auto unpadded = surface_call_plaintext(key, 0);
  auto all_padding = Bytes(7, 7);
  const Case cases[] = {
      {surface_call_plaintext(key), 2, ""},
      {surface_call_plaintext(key), 255, ""},
      {unpadded, 3, ""},
      {surface_call_plaintext(key), 256, "unsupported padding version"},
      {all_padding, 2, "message has no call key"},
      {surface_call_plaintext(std::string(31, 'q')), 2, "call key must contain exactly 32 bytes"},
      {surface_call_plaintext(std::string(33, 'q')), 2, "call key must contain exactly 32 bytes"},
      {Bytes{0x05}, 2, "message unpad failed: invalid padding length: 5"},
      {Bytes{0x0A, 0x02, 0x03}, 2, "message unpad failed: invalid padding bytes"},
      {Bytes{0xFF, 0xFF, 0x01}, 2, "message decode failed: "},
  };
  auto peer = peer_with_session("payload-peer", 14);
  for (const auto& c : cases) {
    const auto sealed = peer->device(0)->encrypt_for(client_jid_, c.plaintext).value();
    const auto got = call_key(peer->device(0)->jid(), sealed, c.padding_version);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().chain_text();
      EXPECT_EQ(std::string(got->view().begin(), got->view().end()), key);
    } else {
      ASSERT_FALSE(got) << c.error;
      EXPECT_THAT(got.error().message(), ::testing::StartsWith(c.error));
    }
  }
  // Every envelope advanced the session, failed checks included.
  EXPECT_EQ(flushes_.load(), 10);
}

TEST_F(DecryptSurfaceTest, APhoneNumberSessionMovesToTheKnownLidAndDecrypts) {
  auto peer = peer_with_session("migrating-peer", 15);
  const Jid pn_sender = peer->device(0)->jid();
  ASSERT_EQ(pn_sender.server, JidServer::Pn);
  // The session is opened under the phone number, before the LID is known.
  const auto opening = peer->device(0)->encrypt_for(client_jid_, surface_call_plaintext(std::string(32, 'a'))).value();
  ASSERT_TRUE(call_key(pn_sender, opening));
  ASSERT_TRUE(stored_session(pn_sender));
  answer(*peer->device(0), pn_sender, client_jid_);

  learn_lid("800100", std::string(pn_sender.user.view()));
  const Jid lid_sender = Jid::with_user_server("800100", JidServer::Lid);
  const auto next = peer->device(0)->encrypt_for(client_jid_, surface_call_plaintext(std::string(32, 'b'))).value();
  ASSERT_EQ(next.type, "msg");
  const auto got = call_key(pn_sender, next);
  ASSERT_TRUE(got) << got.error().chain_text();
  EXPECT_EQ(got->view()[0], 'b');
  EXPECT_EQ(migrations_.load(), 1);
  EXPECT_TRUE(stored_session(lid_sender));
  EXPECT_FALSE(stored_session(pn_sender));
}

TEST_F(DecryptSurfaceTest, NoSessionAnywhereIsSessionNotFoundWithOrWithoutAMigration) {
  auto peer = make_peer("stranger", 15550002222);
  // A whisper message the client has no session for: the peer talks to
  // another device of the client's account first.
  ASSERT_TRUE(peer->device(0)->start_session(own_device_jid(JidServer::Pn), client_bundle(16)));
  const auto opening = peer->device(0)->encrypt_for(own_device_jid(JidServer::Pn), surface_call_plaintext("x")).value();
  ASSERT_TRUE(run(decrypt_envelope(context(), peer->device(0)->jid(), EnvelopeKind::PreKey, opening.bytes)));
  answer(*peer->device(0), peer->device(0)->jid(), own_device_jid(JidServer::Pn));
  const auto whisper = peer->device(0)->encrypt_for(own_device_jid(JidServer::Pn), surface_call_plaintext("y")).value();
  ASSERT_EQ(whisper.type, "msg");

  // From a LID sender without a session: no migration is tried.
  const Jid lid_sender = Jid::with_user_server("800200", JidServer::Lid);
  const auto from_lid = run(decrypt_envelope(context(), lid_sender, EnvelopeKind::Whisper, whisper.bytes));
  ASSERT_FALSE(from_lid);
  ASSERT_TRUE(from_lid.error().signal_error());
  EXPECT_EQ(from_lid.error().signal_error()->kind(), SignalErrorKind::SessionNotFound);
  EXPECT_EQ(migrations_.load(), 0);

  // A phone number with a known LID but no state under it: nothing moves.
  learn_lid("800300", "15550003333");
  const Jid pn_sender = Jid::with_user_server("15550003333", JidServer::Pn);
  const auto from_pn = run(decrypt_envelope(context(), pn_sender, EnvelopeKind::Whisper, whisper.bytes));
  ASSERT_FALSE(from_pn);
  EXPECT_EQ(from_pn.error().signal_error()->kind(), SignalErrorKind::SessionNotFound);
  EXPECT_THAT(from_pn.error().message(), ::testing::HasSubstr("800300"));
}

TEST_F(DecryptSurfaceTest, MigrationNeedsMatchingNamespaces) {
  const auto refused = run(migrate_for_decrypt(context(), Jid::with_user_server("1", JidServer::Lid),
                                               Jid::with_user_server("2", JidServer::Pn)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid signal input: source and destination must be matching phone and linked-identifier namespaces");
  const auto nothing = run(migrate_for_decrypt(context(), Jid::with_user_server("3", JidServer::Hosted),
                                               Jid::with_user_server("4", JidServer::HostedLid)));
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->sessions_moved, 0u);
  EXPECT_EQ(flushes_.load(), 0);  // nothing cached for the user: no flush
}

TEST_F(DecryptSurfaceTest, DecryptionsOfOneDeviceWaitForItsSessionLock) {
  auto peer = peer_with_session("locked-peer", 17);
  const Jid sender = peer->device(0)->jid();
  const auto first = peer->device(0)->encrypt_for(client_jid_, surface_call_plaintext("1")).value();
  auto held = run(ferrule::cache::lock_entry(locks_, std::string(protocol::with_jid(sender).text())));
  auto parsed = protocol::PreKeySignalMessage::from_bytes(first.bytes).value();
  std::optional<std::expected<SecretBytes, ferrule::ferrobase::libsignal::core::SignalError>> out;
  ferrule::ferrobase::store::testing::spawn(io_, decrypt_for_address(context(), sender, std::move(parsed)), out);
  for (int i = 0; i < 20; ++i) ferrule::ferrobase::store::testing::settle(io_);
  EXPECT_FALSE(out.has_value());  // waits for the lock
  held.hold.release();
  while (!out) ferrule::ferrobase::store::testing::settle(io_);
  ASSERT_TRUE(*out);
  // The consumed one-time pre-key is noted in the cache.
  EXPECT_EQ(run(cache_->stats()).pending_pre_keys, 1u);

  answer(*peer->device(0), sender, client_jid_);
  // A tampered message fails and leaves the session as it was.
  auto tampered = peer->device(0)->encrypt_for(client_jid_, surface_call_plaintext("2")).value();
  tampered.bytes.back() ^= 0x01;
  EXPECT_FALSE(run(decrypt_envelope(context(), sender, EnvelopeKind::Whisper, tampered.bytes)));
  const auto third = peer->device(0)->encrypt_for(client_jid_, surface_call_plaintext("3")).value();
  EXPECT_TRUE(run(decrypt_envelope(context(), sender, EnvelopeKind::Whisper, third.bytes)));
  // The lock was let go on both ways out.
  EXPECT_TRUE(run(ferrule::cache::lock_object(locks_, std::string(protocol::with_jid(sender).text())))->try_lock());
}

TEST_F(DecryptSurfaceTest, APreKeyMessageWithoutAOneTimeKeyNotesNone) {
  auto peer = make_peer("no-one-time");
  ASSERT_TRUE(peer->device(0)->start_session(client_jid_, client_bundle(std::nullopt)));
  const auto sealed = peer->device(0)->encrypt_for(client_jid_, surface_call_plaintext("z")).value();
  fail_flush_ = true;  // keeps the cache's marks for inspection
  (void)run(decrypt_envelope(context(), peer->device(0)->jid(), EnvelopeKind::PreKey, sealed.bytes));
  EXPECT_EQ(run(cache_->stats()).pending_pre_keys, 0u);
}

TEST_F(DecryptSurfaceTest, AContextFromTheClientUsesItsPartsAndFlushesToItsStore) {
  auto runtime = std::make_shared<ferrule::ferrobase::runtime::AsioRuntime>(io_.get_executor(), clock_,
                                                                          pool_.get_executor());
  auto client = ferrule::client::Client::create(
      {.runtime = runtime, .persistence = persistence_, .store = backend_, .signal_cache = cache_});
  ASSERT_TRUE(client->install_caches(std::make_shared<ferrule::cache::ClientCaches>(
      ferrule::cache::build_client_caches(ferrule::cache::ClientCacheConfig{}))));
  const auto client_context = decrypt_context_for(*client, mapping_);
  EXPECT_EQ(client_context.persistence, persistence_);
  EXPECT_EQ(client_context.cache, cache_);
  EXPECT_FALSE(client_context.flush);

  auto peer = peer_with_session("client-context-peer", 18);
  const auto sealed = peer->device(0)->encrypt_for(client_jid_, surface_call_plaintext(std::string(32, 'c'))).value();
  const auto sender = peer->device(0)->jid();
  // The client's own session lock for the device is the one the
  // decryption waits for.
  auto held = run(ferrule::cache::lock_entry(client->caches()->session_locks,
                                             std::string(protocol::with_jid(sender).text())));
  std::optional<std::expected<SecretBytes, SignalApiError>> out;
  ferrule::ferrobase::store::testing::spawn(
      io_, decrypt_envelope(client_context, sender, EnvelopeKind::PreKey, sealed.bytes), out);
  for (int i = 0; i < 20; ++i) ferrule::ferrobase::store::testing::settle(io_);
  EXPECT_FALSE(out.has_value());
  held.hold.release();
  while (!out) ferrule::ferrobase::store::testing::settle(io_);
  ASSERT_TRUE(*out) << (*out).error().message();
  // Without a flush hook the cache is written to the device record's store.
  EXPECT_TRUE(stored_session(sender));
  EXPECT_EQ(flushes_.load(), 0);
}

TEST(SecretBytesTest, ReleasedAndCutBytesAreWipedOverTheWholeCapacity) {
  std::vector<std::uint8_t> buffer;
  buffer.reserve(64);
  for (int i = 1; i <= 16; ++i) buffer.push_back(static_cast<std::uint8_t>(i));
  const std::uint8_t* storage = buffer.data();
  SecretBytes secret(std::move(buffer));
  EXPECT_EQ(secret.data(), storage);  // taken over, not copied
  secret.truncate(4);
  EXPECT_EQ(secret.size(), 4u);
  for (std::size_t i = 4; i < 16; ++i) EXPECT_EQ(storage[i], 0) << i;
  EXPECT_EQ(storage[3], 4);
}

TEST(UnpadMessageTest, TheRuleOfEachVersion) {
  struct Case {
    Bytes in;
    std::uint8_t version;
    std::optional<Bytes> out;
    std::string error;
  };
  const Case cases[] = {
      {{1, 2, 9}, 3, Bytes{1, 2, 9}, ""},
      {{}, 3, Bytes{}, ""},
      {{1, 3, 3, 3}, 2, Bytes{1}, ""},
      {{2, 2}, 2, Bytes{}, ""},
      {{}, 2, std::nullopt, "plaintext is empty, cannot unpad"},
      {{1, 0}, 2, std::nullopt, "invalid padding length: 0"},
      {{5}, 2, std::nullopt, "invalid padding length: 5"},
      {{1, 2, 3}, 2, std::nullopt, "invalid padding bytes"},
  };
  for (const auto& c : cases) {
    SecretBytes bytes{Bytes(c.in)};
    const auto done = unpad_message(bytes, c.version);
    if (c.out) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(Bytes(bytes.view().begin(), bytes.view().end()), *c.out);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace ferrule::features::signal
