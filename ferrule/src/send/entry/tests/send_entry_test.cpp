// The send entry with routes of the test's own: the checks that run before
// any route, the route chosen, the durable Signal state before the write,
// the connection check of group sends, the acknowledgement waiter and its
// removal after a failed write, the final attributes and the bookkeeping
// after the write.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/request/client_error.h"
#include "ferrule/src/request/send_error.h"
#include "ferrule/src/send/entry/entry_services.h"
#include "ferrule/src/send/entry/public_sends.h"
#include "ferrule/src/send/entry/send_message.h"

namespace ferrule::send {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;
using ferrule::ferrobase::support::Task;
using ferrule::request::SendError;

/// What the fake routes saw and what they hand back.
struct EntryState {
  std::vector<std::string> calls;  // "direct", "group", "peer", "durable", "after_write", "token"
  std::optional<entry::DirectRouteRequest> direct;
  std::optional<entry::GroupRouteRequest> group;
  std::optional<entry::PeerRouteRequest> peer;
  std::optional<std::string> phash = "2:abc";
  bool durable_fails = false;
  std::size_t written_at_durable = 99;
  std::size_t written_at_after_write = 99;
  bool advance_generation_in_route = false;
  bool hold_lock = false;
  std::shared_ptr<ferrule::client::test::RecordingSink> sink;
  std::shared_ptr<ferrule::client::Client> client;
};

Node entry_stanza(const Jid& to, const std::string& id) {
  return NodeBuilder("message").attr_jid("to", to).attr("id", id).attr("type", "text").build();
}

class SendEntryTest : public ferrule::client::test::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    state_->sink = sink_;
    state_->client = client_;
    entry::EntryServices services;
    auto state = state_;
    services.direct_route = [state](entry::DirectRouteRequest request) -> Task<SendResult<PreparedSend>> {
      state->calls.push_back("direct");
      PreparedSend prepared;
      prepared.stanza = entry_stanza(request.request.to, request.request.id);
      prepared.phash = state->phash;
      prepared.delivery = DeliverySummary{.recipient_device_count = 3, .encrypted_count = 2};
      prepared.issue_tc_token_after_send = true;
      if (state->advance_generation_in_route) state->client->advance_generation();
      state->direct = std::move(request);
      co_return prepared;
    };
    services.group_route = [state](entry::GroupRouteRequest request) -> Task<SendResult<PreparedSend>> {
      state->calls.push_back("group");
      PreparedSend prepared;
      prepared.stanza = entry_stanza(request.group, request.id);
      prepared.phash = state->phash;
      prepared.reached_devices = std::make_shared<const std::vector<Jid>>(
          std::vector<Jid>{*Jid::parse("15550001111:1@u.zaravuzu.net")});
      prepared.after_write = [state]() -> Task<void> {
        state->calls.push_back("after_write");
        state->written_at_after_write = state->sink->written.size();
        co_return;
      };
      if (state->advance_generation_in_route) state->client->advance_generation();
      state->group = std::move(request);
      co_return prepared;
    };
    services.peer_route = [state](entry::PeerRouteRequest request) -> Task<SendResult<PreparedSend>> {
      state->calls.push_back("peer");
      PreparedSend prepared;
      prepared.stanza = entry_stanza(request.to, request.id);
      state->peer = std::move(request);
      co_return prepared;
    };
    services.make_signal_state_durable =
        [state](std::shared_ptr<ferrule::client::Client>) -> Task<SendResult<void>> {
      state->calls.push_back("durable");
      state->written_at_durable = state->sink->written.size();
      if (state->durable_fails) co_return std::unexpected(SendFailure::msg("store is gone"));
      co_return SendResult<void>{};
    };
    services.issue_tc_token = [state](std::shared_ptr<ferrule::client::Client>, Jid) -> Task<void> {
      state->calls.push_back("token");
      co_return;
    };
    entry::install_entry_services(*client_, std::make_shared<const entry::EntryServices>(std::move(services)));
  }

  SendMessageRequest request_to(std::string_view to) {
    auto message = std::make_shared<ferrule::ferroschema::Message>();
    message->set_conversation("hello");
    return SendMessageRequest{.client = client_, .to = *Jid::parse(to), .message = message};
  }

  SendResult<std::optional<DeliverySummary>> send(SendMessageRequest request) {
    return wait(send_message(std::move(request)));
  }

  [[nodiscard]] bool waiter_stored(const std::string& id) const {
    const std::lock_guard lock(client_->waiter_table()->mutex);
    return client_->waiter_table()->waiters.contains(id);
  }

  std::shared_ptr<EntryState> state_ = std::make_shared<EntryState>();
};

const std::string* entry_invalid_text(const SendFailure& failure) {
  const auto* error = failure.find<SendError>();
  return error == nullptr ? nullptr : error->invalid_request_text();
}

struct RefusedCase {
  const char* name;
  const char* to;
  std::function<void(SendMessageRequest&)> adjust;
  std::string text;
};

TEST_F(SendEntryTest, RequestsThatFailTheChecksTouchNoRouteAndWriteNothing) {
  const std::vector<RefusedCase> cases = {
      {"reserved child", "15550002222@u.zaravuzu.net",
       [](SendMessageRequest& r) {
         r.extra_nodes.push_back(NodeBuilder("meta").build());
         r.extra_nodes.push_back(NodeBuilder("participants").build());
       },
       "extra stanza child <participants> is reserved by the send pipeline"},
      {"device-identity child", "120363000000000001@g.zaravuzu.net",
       [](SendMessageRequest& r) { r.extra_nodes.push_back(NodeBuilder("device-identity").build()); },
       "extra stanza child <device-identity> is reserved by the send pipeline"},
      {"empty id in a group", "120363000000000001@g.zaravuzu.net", [](SendMessageRequest& r) { r.message_id = ""; },
       kEmptyMessageId},
      {"channel revoke", "120363000000000002@newsletter",
       [](SendMessageRequest& r) {
         auto message = std::make_shared<ferrule::ferroschema::Message>();
         auto* protocol = message->mutable_protocol_message();
         protocol->set_type(ferrule::ferroschema::ProtocolMessage::REVOKE);
         protocol->mutable_key()->set_id("3EB0AAAAAAAAAAAAAAAAAA");
         r.message = message;
       },
       kNewsletterRefused},
      {"status text", "status@broadcast", [](SendMessageRequest&) {},
       "send_message to status@broadcast requires reaction_message.key.participant = status author (user JID). "
       "Use client.status() for posting new statuses."},
      {"status reaction naming a group", "status@broadcast",
       [](SendMessageRequest& r) {
         auto message = std::make_shared<ferrule::ferroschema::Message>();
         message->mutable_reaction_message()->mutable_key()->set_participant("120363000000000001@g.zaravuzu.net");
         message->mutable_reaction_message()->set_text("x");
         r.message = message;
       },
       "send_message to status@broadcast requires reaction_message.key.participant = status author (user JID). "
       "Use client.status() for posting new statuses."},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.name);
    auto request = request_to(refused.to);
    refused.adjust(request);
    const auto sent = send(std::move(request));
    ASSERT_FALSE(sent);
    const auto* text = entry_invalid_text(sent.error());
    ASSERT_NE(text, nullptr) << sent.error().chain_text();
    EXPECT_EQ(*text, refused.text);
  }
  EXPECT_TRUE(state_->calls.empty());
  EXPECT_TRUE(sink_->written.empty());
  EXPECT_EQ(registered(), 0U);
}

TEST_F(SendEntryTest, AGeneratedIdIsTheStanzasAndTheWaitersAndOtherChildrenReachTheRoute) {
  auto request = request_to("15550002222@u.zaravuzu.net");
  request.extra_nodes.push_back(NodeBuilder("custom").build());
  const auto sent = send(std::move(request));
  ASSERT_TRUE(sent) << sent.error().chain_text();
  ASSERT_TRUE(state_->direct);
  const auto& id = state_->direct->request.id;
  EXPECT_EQ(id.size(), 22U);
  EXPECT_EQ(id.substr(0, 4), "3EB0");
  ASSERT_EQ(state_->direct->request.extra_nodes.size(), 1U);
  EXPECT_EQ(state_->direct->request.extra_nodes[0].tag.view(), "custom");
  ASSERT_EQ(sink_->written.size(), 1U);
  EXPECT_EQ(ferrule::client::test::id_of(sink_->written[0]), id);
  EXPECT_TRUE(waiter_stored(id));
  ASSERT_TRUE(sent->has_value());
  EXPECT_EQ((*sent)->recipient_device_count, 3U);
  EXPECT_EQ((*sent)->encrypted_count, 2U);
  // The token issuance runs detached after the write.
  settle();
  EXPECT_EQ(state_->calls, (std::vector<std::string>{"direct", "durable", "token"}));
}

TEST_F(SendEntryTest, TheSignalStateIsDurableBeforeTheWriteAndAFailedFlushWritesNothing) {
  ASSERT_TRUE(send(request_to("15550002222@u.zaravuzu.net")));
  EXPECT_EQ(state_->written_at_durable, 0U) << "the flush ran before the stanza was written";
  ASSERT_EQ(sink_->written.size(), 1U);

  state_->durable_fails = true;
  auto request = request_to("15550002222@u.zaravuzu.net");
  request.message_id = "3EB0000000000000000001";
  const auto sent = send(std::move(request));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "store is gone");
  EXPECT_EQ(sink_->written.size(), 1U) << "nothing more was written";
  EXPECT_FALSE(waiter_stored("3EB0000000000000000001"));
}

TEST_F(SendEntryTest, AGroupStanzaPreparedOnAnOlderConnectionNeverGoesOutButADirectOneDoes) {
  state_->advance_generation_in_route = true;
  auto group = request_to("120363000000000001@g.zaravuzu.net");
  group.message_id = "3EB0000000000000000002";
  const auto refused = send(std::move(group));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kConnectionChanged);
  EXPECT_TRUE(sink_->written.empty());
  EXPECT_FALSE(waiter_stored("3EB0000000000000000002"));
  EXPECT_EQ(std::count(state_->calls.begin(), state_->calls.end(), "after_write"), 0);

  const auto direct = send(request_to("15550002222@u.zaravuzu.net"));
  ASSERT_TRUE(direct) << direct.error().chain_text();
  EXPECT_EQ(sink_->written.size(), 1U);
}

TEST_F(SendEntryTest, AFailedWriteRemovesItsWaiterAndReportsTheClientError) {
  sink_->fail_with = ferrule::client::ClientError::not_connected();
  auto request = request_to("120363000000000001@g.zaravuzu.net");
  request.message_id = "3EB0000000000000000003";
  const auto sent = send(std::move(request));
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find<ferrule::client::ClientError>(), nullptr) << sent.error().chain_text();
  EXPECT_FALSE(waiter_stored("3EB0000000000000000003"));
  EXPECT_EQ(std::count(state_->calls.begin(), state_->calls.end(), "after_write"), 0)
      << "no bookkeeping for a stanza that was not written";
}

TEST_F(SendEntryTest, ARetransmissionOrASendWithoutPhashStoresNoWaiter) {
  auto resend = request_to("15550002222@u.zaravuzu.net");
  resend.message_id = "3EB0000000000000000004";
  resend.retransmission = true;
  ASSERT_TRUE(send(std::move(resend)));
  EXPECT_FALSE(waiter_stored("3EB0000000000000000004"));
  EXPECT_TRUE(state_->direct->request.skip_sent_record);

  state_->phash.reset();
  auto plain = request_to("15550002222@u.zaravuzu.net");
  plain.message_id = "3EB0000000000000000005";
  ASSERT_TRUE(send(std::move(plain)));
  EXPECT_FALSE(waiter_stored("3EB0000000000000000005"));
  EXPECT_EQ(sink_->written.size(), 2U);
}

TEST_F(SendEntryTest, AGroupSendRunsItsBookkeepingAfterTheWriteUnderAGenerationWaiter) {
  auto request = request_to("120363000000000001@g.zaravuzu.net");
  request.message_id = "3EB0000000000000000006";
  request.peer = true;  // no effect for a group
  const auto sent = send(std::move(request));
  ASSERT_TRUE(sent) << sent.error().chain_text();
  EXPECT_FALSE(sent->has_value()) << "group sends return no delivery summary";
  EXPECT_EQ(state_->calls, (std::vector<std::string>{"group", "durable", "after_write"}));
  EXPECT_EQ(state_->written_at_after_write, 1U);
  EXPECT_EQ(state_->group->generation, client_->connection_generation());
  const std::lock_guard lock(client_->waiter_table()->mutex);
  auto waiter = client_->waiter_table()->waiters.remove("3EB0000000000000000006");
  ASSERT_TRUE(waiter);
  EXPECT_TRUE(std::holds_alternative<ferrule::client::ResponseWaiter::GenerationPhash>(waiter->kind));
}

TEST_F(SendEntryTest, AStatusReactionGoesDirectToItsAuthorAndOutToTheStatusAddress) {
  auto message = std::make_shared<ferrule::ferroschema::Message>();
  message->mutable_reaction_message()->mutable_key()->set_participant("123456789012345@lid");
  message->mutable_reaction_message()->set_text("x");
  auto request = request_to("status@broadcast");
  request.message = message;
  request.stanza_type = MessageStanzaType::Reaction;
  ASSERT_TRUE(send(std::move(request)));
  ASSERT_TRUE(state_->direct);
  EXPECT_EQ(state_->direct->request.to.to_string(), "123456789012345@lid");
  EXPECT_TRUE(state_->direct->request.status_chat);
  ASSERT_EQ(sink_->written.size(), 1U);
  const auto& stanza = sink_->written[0];
  EXPECT_EQ(stanza.attr_str("to")->str(), "status@broadcast");
  EXPECT_EQ(stanza.attr_str("type")->str(), "reaction");
}

TEST_F(SendEntryTest, APeerSendTakesThePeerRouteAndKeepsTheRoutesType) {
  auto request = request_to("15550001234:0@u.zaravuzu.net");
  request.peer = true;
  request.extra_nodes.push_back(NodeBuilder("custom").build());
  const auto sent = send(std::move(request));
  ASSERT_TRUE(sent);
  EXPECT_FALSE(sent->has_value());
  EXPECT_EQ(state_->calls, (std::vector<std::string>{"peer", "durable"}));
  ASSERT_EQ(sink_->written.size(), 1U);
  EXPECT_EQ(sink_->written[0].attr_str("type")->str(), "text");
  EXPECT_EQ(sink_->written[0].children(), nullptr) << "a peer send carries no extra children";
  EXPECT_EQ(registered(), 0U);
}

}  // namespace
}  // namespace ferrule::send

namespace ferrule::send {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::NodeBuilder;

TEST_F(SendEntryTest, ThePublicSendMakesAnIdAndDerivesTheMetaChild) {
  auto poll = std::make_shared<ferrule::ferroschema::Message>();
  poll->mutable_poll_creation_message()->set_name("lunch?");
  SendOptions options;
  options.extra_nodes.push_back(NodeBuilder("custom").build());
  const auto receipt =
      wait(send_message_with_options(client_, *Jid::parse("15550002222@u.zaravuzu.net"), poll, std::move(options)));
  ASSERT_TRUE(receipt) << receipt.error().message();
  EXPECT_EQ(receipt->message_id.size(), 22U);
  EXPECT_EQ(receipt->message_id.substr(0, 4), "3EB0");
  EXPECT_EQ(receipt->chat.to_string(), "15550002222@u.zaravuzu.net");
  EXPECT_EQ(receipt->message, poll) << "no expiration asked: the caller's message as it is";
  ASSERT_TRUE(receipt->delivery);
  ASSERT_TRUE(state_->direct);
  const auto& routed = state_->direct->request;
  EXPECT_EQ(routed.id, receipt->message_id);
  EXPECT_FALSE(routed.skip_sent_record);
  EXPECT_FALSE(routed.force_device_refresh);
  ASSERT_EQ(routed.extra_nodes.size(), 2U);
  EXPECT_EQ(routed.extra_nodes[0].tag.view(), "meta");
  EXPECT_EQ(routed.extra_nodes[0].attr_str("polltype")->str(), "creation");
  EXPECT_EQ(routed.extra_nodes[1].tag.view(), "custom");
}

TEST_F(SendEntryTest, AChannelMessageGoesOutAsPlaintextWithoutARoute) {
  auto poll = std::make_shared<ferrule::ferroschema::Message>();
  poll->mutable_poll_creation_message()->set_name("lunch?");
  SendOptions options;
  options.stanza_type = MessageStanzaType::Poll;
  const auto receipt = wait(
      send_message_with_options(client_, *Jid::parse("120363000000000002@newsletter"), poll, std::move(options)));
  ASSERT_TRUE(receipt) << receipt.error().message();
  EXPECT_FALSE(receipt->delivery);
  EXPECT_TRUE(state_->calls.empty());
  ASSERT_EQ(sink_->written.size(), 1U);
  const auto& stanza = sink_->written[0];
  EXPECT_EQ(stanza.attr_str("type")->str(), "poll");
  EXPECT_EQ(stanza.attr_str("id")->str(), receipt->message_id);
  ASSERT_NE(stanza.children(), nullptr);
  EXPECT_EQ(stanza.children()->front().tag.view(), "plaintext");
}

TEST_F(SendEntryTest, TheExpirationIsWrittenIntoACopyAndZeroLeavesTheMessageAlone) {
  const auto to = *Jid::parse("15550002222@u.zaravuzu.net");
  auto text = std::make_shared<ferrule::ferroschema::Message>();
  text->set_conversation("vanishing");
  SendOptions zero;
  zero.ephemeral_expiration = 0;
  const auto untouched = wait(send_message_with_options(client_, to, text, std::move(zero)));
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->message, text);

  SendOptions week;
  week.ephemeral_expiration = 604800;
  const auto expiring = wait(send_message_with_options(client_, to, text, std::move(week)));
  ASSERT_TRUE(expiring);
  ASSERT_NE(expiring->message, text) << "the caller's message is not changed";
  EXPECT_FALSE(text->has_extended_text_message());
  ASSERT_TRUE(expiring->message->has_extended_text_message());
  EXPECT_EQ(expiring->message->extended_text_message().context_info().expiration(), 604800U);
  EXPECT_EQ(state_->direct->request.message, expiring->message) << "the route sends the message with the timer";
}

TEST_F(SendEntryTest, AnExtraChildThatTheSendDerivesIsRefusedBeforeAnyRoute) {
  auto flow = std::make_shared<ferrule::ferroschema::Message>();
  flow->mutable_interactive_message()->mutable_native_flow_message()->add_buttons()->set_name("review_and_pay");
  SendOptions options;
  options.extra_nodes.push_back(NodeBuilder("bot").build());
  const auto refused =
      wait(send_message_with_options(client_, *Jid::parse("15550002222@u.zaravuzu.net"), flow, std::move(options)));
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().invalid_request_text(), nullptr);
  EXPECT_EQ(*refused.error().invalid_request_text(),
            "extra stanza child <bot> conflicts with the one this send derives from the message");
  EXPECT_TRUE(state_->calls.empty());
  EXPECT_TRUE(sink_->written.empty());
}

TEST_F(SendEntryTest, MessageActionsWithACallersIdAreRetransmissionsAndPinsCarryEditTwo) {
  const auto to = *Jid::parse("15550002222@u.zaravuzu.net");
  ferrule::ferroschema::Message text;
  text.set_conversation("again");
  const auto resent = wait(send_with_new_id(client_, to, text, std::string("3EB0000000000000000010"), std::nullopt));
  ASSERT_TRUE(resent);
  EXPECT_TRUE(state_->direct->request.skip_sent_record);
  EXPECT_FALSE(waiter_stored("3EB0000000000000000010")) << "no waiter for a retransmission";

  const auto first = wait(send_with_new_id(client_, to, text, std::nullopt, std::nullopt));
  const auto second = wait(send_with_new_id(client_, to, text, std::nullopt, std::nullopt));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->message_id, second->message_id) << "the random part differs within one second";
  EXPECT_FALSE(state_->direct->request.skip_sent_record);
  EXPECT_TRUE(waiter_stored(second->message_id));

  ferrule::ferroschema::MessageKey key;
  key.set_remote_jid("15550002222@u.zaravuzu.net");
  key.set_id("3EB0000000000000000011");
  key.set_from_me(true);
  const auto pinned = wait(send_pin_in_chat(client_, to, key, ferrule::ferroschema::PIN_FOR_ALL, 86400));
  ASSERT_TRUE(pinned);
  ASSERT_TRUE(state_->direct->request.edit);
  EXPECT_EQ(state_->direct->request.edit->value(), std::optional<std::string_view>("2"));
  const auto& message = *state_->direct->request.message;
  EXPECT_EQ(message.pin_in_chat_message().key().id(), "3EB0000000000000000011");
  EXPECT_EQ(message.message_context_info().message_add_on_duration_in_secs(), 86400U);
}

}  // namespace
}  // namespace ferrule::send
