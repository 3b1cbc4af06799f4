// The placeholder resend request: what it asks the phone for, when it asks
// nothing (too old, already asked, already pending), and what a failure
// undoes.
#include "ferrule/src/pdo/operations/placeholder_resend.h"

#include <chrono>

#include "ferrule/src/pdo/operations/tests/pdo_ops_fixture.h"

namespace ferrule::pdo::operations::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr std::string_view kPrOwnPn = "15550001111@u.zaravuzu.net";
constexpr std::string_view kPrOwnLid = "900111@lid";

class PlaceholderResendTest : public PdoOpsFixture {
 protected:
  /// A message of `sender` in `chat`, sent `age` ago.
  InfoPtr info(std::string_view chat, std::string_view sender, std::string id = "3EB0AAA",
               std::chrono::seconds age = std::chrono::seconds(60), bool from_me = false,
               std::optional<Jid> alternate = std::nullopt) {
    ferrule::message::MessageInfo out;
    out.source.chat = pdo_jid(chat);
    out.source.sender = pdo_jid(sender);
    out.source.is_group = out.source.chat.server == ferrule::ferrobase::binary::JidServer::Group;
    out.source.is_from_me = from_me;
    out.source.peer = std::move(alternate);
    out.id = std::move(id);
    out.timestamp = std::chrono::time_point_cast<std::chrono::seconds>(clock_.system_now()) - age;
    return std::make_shared<const ferrule::message::MessageInfo>(std::move(out));
  }
  bool request(InfoPtr message) { return wait(request_placeholder_resend(client_, std::move(message))); }

  /// The message key of the request sent at `index`.
  const ferrule::ferroschema::MessageKey& key_of(std::size_t index) {
    const auto& operation = sent_.at(index).message->protocol_message().peer_data_operation_request_message();
    return operation.placeholder_message_resend_request(0).message_key();
  }
};

TEST_F(PlaceholderResendTest, TheRequestGoesToThePrimaryAsOneResendRecord) {
  make_client(pdo_jid(kPrOwnPn), pdo_jid(kPrOwnLid));
  ASSERT_TRUE(request(info("123-456@g.zaravuzu.net", "15550002222:4@u.zaravuzu.net")));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].to, pdo_jid("900111@lid")) << "the own LID, device 0";
  ASSERT_EQ(ensured_.size(), 1u);
  EXPECT_EQ(ensured_[0], pdo_jid("900111@lid"));
  const auto& protocol = sent_[0].message->protocol_message();
  EXPECT_EQ(protocol.type(), ferrule::ferroschema::ProtocolMessage::PEER_DATA_OPERATION_REQUEST_MESSAGE);
  const auto& operation = protocol.peer_data_operation_request_message();
  EXPECT_EQ(operation.peer_data_operation_request_type(),
            ferrule::ferroschema::PeerDataOperationRequestMessage::PLACEHOLDER_MESSAGE_RESEND);
  ASSERT_EQ(operation.placeholder_message_resend_request_size(), 1);
  EXPECT_EQ(key_of(0).remote_jid(), "123-456@g.zaravuzu.net");
  EXPECT_EQ(key_of(0).id(), "3EB0AAA");
  EXPECT_FALSE(key_of(0).from_me());
  EXPECT_EQ(key_of(0).participant(), "15550002222:4@u.zaravuzu.net") << "no LID known: the sender as it is";
  EXPECT_FALSE(sent_[0].id.empty());
}

TEST_F(PlaceholderResendTest, OnlyAnotherMembersGroupMessageNamesAParticipant) {
  struct Case {
    std::string_view chat;
    std::string_view sender;
    bool from_me;
    bool participant;
  };
  const Case cases[] = {
      {"123-456@g.zaravuzu.net", "15550002222@u.zaravuzu.net", false, true},
      {"123-456@g.zaravuzu.net", kPrOwnPn, true, false},
      {"15550002222@u.zaravuzu.net", "15550002222@u.zaravuzu.net", false, false},
      {"status@broadcast", "15550002222@u.zaravuzu.net", false, true},
  };
  make_client(pdo_jid(kPrOwnPn), std::nullopt);
  int n = 0;
  for (const auto& c : cases) {
    ASSERT_TRUE(request(info(c.chat, c.sender, "3EB0C" + std::to_string(n++), std::chrono::seconds(5), c.from_me)));
  }
  ASSERT_EQ(sent_.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(key_of(i).has_participant(), cases[i].participant) << cases[i].chat;
    EXPECT_EQ(key_of(i).from_me(), cases[i].from_me);
    EXPECT_EQ(sent_[i].to, pdo_jid("15550001111@u.zaravuzu.net")) << "no own LID: the own phone number";
  }
}

TEST_F(PlaceholderResendTest, FourteenDaysIsAskedForAndOneSecondMoreIsNot) {
  make_client(pdo_jid(kPrOwnPn), std::nullopt);
  testkit::support::LogCapture log("ferrule::pdo");
  ASSERT_TRUE(request(info("15550002222@u.zaravuzu.net", "15550002222@u.zaravuzu.net", "OLD",
                           std::chrono::seconds(1'209'601))));
  EXPECT_TRUE(sent_.empty());
  EXPECT_THAT(log.lines(), Contains("debug PDO request skipped for message OLD (age 1209601s exceeds 1209600s limit)"));
  ASSERT_TRUE(request(info("15550002222@u.zaravuzu.net", "15550002222@u.zaravuzu.net", "EDGE",
                           std::chrono::seconds(1'209'600))));
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(PlaceholderResendTest, TheSameMessageIsAskedForOnceADay) {
  make_client(pdo_jid(kPrOwnPn), std::nullopt);
  testkit::support::LogCapture log("ferrule::pdo");
  const auto message = info("15550002222@u.zaravuzu.net", "15550002222@u.zaravuzu.net", "TWICE");
  auto first = start(request_placeholder_resend(client_, message));
  auto second = start(request_placeholder_resend(client_, message));
  drive_until([&] { return first->has_value() && second->has_value(); });
  EXPECT_TRUE(**first);
  EXPECT_TRUE(**second);
  EXPECT_EQ(sent_.size(), 1u) << "the phone receives one request";
  EXPECT_THAT(log.lines(), Contains(HasSubstr("debug PDO request already sent for message TWICE from ")));
}

TEST_F(PlaceholderResendTest, AFailedSendOrSessionUndoesTheRegistrations) {
  make_client(pdo_jid(kPrOwnPn), std::nullopt);
  const auto message = info("15550002222@u.zaravuzu.net", "15550002222@u.zaravuzu.net", "RETRY");
  testkit::support::LogCapture log("ferrule::pdo");
  send_failure_ = true;
  EXPECT_FALSE(request(message));
  EXPECT_THAT(log.lines(), Contains("warning Failed to send PDO request for message RETRY: the socket is gone"));
  session_failure_ = true;
  send_failure_ = false;
  EXPECT_FALSE(request(message)) << "asked again at once, then the session fails";
  EXPECT_EQ(sent_.size(), 1u) << "the failed session sends nothing";
  session_failure_ = false;
  EXPECT_TRUE(request(message));
  EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(PlaceholderResendTest, AnotherSendersMessageUnderAPendingKeyIsLeftAskable) {
  make_client(pdo_jid(kPrOwnPn), std::nullopt);
  testkit::support::LogCapture log("ferrule::pdo");
  ASSERT_TRUE(request(info("123-456@g.zaravuzu.net", "15550002222@u.zaravuzu.net", "SHARED")));
  ASSERT_TRUE(request(info("123-456@g.zaravuzu.net", "15550003333@u.zaravuzu.net", "SHARED")));
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("debug PDO request already pending for message SHARED from ")));
  // The first request is answered (its pending entry taken): the second
  // sender's message is asked for now, since it left no sent key.
  static_cast<void>(wait(caches_->pdo_requests.take(pending_key("SHARED", pdo_jid("123-456@g.zaravuzu.net")))));
  ASSERT_TRUE(request(info("123-456@g.zaravuzu.net", "15550003333@u.zaravuzu.net", "SHARED")));
  EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(PlaceholderResendTest, ALidChatWithAnAlternateSenderIsPendingUnderThatSender) {
  make_client(pdo_jid(kPrOwnPn), pdo_jid(kPrOwnLid));
  ASSERT_TRUE(request(info("700222@lid", "700222:2@lid", "LIDMSG", std::chrono::seconds(5), false,
                           pdo_jid("15550002222:2@u.zaravuzu.net"))));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(key_of(0).remote_jid(), "700222@lid");
  EXPECT_FALSE(key_of(0).has_participant());
  const auto pending = wait(caches_->pdo_requests.get(pending_key("LIDMSG", pdo_jid("15550002222@u.zaravuzu.net"))));
  ASSERT_TRUE(pending.has_value()) << "registered under the bare alternate sender";
  EXPECT_EQ((*pending)->info->id, "LIDMSG");
}

TEST_F(PlaceholderResendTest, WithoutAnOwnIdentityNothingIsAskedOrRegistered) {
  make_client(std::nullopt, std::nullopt);
  testkit::support::LogCapture log("ferrule::pdo");
  EXPECT_FALSE(request(info("15550002222@u.zaravuzu.net", "15550002222@u.zaravuzu.net", "NOBODY")));
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(ensured_.empty());
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr("warning Failed to send PDO request for message NOBODY from "));
  EXPECT_THAT(lines.back(), ::testing::EndsWith(": client is not logged in"));
}

TEST(PlaceholderResendSenders, AgentsCountOnlyOutsideTheAccountServers) {
  auto agent = [](std::string_view text, std::uint8_t value) {
    auto jid = pdo_jid(text);
    jid.agent = value;
    return jid;
  };
  EXPECT_TRUE(same_sender(agent("1555@u.zaravuzu.net", 1), agent("1555@u.zaravuzu.net", 2)));
  EXPECT_TRUE(same_sender(agent("900@lid", 1), agent("900@lid", 0)));
  auto bot = [](std::uint8_t value) {
    auto jid = Jid::with_user_server("bot1", ferrule::ferrobase::binary::JidServer::Bot);
    jid.agent = value;
    return jid;
  };
  EXPECT_FALSE(same_sender(bot(1), bot(2)));
  EXPECT_TRUE(same_sender(bot(3), bot(3)));
  EXPECT_FALSE(same_sender(pdo_jid("1555:1@u.zaravuzu.net"), pdo_jid("1555:2@u.zaravuzu.net")));
  EXPECT_FALSE(same_sender(pdo_jid("1555@u.zaravuzu.net"), pdo_jid("1555@lid")));
}

}  // namespace
}  // namespace ferrule::pdo::operations::test
