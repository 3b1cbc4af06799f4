// The recovery from a sender identity the client does not trust (a contact
// who re-installed): the old identity is deleted and flushed, the message
// decrypted again and the trusted-contact token re-issued; while staged
// messages are not durable nothing is flushed and the child fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/message/receive/decrypt/tests/decrypt_fixture.h"
#include "testkit/support/log_capture.h"

namespace ferrule::message::receive::decrypt::testing {
namespace {

using ::testing::ElementsAre;
namespace storage = ferrule::ferrobase::libsignal::protocol::storage;
using ferrule::ferrobase::libsignal::core::ProtocolAddress;
using ferrule::ferrobase::libsignal::core::PublicKey32;

/// Trusts a key only when no other key is stored for the address.
class IrStrictIdentities final : public storage::IdentityKeyRecordStore {
 public:
  explicit IrStrictIdentities(storage::IdentityKeyRecordStore& inner) : inner_(inner) {}
  Task<storage::Result<ferrule::ferrobase::libsignal::store::IdentityKeyPair>> get_identity_key_pair() override {
    return inner_.get_identity_key_pair();
  }
  Task<storage::Result<std::uint32_t>> get_local_registration_id() override {
    return inner_.get_local_registration_id();
  }
  Task<storage::Result<bool>> save_identity(ProtocolAddress address, PublicKey32 key) override {
    return inner_.save_identity(std::move(address), key);
  }
  storage::FastPath<bool> try_save_identity(const ProtocolAddress&, const PublicKey32&) override {
    return std::nullopt;
  }
  Task<storage::Result<bool>> is_trusted_identity(ProtocolAddress address, PublicKey32 key,
                                                  storage::TrustDirection) override {
    auto reading = inner_.get_identity(std::move(address));
    auto stored = co_await std::move(reading);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    co_return !*stored || **stored == key;
  }
  storage::FastPath<bool> try_is_trusted_identity(const ProtocolAddress&, const PublicKey32&,
                                                  storage::TrustDirection) override {
    return std::nullopt;
  }
  Task<storage::Result<std::optional<PublicKey32>>> get_identity(ProtocolAddress address) override {
    return inner_.get_identity(std::move(address));
  }

 private:
  storage::IdentityKeyRecordStore& inner_;
};

class IdentityRecoveryTest : public DecryptFixture {
 protected:
  void SetUp() override {
    DecryptFixture::SetUp();
    hooks_->identity_store = [](storage::IdentityKeyRecordStore& adapter) {
      return std::make_unique<IrStrictIdentities>(adapter);
    };
  }

  /// A contact whose old identity the client knows, and its re-installed
  /// device with a new session; the new device's first message.
  EncNodeEntry reinstalled_message(std::string_view seed, std::uint32_t id) {
    old_ = peer_with_session(std::string(seed) + "-old", id);
    process(direct(old_->device(0)->jid(), {sealed_by(*old_->device(0), Bytes{'o'})}, "old"));
    seen_ = Seen{};
    recorder_->events.clear();
    fresh_ = make_peer(std::string(seed) + "-new", 15550001111);
    EXPECT_TRUE(fresh_->device(0)->start_session(client_jid_, client_bundle(id + 1)));
    return sealed_by(*fresh_->device(0), Bytes{'n', 'e', 'w'});
  }

  std::unique_ptr<testkit::localservice::PeerAccount> old_;
  std::unique_ptr<testkit::localservice::PeerAccount> fresh_;
};

TEST_F(IdentityRecoveryTest, TheNewIdentityIsAcceptedAndTheMessageDecryptedAgain) {
  const auto entry = reinstalled_message("ir-accept", 71);
  testkit::support::LogCapture log("ferrule::message::receive");
  process(direct(fresh_->device(0)->jid(), {entry}, "I1"));
  ASSERT_EQ(seen_.plaintexts.size(), 1u);
  EXPECT_EQ(std::string(seen_.plaintexts[0].plaintext.begin(), seen_.plaintexts[0].plaintext.end()), "new");
  EXPECT_TRUE(recorder_->failures().empty());
  EXPECT_TRUE(seen_.retries.empty());
  EXPECT_THAT(seen_.tctoken_reissues, ElementsAre(fresh_->device(0)->jid()));
  bool warned = false;
  for (const auto& line : log.lines()) {
    warned = warned || line.starts_with("warning [msg:I1] Received message from untrusted identity: ");
  }
  EXPECT_TRUE(warned);
  // The old identity's deletion reached the store with the flush, and the
  // new one is the identity the cache now holds.
  const auto address = std::string(protocol::with_jid(fresh_->device(0)->jid()).text());
  const auto stored = run(sqlite_->get_identity(address));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->has_value() && **stored == old_->device(0)->identity_key());
  const auto cached = run(adapter_->get_identity(protocol::with_jid(fresh_->device(0)->jid())));
  ASSERT_TRUE(cached && cached->has_value());
  EXPECT_EQ(**cached, fresh_->device(0)->identity_key());
}

TEST_F(IdentityRecoveryTest, NothingIsFlushedWhileStagedMessagesAreNotDurable) {
  const auto entry = reinstalled_message("ir-staged", 73);
  hooks_->commit_staged_now = [](ClientPtr) -> Task<std::optional<bool>> { co_return false; };
  int flushes = 0;
  hooks_->flush_signal_cache = [&flushes](ClientPtr) -> Task<std::expected<void, std::string>> {
    ++flushes;
    co_return std::expected<void, std::string>{};
  };
  process(direct(fresh_->device(0)->jid(), {entry}, "I2"));
  EXPECT_TRUE(seen_.plaintexts.empty());
  EXPECT_EQ(flushes, 0);
  EXPECT_THAT(recorder_->failures(), ElementsAre(DecryptFailureReason::InternalError));
  EXPECT_TRUE(seen_.retries.empty());
  EXPECT_TRUE(seen_.nacks.empty());
  EXPECT_TRUE(seen_.tctoken_reissues.empty());
}

TEST_F(IdentityRecoveryTest, AFailedFlushLeavesTheChildUndecrypted) {
  const auto entry = reinstalled_message("ir-flush", 75);
  hooks_->flush_signal_cache = [](ClientPtr) -> Task<std::expected<void, std::string>> {
    co_return std::unexpected(std::string("disk full"));
  };
  process(direct(fresh_->device(0)->jid(), {entry}, "I3"));
  EXPECT_TRUE(seen_.plaintexts.empty());
  EXPECT_THAT(recorder_->failures(), ElementsAre(DecryptFailureReason::InternalError));
  EXPECT_TRUE(seen_.retries.empty());
}

}  // namespace
}  // namespace ferrule::message::receive::decrypt::testing
