// The Signal store adapter under the real Signal engine: sessions built
// from the client's published keys by a fake peer, messages both ways,
// a changed identity, a consumed one-time pre-key; then the adapter's own
// rules (checkouts and put-backs, prefetch, identities, pre-keys, signed
// pre-keys, sender-key locks, error mapping) and the device record's
// direct store reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/ferrobase/src/store/device/signal_store_ops.h"
#include "ferrule/ferrobase/src/store/tests/cache_fixture.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/signal_store/tests/adapter_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::client::signal_store::testing {
namespace {

namespace protocol = ferrule::ferrobase::libsignal::protocol;
namespace device_ops = ferrule::ferrobase::store::device;
using ferrule::ferrobase::libsignal::core::SignalErrorKind;
using ferrule::ferrobase::store::testing::make_record;
using ferrule::ferrobase::store::testing::stored_record;
using ferrule::ferrobase::store::testing::tag_of;
using ::testing::HasSubstr;

Bytes adapter_test_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
std::string adapter_test_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
/// A fast path's answer: none for NotNow (or a failure), else the value.
std::optional<bool> adapter_test_fast(const storage::FastPath<bool>& answer) {
  if (!answer || !answer->has_value()) return std::nullopt;
  return **answer;
}

class SignalStoreAdapterTest : public AdapterFixture {
 protected:
  /// The client's decryption of one peer ciphertext through the adapter.
  storage::Result<protocol::DecryptResult> client_decrypt(const Jid& peer, const testkit::localservice::PeerCiphertext& c) {
    const auto address = protocol::with_jid(peer);
    if (c.type == "pkmsg") {
      auto parsed = protocol::PreKeySignalMessage::from_bytes(c.bytes);
      if (!parsed) return std::unexpected(parsed.error());
      return run(protocol::decrypt_prekey_message_checked_out(protocol::SessionDecryptInput::owned(std::move(*parsed)),
                                                              address, *adapter_, *adapter_, *adapter_, *adapter_));
    }
    auto parsed = protocol::SignalMessage::from_bytes(c.bytes);
    if (!parsed) return std::unexpected(parsed.error());
    return run(protocol::decrypt_signal_message_checked_out(std::move(*parsed), address, *adapter_, *adapter_));
  }
  /// The client's encryption for a peer: (type, bytes).
  testkit::localservice::PeerCiphertext client_encrypt(const Jid& peer, std::string_view text) {
    auto sealed = run(protocol::message_encrypt(adapter_test_bytes(text), protocol::with_jid(peer), *adapter_, *adapter_));
    EXPECT_TRUE(sealed) << sealed.error().message();
    const auto view = protocol::serialized(*sealed);
    return {std::holds_alternative<protocol::PreKeySignalMessage>(*sealed) ? "pkmsg" : "msg", Bytes(view.begin(), view.end())};
  }
  void flush() {
    const auto flushed = run(cache_->flush(*backend_));
    ASSERT_TRUE(flushed) << flushed.error().message();
  }
  bool stored_prekey(std::uint32_t id) { return run(sqlite_->get_prekey(id)).value().has_value(); }

  const Jid client_jid_ = own_device_jid(JidServer::Pn);
};

TEST_F(SignalStoreAdapterTest, PeerOpensASessionFromThePublishedKeysAndBothSidesTalk) {
  auto peer = make_peer("sigstore-peer");
  auto& device = *peer->device(0);
  ASSERT_TRUE(device.start_session(client_jid_, client_bundle(31)));
  const auto opening = device.encrypt_for(client_jid_, adapter_test_bytes("hello"));
  ASSERT_TRUE(opening);
  ASSERT_EQ(opening->type, "pkmsg");

  auto opened = client_decrypt(device.jid(), *opening);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(adapter_test_text(opened->plaintext), "hello");
  ASSERT_EQ(opened->pre_key_id, 31u);
  run(adapter_->record_consumed_prekey(protocol::with_jid(device.jid()), 31));

  // Everything stays in the cache until a flush: the one-time pre-key is
  // still in the store, the session is not.
  EXPECT_TRUE(stored_prekey(31));
  EXPECT_FALSE(run(sqlite_->has_session(std::string(protocol::with_jid(device.jid()).text()))).value());
  flush();
  EXPECT_FALSE(stored_prekey(31));
  EXPECT_TRUE(run(sqlite_->has_session(std::string(protocol::with_jid(device.jid()).text()))).value());
  const auto gone = run(adapter_->get_pre_key(31));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), SignalErrorKind::InvalidPreKeyId);

  // The answer is a whisper message that the peer reads, and so on.
  const auto reply = client_encrypt(device.jid(), "hi there");
  EXPECT_EQ(reply.type, "msg");
  const auto read = device.decrypt_from(client_jid_, reply.type, reply.bytes);
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(adapter_test_text(*read), "hi there");
  for (int i = 0; i < 3; ++i) {
    const auto next = device.encrypt_for(client_jid_, adapter_test_bytes("more " + std::to_string(i)));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, "msg");
    const auto got = client_decrypt(device.jid(), *next);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(adapter_test_text(got->plaintext), "more " + std::to_string(i));
  }

  // After the cache is thrown away the flushed session carries on, and the
  // first message does not decrypt a second time.
  flush();
  run(cache_->discard_unflushed());
  EXPECT_FALSE(client_decrypt(device.jid(), *opening));
  const auto later = device.encrypt_for(client_jid_, adapter_test_bytes("after restart"));
  ASSERT_TRUE(later);
  const auto after = client_decrypt(device.jid(), *later);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(adapter_test_text(after->plaintext), "after restart");
}

TEST_F(SignalStoreAdapterTest, ConcurrentSendersOnSeveralThreadsShareOneSession) {
  auto peer = make_peer("sigstore-busy");
  auto& device = *peer->device(0);
  ASSERT_TRUE(device.start_session(client_jid_, client_bundle(33)));
  ASSERT_TRUE(client_decrypt(device.jid(), device.encrypt_for(client_jid_, adapter_test_bytes("open")).value()));
  const auto address = protocol::with_jid(device.jid());
  std::mutex mutex;
  std::vector<testkit::localservice::PeerCiphertext> sent;
  std::atomic<int> refused{0};
  {
    boost::asio::thread_pool workers(4);
    for (int t = 0; t < 4; ++t) {
      boost::asio::co_spawn(
          workers,
          [&, t]() -> ferrule::ferrobase::support::Task<void> {
            for (int i = 0; i < 15; ++i) {
              auto sealing = protocol::message_encrypt(adapter_test_bytes(std::to_string(t * 100 + i)), address,
                                                       *adapter_, *adapter_);
              auto sealed = co_await std::move(sealing);
              if (!sealed) {
                ++refused;
                continue;
              }
              const auto view = protocol::serialized(*sealed);
              std::lock_guard g(mutex);
              sent.push_back({"msg", Bytes(view.begin(), view.end())});
            }
          },
          ferrule::ferrobase::support::log_stray_exception{"adapter sender"});
    }
    workers.join();
  }
  EXPECT_EQ(refused.load(), 0);
  ASSERT_EQ(sent.size(), 60u);
  // No sending index was used twice: the peer reads every message.
  std::set<std::string> read;
  for (const auto& c : sent) {
    const auto plain = device.decrypt_from(client_jid_, c.type, c.bytes);
    ASSERT_TRUE(plain) << plain.error().text;
    read.insert(adapter_test_text(*plain));
  }
  EXPECT_EQ(read.size(), 60u);
}

TEST_F(SignalStoreAdapterTest, ANewIdentityUnderTheSameAddressIsReportedAsChanged) {
  auto first = make_peer("sigstore-first");
  auto second = make_peer("sigstore-second");  // same phone number, new keys
  ASSERT_EQ(first->device(0)->jid(), second->device(0)->jid());
  const Jid peer_jid = first->device(0)->jid();

  ASSERT_TRUE(first->device(0)->start_session(client_jid_, client_bundle(41)));
  auto one = client_decrypt(peer_jid, first->device(0)->encrypt_for(client_jid_, adapter_test_bytes("one")).value());
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_FALSE(one->identity_changed);

  ASSERT_TRUE(second->device(0)->start_session(client_jid_, client_bundle(std::nullopt)));
  auto two = client_decrypt(peer_jid, second->device(0)->encrypt_for(client_jid_, adapter_test_bytes("two")).value());
  ASSERT_TRUE(two) << two.error().message();
  EXPECT_EQ(adapter_test_text(two->plaintext), "two");
  EXPECT_TRUE(two->identity_changed);
  EXPECT_FALSE(two->pre_key_id.has_value());
  const auto identity = run(adapter_->get_identity(protocol::with_jid(peer_jid)));
  ASSERT_TRUE(identity && *identity);
  EXPECT_EQ(**identity, second->device(0)->identity_key());
  // The new session answers the new device.
  const auto reply = client_encrypt(peer_jid, "to the new one");
  EXPECT_EQ(adapter_test_text(second->device(0)->decrypt_from(client_jid_, reply.type, reply.bytes).value()),
            "to the new one");
}

TEST_F(SignalStoreAdapterTest, SaveIdentityTellsAChangeAndEveryKeyIsTrusted) {
  const auto address = protocol::with_jid(Jid::with_user_server("42", JidServer::Lid));
  PublicKey32 a{};
  a.fill(1);
  PublicKey32 b{};
  b.fill(2);
  struct Step {
    PublicKey32 key;
    bool changed;
  };
  for (const auto& step : {Step{a, false}, Step{b, true}, Step{b, false}, Step{a, true}}) {
    const auto saved = run(adapter_->save_identity(address, step.key));
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(*saved, step.changed);
  }
  EXPECT_TRUE(run(adapter_->is_trusted_identity(address, b, storage::TrustDirection::Sending)).value());
  EXPECT_TRUE(adapter_->try_is_trusted_identity(address, b, storage::TrustDirection::Receiving)->value());
  // The fast path answers NotNow while the identity lock is taken, and
  // writes nothing.
  {
    auto hold = run(cache_->lock_identities());
    EXPECT_FALSE(adapter_->try_save_identity(address, b).has_value());
  }
  EXPECT_EQ(run(adapter_->get_identity(address)).value(), a);
}

TEST_F(SignalStoreAdapterTest, AnIdentityOfTheWrongLengthIsAStoredRecordFailure) {
  const auto address = protocol::with_jid(Jid::with_user_server("43", JidServer::Lid));
  run(cache_->put_identity(std::string(address.text()), Bytes(33, 5)));
  const auto read = run(adapter_->get_identity(address));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), SignalErrorKind::BackendError);
  EXPECT_EQ(read.error().operation(), "stored record");
  EXPECT_FALSE(run(adapter_->save_identity(address, PublicKey32{})));
}

TEST_F(SignalStoreAdapterTest, CheckoutWithoutASessionAndItsRelease) {
  const auto address = protocol::with_jid(Jid::with_user_server("50", JidServer::Lid));
  const auto grant = run(adapter_->checkout_session(address));
  ASSERT_TRUE(grant);
  EXPECT_FALSE(grant->record.has_value());
  EXPECT_NE(grant->checkout_id, 0u);
  adapter_->release_checkout(address, grant->checkout_id, grant->generation);
  backend_->reset_counts();
  EXPECT_EQ(adapter_test_fast(adapter_->try_contains_session(address)), std::optional<bool>(false));
  EXPECT_FALSE(run(adapter_->contains_session(address)).value());
  EXPECT_EQ(backend_->count("get_session"), 0);
}

TEST_F(SignalStoreAdapterTest, AStoreDuringACheckoutWinsAndThePutBackIsRefused) {
  const auto address = protocol::with_jid(Jid::with_user_server("51", JidServer::Lid));
  ASSERT_TRUE(run(adapter_->store_session(address, make_record(1))));
  auto grant = run(adapter_->checkout_session(address));
  ASSERT_TRUE(grant && grant->record);
  ASSERT_TRUE(run(adapter_->store_session(address, make_record(2))));
  const auto outcome = adapter_->put_back_session(address, make_record(3), grant->checkout_id, grant->generation, true);
  EXPECT_EQ(outcome.kind, storage::PutBackOutcome::Kind::Changed);
  EXPECT_EQ(tag_of(run(adapter_->load_session(address)).value().value()), 2);
}

TEST_F(SignalStoreAdapterTest, APutBackWhileTheCacheIsBusyIsQueuedAndAppliedLater) {
  const auto address = protocol::with_jid(Jid::with_user_server("52", JidServer::Lid));
  ASSERT_TRUE(run(adapter_->store_session(address, make_record(1))));
  auto grant = run(adapter_->checkout_session(address));
  ASSERT_TRUE(grant && grant->record);
  {
    auto hold = run(cache_->lock());
    EXPECT_FALSE(adapter_->try_contains_session(address).has_value());
    const auto outcome = adapter_->put_back_session(address, make_record(4), grant->checkout_id, grant->generation, true);
    ASSERT_EQ(outcome.kind, storage::PutBackOutcome::Kind::Queued);
    ASSERT_TRUE(outcome.completion);
    EXPECT_FALSE(outcome.completion->load());
    hold.release();
    run(adapter_->settle_put_backs());
    EXPECT_TRUE(outcome.completion->load());
  }
  EXPECT_EQ(tag_of(run(adapter_->load_session(address)).value().value()), 4);
  // Without a checkout id the record comes back for store_session.
  const auto untracked = adapter_->put_back_session(address, make_record(5), 0, 0, false);
  EXPECT_EQ(untracked.kind, storage::PutBackOutcome::Kind::NotTracked);
  EXPECT_EQ(tag_of(*untracked.record), 5);
}

TEST_F(SignalStoreAdapterTest, ClearingTheCacheBetweenCheckoutAndReturnRefusesTheReturn) {
  const auto address = protocol::with_jid(Jid::with_user_server("53", JidServer::Lid));
  ASSERT_TRUE(run(adapter_->store_session(address, make_record(1))));
  auto grant = run(adapter_->checkout_session(address));
  ASSERT_TRUE(grant);
  run(cache_->discard_unflushed());
  const auto outcome = adapter_->put_back_session(address, make_record(6), grant->checkout_id, grant->generation, true);
  EXPECT_EQ(outcome.kind, storage::PutBackOutcome::Kind::Changed);
}

TEST_F(SignalStoreAdapterTest, PrefetchReadsOnlyTheUnknownAddressesInOneCall) {
  const auto cached = protocol::with_jid(Jid::with_user_server("60", JidServer::Lid));
  const auto stored = protocol::with_jid(Jid::with_user_server("61", JidServer::Lid));
  const auto missing = protocol::with_jid(Jid::with_user_server("62", JidServer::Lid));
  ASSERT_TRUE(run(adapter_->store_session(cached, make_record(1))));
  ASSERT_TRUE(run(sqlite_->session_write(std::string(stored.text()), stored_record(2))));
  backend_->reset_counts();
  ASSERT_TRUE(run(adapter_->prefetch_sessions({cached})));
  EXPECT_EQ(backend_->count("get_sessions_batch"), 0);
  ASSERT_TRUE(run(adapter_->prefetch_sessions({cached, stored, missing, stored})));
  EXPECT_EQ(backend_->count("get_sessions_batch"), 1);
  EXPECT_EQ(adapter_test_fast(adapter_->try_contains_session(stored)), std::optional<bool>(true));
  EXPECT_EQ(adapter_test_fast(adapter_->try_contains_session(missing)), std::optional<bool>(false));
  EXPECT_EQ(tag_of(run(adapter_->load_session(stored)).value().value()), 2);
  EXPECT_EQ(backend_->count("get_session"), 0);
}

TEST_F(SignalStoreAdapterTest, ARecordStoredDuringThePrefetchReadIsKept) {
  const auto address = protocol::with_jid(Jid::with_user_server("63", JidServer::Lid));
  ASSERT_TRUE(run(sqlite_->session_write(std::string(address.text()), stored_record(1))));
  backend_->hold_batch_reads = true;
  std::optional<storage::Result<void>> prefetched;
  ferrule::ferrobase::store::testing::spawn(io_, adapter_->prefetch_sessions({address}), prefetched);
  ferrule::ferrobase::store::testing::settle(io_);
  ASSERT_EQ(backend_->batch_gate.arrived(), 1);
  ASSERT_TRUE(run(adapter_->store_session(address, make_record(2))));
  backend_->batch_gate.open();
  while (!prefetched) ferrule::ferrobase::store::testing::settle(io_);
  ASSERT_TRUE(*prefetched);
  EXPECT_EQ(tag_of(run(adapter_->load_session(address)).value().value()), 2);
}

TEST_F(SignalStoreAdapterTest, StoreFailuresReachTheEngineAsBackendErrorsWithTheStoreErrorAsCause) {
  backend_->fail_sessions = true;
  const auto address = protocol::with_jid(Jid::with_user_server("70", JidServer::Lid));
  for (const auto& error : {run(adapter_->load_session(address)).error(),
                            run(adapter_->checkout_session(address)).error(),
                            run(adapter_->contains_session(address)).error()}) {
    EXPECT_EQ(error.kind(), SignalErrorKind::BackendError);
    EXPECT_EQ(error.message(), "backend store error in backend");
    const auto* store_error = ferrule::ferrobase::support::find_in_chain<StoreError>(error.cause());
    ASSERT_NE(store_error, nullptr);
    EXPECT_THAT(store_error->to_string(), HasSubstr("session read refused"));
  }
  // Nothing was cached from the failed reads.
  backend_->fail_sessions = false;
  EXPECT_FALSE(adapter_->try_contains_session(address).has_value());
}

TEST_F(SignalStoreAdapterTest, PreKeysAreStoredAsNotUploadedAndReadBackOrFromABarePrivateKey) {
  const auto public_key = add_one_time_pre_key(90);
  EXPECT_EQ(backend_->uploaded_flags.at(90), false);
  const auto loaded = run(adapter_->get_pre_key(90));
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded->public_key, Bytes(public_key.begin(), public_key.end()));
  EXPECT_TRUE(run(adapter_->remove_pre_key(90)));
  EXPECT_TRUE(run(adapter_->remove_pre_key(90)));  // a missing id is no error
  EXPECT_EQ(run(adapter_->get_pre_key(90)).error().kind(), SignalErrorKind::InvalidPreKeyId);

  // A row of 32 bytes that is no record is a bare private key: clamped,
  // its public key derived, the row left as it is.
  Bytes bare(32, 0xFF);
  ASSERT_TRUE(run(sqlite_->store_prekey(91, bare, true)));
  const auto from_bare = run(adapter_->get_pre_key(91));
  ASSERT_TRUE(from_bare) << from_bare.error().message();
  EXPECT_EQ(from_bare->id, 91u);
  const auto pair = from_bare->key_pair().value();
  EXPECT_EQ(pair.private_key[0], 0xF8);
  EXPECT_EQ(pair.private_key[31], 0x7F);
  EXPECT_EQ(pair.public_key, protocol::derive_public_key(pair.private_key));
  EXPECT_EQ(run(sqlite_->get_prekey(91)).value(), bare);
  // Any other undecodable row counts as none.
  ASSERT_TRUE(run(sqlite_->store_prekey(92, Bytes(5, 0xFF), true)));
  EXPECT_EQ(run(adapter_->get_pre_key(92)).error().kind(), SignalErrorKind::InvalidPreKeyId);
}

TEST_F(SignalStoreAdapterTest, SignedPreKeysComeFromTheDeviceRecordOrTheRetainedRows) {
  const auto device = persistence_->device_snapshot();
  backend_->reset_counts();
  const auto first = run(adapter_->get_signed_pre_key(device->signed_pre_key_id));
  ASSERT_TRUE(first) << first.error().message();
  clock_.advance(std::chrono::seconds(5));
  const auto second = run(adapter_->get_signed_pre_key(device->signed_pre_key_id));
  ASSERT_TRUE(second);
  EXPECT_EQ(backend_->count("get_signed_prekey"), 0);
  EXPECT_EQ(*first->public_key, Bytes(device->signed_pre_key.public_key.begin(), device->signed_pre_key.public_key.end()));
  EXPECT_EQ(*second->timestamp, *first->timestamp + 5);

  // A retained one is read from the store.
  auto retained = *first;
  retained.id = 77;
  ASSERT_TRUE(run(sqlite_->store_signed_prekey(77, retained.encode())));
  EXPECT_TRUE(run(adapter_->get_signed_pre_key(77)));

  // Neither current nor retained: two looks, one warning, InvalidSignedPreKeyId.
  testkit::support::LogCapture log(kLogTarget);
  backend_->reset_counts();
  const auto unknown = run(adapter_->get_signed_pre_key(78));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), SignalErrorKind::InvalidSignedPreKeyId);
  EXPECT_EQ(backend_->count("get_signed_prekey"), 2);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre(
                               "warning signed pre-key 78 is not addressable; no retained record exists for it and the "
                               "current id is " + std::to_string(device->signed_pre_key_id)));

  // Saving a signed pre-key writes nothing.
  ASSERT_TRUE(run(adapter_->save_signed_pre_key(79, retained)));
  EXPECT_EQ(backend_->count("store_signed_prekey"), 0);
  EXPECT_EQ(run(sqlite_->get_signed_prekey(79)).value(), std::nullopt);
}

TEST_F(SignalStoreAdapterTest, OwnKeysComeFromTheDeviceRecord) {
  const auto device = persistence_->device_snapshot();
  const auto pair = run(adapter_->get_identity_key_pair());
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->public_key, device->identity_key.public_key);
  EXPECT_EQ(run(adapter_->get_local_registration_id()).value(), device->registration_id);
}

TEST_F(SignalStoreAdapterTest, SenderKeyLocksAndRecords) {
  const storage::SenderKeyName name("group@g.us", "alice.1");
  const auto lock = run(adapter_->sender_key_lock(name));
  const auto again = run(adapter_->sender_key_lock(name));
  const auto setup = run(adapter_->sender_key_setup_lock(name));
  EXPECT_EQ(lock, again);
  EXPECT_NE(lock, setup);
  EXPECT_EQ(setup, run(cache_->sender_key_lock(name.text() + "::setup")));
  EXPECT_FALSE(run(adapter_->load_sender_key(name)).value().has_value());
  SignalStoreAdapter::SenderKeyRecord record;
  record.reserved_iteration = 9;
  ASSERT_TRUE(run(adapter_->store_sender_key(name, record)));
  const auto loaded = run(adapter_->load_sender_key(name));
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->reserved_iteration, 9u);
}

TEST_F(SignalStoreAdapterTest, ACloneWorksOnTheSameCacheAndStore) {
  const auto address = protocol::with_jid(Jid::with_user_server("80", JidServer::Lid));
  const auto clone = adapter_->clone();
  ASSERT_TRUE(run(clone->store_session(address, make_record(8))));
  EXPECT_EQ(tag_of(run(adapter_->load_session(address)).value().value()), 8);
}

TEST_F(SignalStoreAdapterTest, TheDeviceRecordsSessionProbeAsksTheStoreOnly) {
  const auto address = protocol::with_jid(Jid::with_user_server("81", JidServer::Lid));
  ASSERT_TRUE(run(adapter_->store_session(address, make_record(1))));
  EXPECT_FALSE(run(device_ops::contains_session(*backend_, address)).value());
  flush();
  EXPECT_TRUE(run(device_ops::contains_session(*backend_, address)).value());
}

}  // namespace
}  // namespace ferrule::client::signal_store::testing
