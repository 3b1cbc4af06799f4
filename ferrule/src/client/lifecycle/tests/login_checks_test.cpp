#include "ferrule/src/client/lifecycle/login_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/src/client/lifecycle/tests/lifecycle_fixture.h"

namespace ferrule::client::lifecycle::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

class LoginChecksTest : public LifecycleFixture {
 protected:
  void set_device(Device device) {
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        store_, std::move(device),
        std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    client_ = Client::create({.runtime = runtime_, .events = bus_, .persistence = persistence_, .ab_props = props_,
                              .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_)});
    connect_client();
  }
  void run_checks() {
    auto done = start(login_checks(client_, services_, client_->connection_generation()));
    settle();
    ASSERT_TRUE(*done);
  }
  std::string lid0() const { return own_lid().with_device(0).to_string(); }
  std::string pn0() const { return own_pn().with_device(0).to_string(); }
};

TEST_F(LoginChecksTest, SessionProbeLogsExactlyOneFinding) {
  struct Case {
    const char* name;
    std::map<std::string, bool> sessions;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"both", {{lid0(), true}, {pn0(), true}}, "debug LID session with " + lid0() + " exists"},
      {"phone number only", {{pn0(), true}}, "debug PN-only session for own device 0 — will migrate on first message"},
      {"none", {}, "debug No session with own device 0 — will establish on first message"},
  };
  for (const auto& test : cases) {
    services_->sessions = test.sessions;
    DebugLog log("ferrule::client::sessions");
    auto result = start(check_primary_phone_session(client_, services_));
    settle();
    ASSERT_TRUE(result->has_value());
    EXPECT_TRUE(result->value()) << test.name;
    EXPECT_THAT(log.lines(), ElementsAre(test.line)) << test.name;
  }
}

TEST_F(LoginChecksTest, FailedProbeCountsAsNoSession) {
  // The LID probe fails (the default service answers an error) while the
  // phone-number session exists.
  class LidProbeFails final : public FakeServices {
   public:
    Task<std::expected<bool, GeneralError>> session_exists(std::shared_ptr<Client> client, Jid jid) override {
      if (jid.server == ferrule::ferrobase::binary::JidServer::Lid) co_return std::unexpected(unavailable("probe"));
      co_return co_await FakeServices::session_exists(std::move(client), std::move(jid));
    }
  };
  auto services = std::make_shared<LidProbeFails>();
  services->sessions = {{pn0(), true}};
  DebugLog log("ferrule::client::sessions");
  auto result = start(check_primary_phone_session(client_, services));
  settle();
  ASSERT_TRUE(result->has_value() && result->value());
  EXPECT_THAT(log.lines(), ElementsAre("debug PN-only session for own device 0 — will migrate on first message"));
}

TEST_F(LoginChecksTest, RecordWithoutLidSkipsTheProbeAndWithoutPhoneNumberFailsButTheUploadStillRuns) {
  auto no_lid = paired_device();
  no_lid.lid.reset();
  set_device(no_lid);
  DebugLog sessions("ferrule::client::sessions");
  run_checks();
  EXPECT_THAT(sessions.lines(), ElementsAre("debug No own LID yet, skipping primary phone session check"));
  EXPECT_THAT(services_->calls, Contains("upload"));

  auto unpaired = paired_device();
  unpaired.pn.reset();
  set_device(unpaired);
  services_->calls.clear();
  DebugLog pdo("Client/PDO");
  run_checks();
  EXPECT_THAT(pdo.lines(), ElementsAre("warning Failed to check the primary-phone session on login: client is not logged in"));
  EXPECT_THAT(services_->calls, ElementsAre("upload", "rotate"));
}

TEST_F(LoginChecksTest, ServerHoldingPreKeysTakesNoLockAndUploadsNothing) {
  auto device = paired_device();
  device.server_has_prekeys = true;
  set_device(device);
  auto held = start(services_->prekey_upload_lock().lock());  // would block an upload
  settle();
  DebugLog log("ferrule::prekeys");
  run_checks();
  EXPECT_THAT(services_->calls, Not(Contains("upload")));
  EXPECT_THAT(log.lines(), Contains("debug Server has prekeys (persisted flag), skipping login upload."));
}

TEST_F(LoginChecksTest, UploadFinishedByTheDigestPathWhileWaitingForTheLockIsNotRepeated) {
  auto held = start(services_->prekey_upload_lock().lock());
  settle();
  ASSERT_TRUE(held->has_value());
  DebugLog log("ferrule::prekeys");
  auto done = start(upload_login_prekeys(client_, services_));
  settle();
  EXPECT_FALSE(done->has_value()) << "waits for the lock";
  auto set = start(persistence_->modify_device(ferrule::ferrobase::store::device::SetServerHasPrekeys{true}));
  settle();
  held->reset();  // the digest path releases the lock
  settle();
  ASSERT_TRUE(done->has_value());
  EXPECT_TRUE(done->value());
  EXPECT_THAT(services_->calls, Not(Contains("upload")));
  EXPECT_TRUE(log.lines().empty()) << "skipped silently";
}

TEST_F(LoginChecksTest, UploadHoldsTheLockForItsWholeLength) {
  services_->upload_gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  DebugLog log("ferrule::prekeys");
  auto upload = start(upload_login_prekeys(client_, services_));
  settle();
  EXPECT_THAT(log.lines(), Contains("info Server missing prekeys (persisted flag), uploading."));
  EXPECT_FALSE(services_->prekey_upload_lock().try_lock().has_value()) << "held while the upload runs";
  services_->upload_gate->fire();
  settle();
  ASSERT_TRUE(upload->has_value());
  EXPECT_TRUE(upload->value());
  EXPECT_TRUE(persistence_->device_snapshot()->server_has_prekeys);
  EXPECT_TRUE(services_->prekey_upload_lock().try_lock().has_value()) << "released once it ended";
}

TEST_F(LoginChecksTest, GenerationChangeDuringTheUploadSkipsOnlyTheRotation) {
  services_->upload_gate = std::make_shared<ferrule::ferrobase::runtime::Event>(io_.get_executor());
  auto done = start(login_checks(client_, services_, client_->connection_generation()));
  settle();
  (void)client_->advance_generation();
  services_->upload_gate->fire();
  settle();
  ASSERT_TRUE(*done);
  EXPECT_THAT(services_->calls, Contains("upload"));
  EXPECT_THAT(services_->calls, Not(Contains("rotate")));
}

TEST_F(LoginChecksTest, FailuresAreWarnedOnlyWhileTheClientRunsWithoutAnExpectedDisconnect) {
  services_->upload = std::unexpected(unavailable("pre-key upload"));
  services_->rotate = std::unexpected(unavailable("signed pre-key rotation"));
  {
    DebugLog log("ferrule::client::node_io");
    run_checks();
    EXPECT_THAT(log.lines(),
                ElementsAre("warning Failed to upload pre-keys during startup: pre-key upload is not available in this client",
                            "warning Signed pre-key rotation check failed: signed pre-key rotation is not available in "
                            "this client"));
  }
  client_->set_expected_disconnect(true);
  DebugLog quiet("ferrule::client::node_io");
  run_checks();
  EXPECT_TRUE(quiet.lines().empty());
  EXPECT_EQ(services_->count("rotate"), 2) << "errors never stop the task";
}

TEST_F(LoginChecksTest, RetiredGenerationEndsAtOnce) {
  auto done = start(login_checks(client_, services_, client_->connection_generation() + 1));
  settle();
  ASSERT_TRUE(*done);
  EXPECT_TRUE(services_->calls.empty());
}

}  // namespace
}  // namespace ferrule::client::lifecycle::test
