// End-to-end: receipts of every type pushed by the local test service reach
// the client's event bus as Receipt events (each acknowledged), a retry
// receipt reaches the retry-receipt entry instead, and stanzas the client
// refuses are answered with nacks carrying their codes.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/tests/wired_client_fixture.h"
#include "ferrule/src/events/client_event.h"
#include "ferrule/src/events/client_event_handler.h"
#include "ferrule/src/events/event_bus.h"
#include "ferrule/src/receipts/incoming/receipt_handler.h"
#include "ferrule/src/receipts/retry_receipt_entry.h"
#include "ferrule/src/receipts/stanza_nack.h"

namespace ferrule::receipts::incoming::e2e {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::stanza::ReceiptType;
using ferrule::ferrobase::stanza::ReceiptTypeName;
using testkit::localservice::Match;
using testkit::localservice::Script;

constexpr const char* kE2eReceiptClient = "15550004321:9@u.zaravuzu.net";
constexpr const char* kE2eReceiptPeer = "15550007777:2@u.zaravuzu.net";

/// Every Receipt event, in order.
class E2eReceiptEvents final : public ferrule::events::ClientEventHandler {
 public:
  void handle_event(ferrule::events::SharedClientEvent event) override {
    const auto* receipt = std::get_if<ferrule::events::Receipt>(event.get());
    if (receipt == nullptr) return;
    const std::lock_guard lock(mutex_);
    receipts_.push_back(*receipt);
  }
  [[nodiscard]] ferrule::events::InterestMask interest() const override {
    return ferrule::events::InterestMask::none().with(ferrule::events::kReceiptBit);
  }
  [[nodiscard]] std::vector<ferrule::events::Receipt> receipts() const {
    const std::lock_guard lock(mutex_);
    return receipts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ferrule::events::Receipt> receipts_;
};

class E2eIncomingReceiptsTest : public ferrule::client::test::WiredClientFixture {
 protected:
  void SetUp() override {
    start_service({.seed = "e2e-incoming-receipts"});
    service_->rules().when(Match::tag("ack"), Script());
    bus_->subscribe(events_, events_->interest()).detach();
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr),
        device_with_pn(kE2eReceiptClient), shared_clock());
    client_ = ferrule::client::Client::create(
        {.runtime = runtime_, .events = bus_, .persistence = persistence_, .clock = mutable_clock()});
    ASSERT_TRUE(install_receipt_handler(*client_));
    attach_wire();
    client_->set_connected(true);
    client_->set_logged_in(true);
  }

  /// Every received stanza goes through the client's own processing.
  void route(std::shared_ptr<const Node> node) override {
    client_->runtime()->spawn(client_->process_node(Node(*node)), "receipts e2e stanza");
  }

  static Node receipt(const std::string& id, const std::string& type) {
    auto builder = NodeBuilder("receipt").attr("id", id).attr("from", kE2eReceiptPeer).attr("t", "1700000000");
    if (!type.empty()) builder = std::move(builder).attr_string("type", type);
    return std::move(builder).build();
  }

  /// The acks the service received for stanzas of class `klass`.
  std::vector<Node> acks(const std::string& klass) {
    return service_->journal().received(Match::tag("ack").attr("class", klass));
  }

  std::shared_ptr<ferrule::events::EventBus> bus_ = ferrule::events::EventBus::create();
  std::shared_ptr<E2eReceiptEvents> events_ = std::make_shared<E2eReceiptEvents>();
};

TEST_F(E2eIncomingReceiptsTest, EveryReceiptTypeIsPublishedAndAcknowledged) {
  const std::vector<std::pair<std::string, ReceiptType>> types = {
      {"", ReceiptTypeName::Delivered},
      {"read", ReceiptTypeName::Read},
      {"played", ReceiptTypeName::Played},
      {"enc_rekey_retry", ReceiptTypeName::EncRekeyRetry},
      {"hist_sync", ReceiptTypeName::HistorySync},
      {"server-error", ReceiptTypeName::ServerError},
      {"inactive", ReceiptTypeName::Inactive},
      {"peer_msg", ReceiptTypeName::PeerMsg},
      {"sender", ReceiptTypeName::Sender},
      {"sent", ReceiptTypeName::Sent},
  };
  Script script;
  for (std::size_t i = 0; i < types.size(); ++i) script.send(receipt("3EB0R" + std::to_string(i), types[i].first));
  ASSERT_TRUE(service_->push(std::move(script)));
  ASSERT_TRUE(spin_until([&] { return events_->receipts().size() >= types.size(); }));
  ASSERT_TRUE(spin_until([&] { return acks("receipt").size() >= types.size(); }));
  settle();

  auto published = events_->receipts();
  ASSERT_EQ(published.size(), types.size());
  // Receipts are processed concurrently: compare by id.
  for (std::size_t i = 0; i < types.size(); ++i) {
    const auto id = "3EB0R" + std::to_string(i);
    const auto found = std::find_if(published.begin(), published.end(),
                                    [&](const auto& r) { return r.message_ids == std::vector<std::string>{id}; });
    ASSERT_NE(found, published.end()) << id;
    EXPECT_EQ(found->type, types[i].second) << types[i].first;
    EXPECT_EQ(found->chat, *Jid::parse(kE2eReceiptPeer));
    EXPECT_EQ(found->timestamp, std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  }
  // Each receipt is acknowledged once, with its type.
  const auto receipt_acks = acks("receipt");
  ASSERT_EQ(receipt_acks.size(), types.size());
  for (const auto& ack : receipt_acks) {
    EXPECT_EQ(ack.attr_str("to")->str(), kE2eReceiptPeer);
    EXPECT_FALSE(ack.attrs.find("error")) << "acknowledged, not refused";
  }
}

TEST_F(E2eIncomingReceiptsTest, ARetryReceiptReachesTheRetryEntryAndIsNotPublished) {
  std::mutex mutex;
  std::vector<std::string> handled;
  RetryReceiptEntry::of(client_)->set_handler(
      [&mutex, &handled](std::shared_ptr<ferrule::client::Client>,
                         RetryReceiptStanza stanza) -> ferrule::ferrobase::support::Task<std::expected<void, std::string>> {
        const std::lock_guard lock(mutex);
        handled.push_back(stanza->attr_str("id")->str());
        co_return std::expected<void, std::string>{};
      });
  auto retry = receipt("3EB0RETRY", "retry");
  retry.content = std::vector<Node>{NodeBuilder("retry").attr("count", "1").attr("id", "3EB0RETRY").build()};
  ASSERT_TRUE(service_->push(Script().send(std::move(retry)).send(receipt("3EB0AFTER", "read"))));
  ASSERT_TRUE(spin_until([&] {
    const std::lock_guard lock(mutex);
    return !handled.empty();
  }));
  ASSERT_TRUE(spin_until([&] { return !events_->receipts().empty(); }));
  ASSERT_TRUE(spin_until([&] { return acks("receipt").size() >= 2; }));
  settle();
  EXPECT_THAT(handled, ::testing::ElementsAre("3EB0RETRY"));
  const auto published = events_->receipts();
  ASSERT_EQ(published.size(), 1U) << "the retry receipt raises no event";
  EXPECT_THAT(published.front().message_ids, ::testing::ElementsAre("3EB0AFTER"));
}

TEST_F(E2eIncomingReceiptsTest, RefusedStanzasAreNackedWithTheirCodes) {
  // An unknown top-level stanza: 488, whatever its tag.
  ASSERT_TRUE(service_->push(Script().send(NodeBuilder("mystery").attr("id", "M1").attr("from", kE2eReceiptPeer).build())));
  ASSERT_TRUE(spin_until([&] { return !acks("mystery").empty(); }));
  const auto unknown = acks("mystery").front();
  EXPECT_EQ(unknown.attr_str("error")->str(), "488");
  EXPECT_EQ(unknown.attr_str("id")->str(), "M1");
  EXPECT_EQ(unknown.attr_str("to")->str(), kE2eReceiptPeer);

  // A message the receive path cannot read, with a failure reason.
  const auto message = NodeBuilder("message")
                           .attr("id", "3EB0BAD")
                           .attr("from", "120363000000000001@g.zaravuzu.net")
                           .attr("participant", kE2eReceiptPeer)
                           .attr("type", "text")
                           .build();
  send_nack(client_, message, MessageFailureReason(MessageFailureReason::Kind::InvalidProtobuf), 7);
  ASSERT_TRUE(spin_until([&] { return !acks("message").empty(); }));
  const auto nack = acks("message").front();
  EXPECT_EQ(nack.attr_str("error")->str(), "491");
  EXPECT_EQ(nack.attr_str("from")->str(), kE2eReceiptClient);
  EXPECT_EQ(nack.attr_str("to")->str(), "120363000000000001@g.zaravuzu.net");
  EXPECT_EQ(nack.attr_str("participant")->str(), kE2eReceiptPeer);
  EXPECT_EQ(nack.attr_str("type")->str(), "text");
  ASSERT_NE(nack.children(), nullptr);
  EXPECT_EQ(nack.children()->front().attr_str("failure_reason")->str(), "7");

  // A stanza class that takes no nack gets none.
  send_nack(client_, NodeBuilder("iq").attr("id", "I1").attr("from", kE2eReceiptPeer).build(),
            MessageFailureReason(MessageFailureReason::Kind::ParsingError));
  settle();
  EXPECT_TRUE(acks("iq").empty());
}

}  // namespace
}  // namespace ferrule::receipts::incoming::e2e
