// End-to-end: a history-sync task whose blob lives on the local test
// service's media host. The client asks the service for its media
// connection, downloads and decrypts the blob over HTTPS, applies and
// stores what it needs, publishes the blob and only then sends the
// "hist_sync" receipt to the service.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferroschema/proto/history_sync.pb.h"
#include "ferrule/http_clients/http-client/src/blocking_http_client.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/history_sync/history_sync_queue.h"
#include "ferrule/src/history_sync/tests/history_sync_fixture.h"
#include "testkit/localservice/stanzas.h"

namespace ferrule::history_sync::e2e {
namespace {

namespace http = ferrule::http_clients::http_client;
using ferrule::ferroschema::HistorySync;
using test::EventRecorder;
using test::Journal;
using test::RecordingStore;
using testkit::localservice::Match;
using testkit::localservice::MediaKind;
using testkit::localservice::ReplyContext;
using testkit::localservice::Script;

class E2eHistorySyncTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.tls = true, .seed = "e2e-history-sync"});
    http::AgentSettings settings;
    settings.proxy = "";
    settings.extra_trust_anchors_pem = service_->tls_ca_pem();
    http_ = std::make_shared<http::BlockingHttpClient>(http::HttpAgent(settings), http::BlockingOptions{});

    store_ = std::make_shared<RecordingStore>(journal_);
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        store_, device_with_pn("15550004321:9@u.zaravuzu.net"), shared_clock());
    events_ = ferrule::events::EventBus::create();
    recorder_ = std::make_shared<EventRecorder>(journal_);
    events_->subscribe(recorder_, recorder_->interest()).detach();
    client_ = ferrule::client::Client::create({.runtime = runtime_,
                                               .events = events_,
                                               .persistence = persistence_,
                                               .store = store_,
                                               .clock = mutable_clock(),
                                               .http_client = http_});
    queue_ = HistorySyncQueue::create({}, default_services());
    ASSERT_TRUE(client_->install_history_sync_queue(queue_));

    // The media connection names the service's own HTTPS origin as host.
    const std::string host = "127.0.0.1:" + std::to_string(service_->port());
    service_->rules().when(
        Match::iq("set").child(Match::tag("media_conn")), Script().reply([host](const ReplyContext& context) {
          using ferrule::ferrobase::binary::NodeBuilder;
          std::vector<ferrule::ferrobase::binary::Node> hosts;
          hosts.push_back(NodeBuilder("host").attr_string("hostname", host).build());
          std::vector<ferrule::ferrobase::binary::Node> conn;
          conn.push_back(NodeBuilder("media_conn")
                             .attr("auth", "media-auth")
                             .attr("ttl", "300")
                             .children(std::move(hosts))
                             .build());
          return std::vector<ferrule::ferrobase::binary::Node>{
              testkit::localservice::stanzas::result_for(*context.trigger, std::move(conn))};
        }));
    service_->rules().when(Match::tag("receipt"), Script());
    attach_wire();
  }

  void TearDown() override {
    queue_->close();
    WiredClientFixture::TearDown();
  }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<RecordingStore> store_;
  std::shared_ptr<ferrule::events::EventBus> events_;
  std::shared_ptr<EventRecorder> recorder_;
  std::shared_ptr<http::BlockingHttpClient> http_;
  std::shared_ptr<HistorySyncQueue> queue_;
};

TEST_F(E2eHistorySyncTest, ADownloadedBlobIsAppliedPublishedAndThenConfirmed) {
  HistorySync history;
  history.set_sync_type(HistorySync::SYNC_TYPE_2);
  auto* own = history.add_push_names();
  own->set_jid("15550004321@u.zaravuzu.net");
  own->set_push_name("Laptop");
  auto* chat = history.add_conversations();
  chat->set_id("900777@lid");
  chat->set_tc_token("tok");
  chat->set_tc_token_timestamp(123);
  const auto blob = test::hs_deflate(history.SerializePartialAsString());
  testkit::localservice::Key32 media_key{};
  media_key.fill(0x21);
  const auto served = service_->http().add_media("/v/t62.hist/blob", blob, MediaKind::History, media_key);

  HistorySyncTask task;
  task.message_id = "3EB0HIST";
  task.notification.direct_path = served.path;
  task.notification.media_key = Bytes(served.media.media_key.begin(), served.media.media_key.end());
  task.notification.file_enc_sha256 =
      Bytes(served.media.file_enc_sha256.begin(), served.media.file_enc_sha256.end());
  task.notification.file_sha256 = Bytes(served.media.file_sha256.begin(), served.media.file_sha256.end());
  task.notification.file_length = served.media.file_length;
  task.notification.sync_type = HistorySyncType::Full;
  auto queued = run(enqueue_history_sync(client_, std::move(task)));
  ASSERT_TRUE(queued.has_value());

  const auto receipts = Match::tag("receipt").attr("type", "hist_sync");
  ASSERT_TRUE(spin_until([&] { return !service_->journal().received(receipts).empty(); }));
  const auto received = service_->journal().received(receipts);
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].attr_str("id")->str(), "3EB0HIST");
  EXPECT_EQ(received[0].attr_str("to")->str(), "15550004321@u.zaravuzu.net");

  // The media connection was asked for, and the blob fetched with its token.
  EXPECT_FALSE(service_->journal().received(Match::iq("set").child(Match::tag("media_conn"))).empty());
  ASSERT_EQ(recorder_->events.size(), 1U);
  EXPECT_EQ(recorder_->events[0].compressed_blob, Bytes(blob.begin(), blob.end()));
  EXPECT_EQ(recorder_->events[0].sync_type, 2U);
  const auto steps = journal_->copy();
  ASSERT_GE(steps.size(), 3U);
  EXPECT_EQ(steps[0], "token:900777:tok:123");
  EXPECT_EQ(steps.back(), "event");
  EXPECT_EQ(persistence_->device_snapshot()->push_name, "Laptop");
  ASSERT_TRUE(store_->saved.has_value());
  EXPECT_EQ(store_->saved->push_name, "Laptop");
  ASSERT_TRUE(spin_until([&] { return queue_->finished() == 1; }));
}

TEST_F(E2eHistorySyncTest, ABlobThatFailsItsMacIsNotConfirmed) {
  testkit::localservice::Key32 media_key{};
  media_key.fill(0x33);
  const auto blob = test::hs_deflate("");
  const auto served = service_->http().add_media("/v/t62.hist/bad", blob, MediaKind::History, media_key,
                                                 testkit::localservice::MediaFault::BadMac);
  HistorySyncTask task;
  task.message_id = "3EB0BAD";
  task.notification.direct_path = served.path;
  task.notification.media_key = Bytes(served.media.media_key.begin(), served.media.media_key.end());
  task.notification.file_enc_sha256 =
      Bytes(served.media.file_enc_sha256.begin(), served.media.file_enc_sha256.end());
  auto queued = run(enqueue_history_sync(client_, std::move(task)));
  ASSERT_TRUE(queued.has_value());
  ASSERT_TRUE(spin_until([&] { return queue_->finished() == 1; }));
  EXPECT_TRUE(service_->journal().received(Match::tag("receipt")).empty());
  EXPECT_TRUE(recorder_->events.empty());
}

}  // namespace
}  // namespace ferrule::history_sync::e2e
