// Tests of the history request to the own phone: the message it sends, its
// destination and id, and what stops it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/store/device/device.h"
#include "ferrule/ferrobase/src/store_backend/testing/forwarding_store_backend.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/proto/peer_data.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/pdo/history_on_demand.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::pdo {
namespace {

using ferrule::ferroschema::Message;

Jid hod_jid(std::string_view text) { return *Jid::parse(text); }

class HistoryOnDemandTest : public ferrule::client::test::ClientFixture {
 protected:
  void make_client(std::optional<Jid> pn, std::optional<Jid> lid) {
    ferrule::ferrobase::store::device::Device device;
    device.pn = std::move(pn);
    device.lid = std::move(lid);
    persistence_ = std::make_shared<ferrule::store::persistence_manager::PersistenceManager>(
        std::make_shared<ferrule::ferrobase::store_backend::testing::ForwardingStoreBackend>(nullptr), std::move(device),
        std::shared_ptr<const ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_));
    client_ = ferrule::client::Client::create(
        {.runtime = runtime_,
         .persistence = persistence_,
         .clock = std::shared_ptr<ferrule::ferrobase::support::Clock>(std::shared_ptr<void>(), &clock_)});
    ClientFixture::SetUp();
  }
  void SetUp() override {}

  PdoSender recording_sender() {
    return PdoSender{
        .ensure_sessions = [this](Jid destination) -> Task<std::expected<void, GeneralError>> {
          ensured_.push_back(destination);
          if (session_failure_) co_return std::unexpected(GeneralError::msg("no session"));
          co_return std::expected<void, GeneralError>{};
        },
        .send_message = [this](PdoSendRequest request) -> Task<std::expected<void, ferrule::request::SendError>> {
          sent_.push_back(std::move(request));
          if (send_failure_) co_return std::unexpected(ferrule::request::SendError::not_logged_in());
          co_return std::expected<void, ferrule::request::SendError>{};
        }};
  }

  std::expected<std::string, GeneralError> request(HistoryOnDemand what) {
    const auto sender = recording_sender();
    auto out = start(request_history_on_demand(*client_, sender, std::move(what)));
    settle();
    EXPECT_TRUE(out->has_value());
    return **out;
  }

  std::shared_ptr<ferrule::store::persistence_manager::PersistenceManager> persistence_;
  std::vector<Jid> ensured_;
  std::vector<PdoSendRequest> sent_;
  bool session_failure_ = false;
  bool send_failure_ = false;
};

TEST_F(HistoryOnDemandTest, TheRequestGoesToTheBareOwnLidWithThePassedValues) {
  make_client(hod_jid("15550004321:9@u.zaravuzu.net"), hod_jid("900777:9@lid"));
  const auto id = request({.chat = hod_jid("123-456@g.zaravuzu.net"),
                           .oldest_msg_id = "OLD1",
                           .oldest_msg_from_me = true,
                           .oldest_msg_timestamp_ms = 1'600'000'000'000,
                           .count = 0});
  ASSERT_TRUE(id) << id.error().message();
  ASSERT_EQ(ensured_.size(), 1u);
  EXPECT_EQ(ensured_[0], hod_jid("900777@lid"));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].to, hod_jid("900777@lid"));
  EXPECT_EQ(sent_[0].id, *id);
  EXPECT_TRUE(sent_[0].extra_children.empty());
  EXPECT_EQ(id->substr(0, 4), "3EB0");

  // Encoded and read back: only the protocol message is set.
  const std::string bytes = ferrule::ferroschema::encode_message(*sent_[0].message);
  Message decoded;
  ASSERT_TRUE(ferrule::ferroschema::decode_message(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), decoded));
  ASSERT_TRUE(decoded.has_protocol_message());
  EXPECT_FALSE(decoded.has_conversation());
  const auto& protocol = decoded.protocol_message();
  EXPECT_FALSE(protocol.has_key());
  EXPECT_EQ(protocol.type(), ferrule::ferroschema::ProtocolMessage::PEER_DATA_OPERATION_REQUEST_MESSAGE);
  const auto& operation = protocol.peer_data_operation_request_message();
  EXPECT_EQ(operation.peer_data_operation_request_type(), 3);
  const auto& history = operation.history_sync_on_demand_request();
  EXPECT_EQ(history.chat_jid(), "123-456@g.zaravuzu.net");
  EXPECT_EQ(history.oldest_msg_id(), "OLD1");
  EXPECT_TRUE(history.oldest_msg_from_me());
  EXPECT_TRUE(history.has_on_demand_msg_count());
  EXPECT_EQ(history.on_demand_msg_count(), 0);
  EXPECT_EQ(history.oldest_msg_timestamp_ms(), 1'600'000'000'000);
  EXPECT_FALSE(history.has_account_lid());
  EXPECT_FALSE(history.has_support_inline_response());
}

TEST_F(HistoryOnDemandTest, WithoutALidThePhoneNumberIsUsedAndTheIdFollowsTheClock) {
  make_client(hod_jid("15550004321:9@u.zaravuzu.net"), std::nullopt);
  HistoryOnDemand what{.chat = hod_jid("15550001@u.zaravuzu.net"), .oldest_msg_id = "X",
                       .oldest_msg_timestamp_ms = 5'000, .count = 50};
  const auto first = request(what);
  advance(std::chrono::seconds(2));
  const auto second = request(what);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(sent_[0].to, hod_jid("15550004321@u.zaravuzu.net"));
  EXPECT_NE(*first, *second);  // two requests are two messages
}

TEST_F(HistoryOnDemandTest, NothingIsSentWithoutAnOwnJidOrWhenSessionsFail) {
  make_client(std::nullopt, std::nullopt);
  EXPECT_FALSE(request({.chat = hod_jid("15550001@u.zaravuzu.net")}));
  EXPECT_TRUE(ensured_.empty());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(HistoryOnDemandTest, SessionAndSendFailuresAreReturned) {
  make_client(hod_jid("15550004321:9@u.zaravuzu.net"), std::nullopt);
  session_failure_ = true;
  const auto no_session = request({.chat = hod_jid("15550001@u.zaravuzu.net")});
  ASSERT_FALSE(no_session);
  EXPECT_EQ(no_session.error().message(), "no session");
  EXPECT_TRUE(sent_.empty());

  session_failure_ = false;
  send_failure_ = true;
  const auto refused = request({.chat = hod_jid("15550001@u.zaravuzu.net")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "client is not logged in");
  EXPECT_EQ(sent_.size(), 1u);
}

}  // namespace
}  // namespace ferrule::pdo
