// End-to-end: the client's pre-key work over a real connection to the local
// test service (WebSocket, Noise, the node codec): uploads accepted and
// refused with the retry pauses in virtual time, the key digest and its
// re-upload, bundle fetches from the service's fake peers, a retry receipt
// with keys, and the signed pre-key rotation after 27 days.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/src/runtime/cancel_token.h"
#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store/device/device_command.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/features/rotate_key/rotate_signed_pre_key.h"
#include "ferrule/src/prekeys/bundle_fetch.h"
#include "ferrule/src/prekeys/key_digest_check.h"
#include "ferrule/src/prekeys/prekey_upload.h"
#include "ferrule/src/retry/retry_receipt.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"
#include "ferrule/storages/sqlite-storage/tests/store_ops_test_support.h"
#include "testkit/localservice/key_server.h"
#include "testkit/localservice/peer_account.h"
#include "testkit/localservice/peer_directory.h"
#include "testkit/localservice/peer_rules.h"
#include "testkit/localservice/tests/support/service_fixture.h"
#include "testkit/localservice/tests/support/wire_client.h"
#include "testkit/support/log_capture.h"
#include "testkit/support/temp_dir.h"

namespace ferrule::prekeys::e2e {
namespace {

using namespace std::chrono_literals;
using ferrule::client::Client;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::support::Task;
using testkit::localservice::Match;
namespace local = testkit::localservice;
namespace device = ferrule::ferrobase::store::device;
using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;

class E2ePrekeysTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-prekeys"});
    local::install_key_server_rules(*service_, keys_);
    alice_ = &directory_->add(local::PeerAccount::create(local::KeySource::from_seed("e2e-prekeys-alice"), 15550001111,
                                                         {.devices = {0, 2}}));
    mailroom_ = std::make_shared<local::PeerMailroom>(directory_, service_->journal());
    local::install_peer_rules(*service_, mailroom_);

    open_stored_client();
    attach_wire();
    client_->set_connected(true);
  }

  /// Starts `task`; the test drives the context.
  template <class T>
  std::shared_ptr<std::optional<T>> start(Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    asio::co_spawn(io_, keep(std::move(task), out), ferrule::ferrobase::support::log_stray_exception{"e2e prekeys"});
    return out;
  }
  template <class T>
  static Task<void> keep(Task<T> task, std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(task));
  }

  [[nodiscard]] PrekeySettings settings() const { return PrekeySettings{.lock = lock_, .wanted_pre_key_count = 30}; }
  [[nodiscard]] std::shared_ptr<const device::Device> record() const { return persistence_->device_snapshot(); }

  std::shared_ptr<local::KeyServer> keys_ = std::make_shared<local::KeyServer>();
  std::shared_ptr<local::PeerDirectory> directory_ = std::make_shared<local::PeerDirectory>();
  std::shared_ptr<local::PeerMailroom> mailroom_;
  local::PeerAccount* alice_ = nullptr;
  std::shared_ptr<AsyncMutex> lock_ = std::make_shared<AsyncMutex>();
};

TEST_F(E2ePrekeysTest, UploadDigestAndReuploadAfterARefusal) {
  ASSERT_TRUE(run(upload_pre_keys(client_, settings())));
  EXPECT_EQ(keys_->pre_keys().size(), 30u);
  EXPECT_TRUE(record()->server_has_prekeys);
  ASSERT_TRUE(run(validate_key_digest(client_, settings())));
  EXPECT_EQ(keys_->uploads(), 1u) << "a matching digest uploads nothing";

  // The service lost its record and refuses the first re-upload: the
  // upload is retried after a one-second pause of virtual time.
  keys_->forget();
  keys_->refuse_uploads({500});
  testkit::support::LogCapture log("ferrule::prekeys");
  auto outcome = start(validate_key_digest(client_, settings()));
  ASSERT_TRUE(spin_until([&] {
    return std::ranges::any_of(log.lines(), [](const std::string& line) { return line.find("retrying in 1s") != std::string::npos; });
  }));
  EXPECT_TRUE(lock_->try_lock().has_value()) << "the pause does not hold the pre-key lock";
  advance(1s);
  ASSERT_TRUE(spin_until([&] { return outcome->has_value(); }));
  EXPECT_TRUE(**outcome);
  EXPECT_EQ(keys_->uploads(), 3u);
  EXPECT_EQ(keys_->pre_keys().size(), 30u);
  EXPECT_EQ(keys_->pre_keys().front().id, 61u) << "refused ids are never offered again";
}

TEST_F(E2ePrekeysTest, BundlesFromTheServicePeers) {
  const auto alice0 = alice_->device(0)->jid();
  const auto alice2 = alice_->device(2)->jid();
  const auto stranger = *Jid::parse("15557770000@u.zaravuzu.net");
  auto fetched = run(fetch_prekey_bundles(client_, {alice0, alice2, stranger}, PreKeyFetchReason::identity()));
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(fetched->bundles.size(), 2u);
  EXPECT_TRUE(fetched->bundles.at(alice0).pre_key_id.has_value());
  ASSERT_EQ(fetched->rejected.size(), 1u);
  EXPECT_EQ(fetched->rejected[0].second, 404u);
  directory_->set_hand_out_one_time_pre_keys(false);
  fetched = run(fetch_prekey_bundles(client_, {alice0}, std::nullopt));
  ASSERT_TRUE(fetched);
  EXPECT_FALSE(fetched->bundles.at(alice0).pre_key_id.has_value());
}

TEST_F(E2ePrekeysTest, ARetryReceiptWithKeysReachesTheService) {
  auto identity = std::make_shared<ferrule::ferroschema::ADVSignedDeviceIdentity>();
  identity->set_details("details");
  run(persistence_->modify_device(device::SetAccount{.account = identity}));
  ASSERT_TRUE(run(upload_pre_keys(client_, settings())));
  const auto first_before = record()->first_unupload_pre_key_id;
  ferrule::retry::RetryMessage message{.id = "M1",
                                       .chat = alice_->device(0)->jid(),
                                       .sender = alice_->device(0)->jid(),
                                       .timestamp = 1'700'000'000};
  auto sent = run(ferrule::retry::send_retry_receipt(client_, message, 2, ferrule::retry::RetryReason::NoSession, {},
                                                     settings()));
  ASSERT_TRUE(sent) << sent.error().chain_text();
  EXPECT_TRUE(sent->keys_included);
  wait_received(Match::tag("receipt").attr("type", "retry").child(Match::tag("keys")));
  EXPECT_EQ(record()->first_unupload_pre_key_id, first_before + 1) << "the receipt's key left the window";
}

TEST_F(E2ePrekeysTest, TheSignedPreKeyRotatesAfterTwentySevenDays) {
  ferrule::ferrobase::support::AsyncMutex rotation_lock;
  run(persistence_->modify_device(
      device::SetSignedPreKeyRotation{.rotated_at_ms = static_cast<std::uint64_t>(device::wall_millis(clock_))}));
  const auto old_id = record()->signed_pre_key_id;
  ASSERT_TRUE(run(ferrule::features::rotate_key::rotate_signed_pre_key(client_, rotation_lock)));
  EXPECT_EQ(keys_->rotations(), 0u) << "a new device is not due";
  advance(Days(27));
  ASSERT_TRUE(run(ferrule::features::rotate_key::rotate_signed_pre_key(client_, rotation_lock)));
  EXPECT_EQ(keys_->rotations(), 1u);
  EXPECT_EQ(keys_->signed_pre_key_id(), old_id + 1);
  EXPECT_EQ(keys_->signed_pre_key(), record()->signed_pre_key.public_key);
}

}  // namespace
}  // namespace ferrule::prekeys::e2e
