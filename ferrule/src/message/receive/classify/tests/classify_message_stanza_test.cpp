// The classification of received message stanzas: the sorted <enc> lists,
// the stanzas dealt with on the spot, and the hooks each case calls.
#include "ferrule/src/message/receive/classify/classify_message_stanza.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/client/tests/client_fixture.h"
#include "ferrule/src/events/content_events.h"
#include "ferrule/src/message/message_info.h"
#include "testkit/support/log_capture.h"

namespace ferrule::message::receive::classify {
namespace {

using ferrule::ferrobase::binary::AttrValue;
using ferrule::ferrobase::binary::Bytes;
using ferrule::ferrobase::binary::CompactText;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using CmAttrs = std::vector<std::pair<std::string, std::string>>;

Node cm_node(std::string_view tag, const CmAttrs& attrs, std::vector<Node> children = {}) {
  Node node{CompactText(tag)};
  for (const auto& [key, value] : attrs) node.attrs.push_back(CompactText(key), AttrValue(CompactText(value)));
  if (!children.empty()) node.content = std::move(children);
  return node;
}

Node cm_enc(const CmAttrs& attrs, std::optional<Bytes> bytes = Bytes{1, 2, 3}) {
  Node node = cm_node("enc", attrs);
  if (bytes) node.content = std::move(*bytes);
  return node;
}

StanzaPtr cm_stanza(const CmAttrs& attrs, std::vector<Node> children) {
  return std::make_shared<const Node>(cm_node("message", attrs, std::move(children)));
}

/// What the fake services were asked.
struct CmCalls {
  std::vector<std::string> nacks;
  std::vector<std::string> newsletters;
  std::vector<std::tuple<std::string, std::string, ferrule::ferrobase::stanza::LearningSource>> learned;
  std::vector<std::string> undecryptable;
  std::vector<std::pair<bool, bool>> unavailable;  // unrecoverable, status
  std::vector<std::string> acks;
  std::vector<ferrule::events::DecryptFailure> failures;
  std::vector<std::string> custom;
};

Task<void> cm_nothing() { co_return; }

class ClassifyTest : public ferrule::client::test::ClientFixture {
 protected:
  std::shared_ptr<ClassifyHooks> hooks() {
    auto calls = calls_;
    auto hooks = std::make_shared<ClassifyHooks>();
    hooks->send_stanza_nack = [calls](ClientPtr, StanzaPtr stanza, MessageFailureReason reason) {
      calls->nacks.push_back(std::string(stanza->attr_str("id") ? stanza->attr_str("id")->view() : "") + ":" +
                             std::to_string(reason.code()));
    };
    hooks->dispatch_newsletter = [calls](ClientPtr, ferrule::ferroschema::Message message, InfoPtr) {
      calls->newsletters.push_back(message.conversation());
      return cm_nothing();
    };
    hooks->learn_lid_pn = [calls](ClientPtr, std::string lid, std::string pn,
                                  ferrule::ferrobase::stanza::LearningSource source, bool) {
      calls->learned.emplace_back(lid, pn, source);
      return cm_nothing();
    };
    hooks->resolve_lid = [](ClientPtr, Jid jid) -> Task<Jid> {
      if (jid.user.view() == "15552223333") {
        auto lid = Jid::parse("777@lid").value();
        lid.device = jid.device;
        co_return lid;
      }
      co_return jid;
    };
    hooks->dispatch_undecryptable_once = [calls](ClientPtr, InfoPtr info, bool) -> Task<bool> {
      calls->undecryptable.push_back(info->id);
      co_return true;
    };
    hooks->start_unavailable_task = [calls](ClientPtr, InfoPtr, StanzaPtr, bool unrecoverable, bool status) {
      calls->unavailable.emplace_back(unrecoverable, status);
      return true;
    };
    hooks->send_transport_ack = [calls](ClientPtr, StanzaPtr stanza) {
      calls->acks.push_back(std::string(stanza->attr_str("id")->view()));
      return cm_nothing();
    };
    hooks->publish_decrypt_failure = [calls](ClientPtr, ferrule::events::DecryptFailure event) {
      calls->failures.push_back(std::move(event));
    };
    return hooks;
  }

  std::optional<ClassifiedMessage> classify(StanzaPtr stanza, std::shared_ptr<const ClassifyHooks> given = nullptr) {
    auto result = wait(classify_message_stanza(client_, std::move(stanza), given ? given : hooks()));
    settle();
    return result;
  }

  std::shared_ptr<CmCalls> calls_ = std::make_shared<CmCalls>();
};

const CmAttrs kCmDirect = {{"id", "M1"}, {"from", "15552223333:2@u.zaravuzu.net"}, {"sender_lid", "777@lid"}, {"t", "1"}};

TEST_F(ClassifyTest, SortsEncChildrenIntoTheThreeListsInStanzaOrder) {
  testkit::support::LogCapture log("ferrule::message::receive");
  std::vector<Node> children;
  children.push_back(cm_enc({{"type", "skmsg"}, {"count", "3"}}, Bytes{9}));
  children.push_back(cm_enc({{"type", "pkmsg"}, {"v", "3"}, {"count", "9"}, {"state", "s1"}}, Bytes{1}));
  children.push_back(cm_enc({{"type", "msmsg"}, {"count", "-1"}, {"session_type", "x"}}, Bytes{2}));
  children.push_back(cm_enc({{"type", "msg"}, {"v", "300"}, {"mediatype", "image"}}, Bytes{3}));
  const auto stanza = cm_stanza(kCmDirect, std::move(children));
  const auto classified = classify(stanza);
  ASSERT_TRUE(classified);
  ASSERT_EQ(classified->session_entries.size(), 2u);
  EXPECT_EQ(classified->session_entries[0].enc_type, EncType::Pkmsg);
  EXPECT_EQ(classified->session_entries[0].position, 1u);
  EXPECT_EQ(classified->session_entries[0].version, 3);
  EXPECT_EQ(classified->session_entries[0].state, std::optional<std::string>("s1"));
  EXPECT_EQ(classified->session_entries[1].enc_type, EncType::Msg);
  EXPECT_EQ(classified->session_entries[1].position, 3u);
  EXPECT_EQ(classified->session_entries[1].version, 2);  // 300 is no byte
  ASSERT_EQ(classified->group_entries.size(), 1u);
  EXPECT_EQ(classified->group_entries[0].position, 0u);
  ASSERT_EQ(classified->bot_entries.size(), 1u);
  EXPECT_EQ(classified->bot_entries[0].session_type, std::optional<std::string>("x"));
  EXPECT_EQ(classified->sender_retry_count, 5);
  EXPECT_TRUE(classified->loud);
  // The ciphertext is the stanza's own buffer, not a copy.
  const auto& enc_bytes = std::get<Bytes>(*(*stanza->children())[1].content);
  EXPECT_EQ(classified->session_entries[0].ciphertext.data(), enc_bytes.data());
  // The record: media type of the first enc naming one; the resolved sender.
  ASSERT_TRUE(classified->info->media_type);
  EXPECT_EQ(classified->info->media_type->text(), "image");
  EXPECT_EQ(classified->sender, Jid::parse("777:2@lid").value());
  EXPECT_THAT(calls_->learned,
              ElementsAre(std::make_tuple("777", "15552223333", ferrule::ferrobase::stanza::LearningSource::PeerPnMessage)));
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("Protocol violation: skmsg is first") != std::string::npos; }),
            1);
  EXPECT_TRUE(calls_->acks.empty());
  EXPECT_TRUE(calls_->nacks.empty());
}

TEST_F(ClassifyTest, RetryCountAndLoudnessCountEveryChildAlsoUnusableOnes) {
  std::vector<Node> children;
  children.push_back(cm_enc({{"count", "+2"}, {"decrypt-fail", "hide"}}));  // no type
  children.push_back(cm_enc({{"type", "msg"}, {"count", "1"}}));
  const auto classified = classify(cm_stanza(kCmDirect, std::move(children)));
  ASSERT_TRUE(classified);
  EXPECT_EQ(classified->sender_retry_count, 2);
  EXPECT_FALSE(classified->loud);
  ASSERT_EQ(calls_->failures.size(), 1u);
  EXPECT_EQ(calls_->failures[0].reason, static_cast<std::uint8_t>(DecryptFailureReason::MalformedEnc));
  EXPECT_EQ(calls_->failures[0].enc_position, 0u);
  EXPECT_EQ(calls_->failures[0].enc_type, "");
}

TEST_F(ClassifyTest, OnlyUnusableChildrenAreTransportAckedExceptOnTheStatusAddress) {
  struct Case {
    std::string name;
    CmAttrs attrs;
    std::vector<std::string> acks;
  };
  const std::vector<Case> cases = {
      {"direct", kCmDirect, {"M1"}},
      {"status", {{"id", "S1"}, {"from", "status@broadcast"}, {"participant", "15552223333@u.zaravuzu.net"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_ = std::make_shared<CmCalls>();
    std::vector<Node> children;
    children.push_back(cm_enc({{"type", "frank"}}));
    children.push_back(cm_enc({{"type", "pkmsg"}}, std::nullopt));  // no bytes
    const auto classified = classify(cm_stanza(c.attrs, std::move(children)));
    EXPECT_FALSE(classified);
    EXPECT_EQ(calls_->acks, c.acks);
    ASSERT_EQ(calls_->failures.size(), 2u);
    EXPECT_EQ(calls_->failures[0].reason, static_cast<std::uint8_t>(DecryptFailureReason::UnknownEncType));
    EXPECT_EQ(calls_->failures[0].enc_type, "frank");
    EXPECT_EQ(calls_->failures[1].reason, static_cast<std::uint8_t>(DecryptFailureReason::MalformedEnc));
    EXPECT_EQ(calls_->failures[1].enc_position, 1u);
  }
}

TEST_F(ClassifyTest, DiagnosticEventsCanBeSwitchedOff) {
  auto quiet = hooks();
  quiet->diagnostic_events = false;
  std::vector<Node> children;
  children.push_back(cm_enc({{"type", "frank"}}));
  EXPECT_FALSE(classify(cm_stanza(kCmDirect, std::move(children)), quiet));
  EXPECT_TRUE(calls_->failures.empty());
  EXPECT_EQ(calls_->acks, std::vector<std::string>{"M1"});
}

TEST_F(ClassifyTest, UnavailablePlaceholderKinds) {
  struct Case {
    std::string name;
    CmAttrs unavailable;
    bool bot_child;
    bool unrecoverable;
  };
  const std::vector<Case> cases = {
      {"unknown", {}, false, false},
      {"view once", {{"type", "view_once"}}, false, true},
      {"hosted wins over view once", {{"hosted", "true"}, {"type", "view_once"}}, false, true},
      {"bot wins over everything", {{"type", "other"}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls_ = std::make_shared<CmCalls>();
    std::vector<Node> children;
    children.push_back(cm_node("unavailable", c.unavailable));
    if (c.bot_child) children.push_back(cm_node("bot", {}));
    const auto stanza = cm_stanza(kCmDirect, std::move(children));
    EXPECT_FALSE(classify(stanza));
    EXPECT_EQ(calls_->undecryptable, std::vector<std::string>{"M1"});
    ASSERT_EQ(calls_->unavailable.size(), 1u);
    EXPECT_EQ(calls_->unavailable[0], std::make_pair(c.unrecoverable, false));
    EXPECT_EQ(unavailable_type_of(*stanza, (*stanza->children())[0]) != UnavailableType::Unknown, c.unrecoverable);
  }
}

TEST_F(ClassifyTest, UnavailableNextToAnEncIsIgnored) {
  std::vector<Node> children;
  children.push_back(cm_node("unavailable", {}));
  children.push_back(cm_enc({{"type", "msg"}}));
  const auto classified = classify(cm_stanza(kCmDirect, std::move(children)));
  ASSERT_TRUE(classified);
  EXPECT_EQ(classified->session_entries.size(), 1u);
  EXPECT_TRUE(calls_->unavailable.empty());
}

TEST_F(ClassifyTest, NewsletterIsNeverDecrypted) {
  ferrule::ferroschema::Message message;
  message.set_conversation("hello channel");
  const auto encoded = ferrule::ferroschema::encode_message(message);
  std::vector<Node> children;
  children.push_back(cm_enc({{"type", "msg"}}));
  Node plaintext = cm_node("plaintext", {});
  plaintext.content = Bytes(encoded.begin(), encoded.end());
  children.push_back(std::move(plaintext));
  EXPECT_FALSE(classify(cm_stanza({{"id", "N1"}, {"from", "120363@newsletter"}}, std::move(children))));
  EXPECT_EQ(calls_->newsletters, std::vector<std::string>{"hello channel"});

  // A plaintext that does not decode is only logged.
  std::vector<Node> broken;
  Node bad = cm_node("plaintext", {});
  bad.content = Bytes{0xff, 0xff, 0xff};
  broken.push_back(std::move(bad));
  EXPECT_FALSE(classify(cm_stanza({{"id", "N2"}, {"from", "120363@newsletter"}}, std::move(broken))));
  EXPECT_EQ(calls_->newsletters.size(), 1u);
  EXPECT_TRUE(calls_->acks.empty());
}

TEST_F(ClassifyTest, UnreadableHeaderIsNackedWithParsingError) {
  testkit::support::LogCapture log("ferrule::message::receive");
  std::vector<Node> children;
  children.push_back(cm_enc({{"type", "msg"}}));
  EXPECT_FALSE(classify(cm_stanza({{"id", "G1"}, {"from", "1203-1@g.zaravuzu.net"}}, std::move(children))));
  EXPECT_EQ(calls_->nacks, std::vector<std::string>{"G1:487"});
  EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr(
                               "Failed to parse message info (id=Some(\"G1\"), from=Some(")));
  EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("Missing required attribute: participant")));
}

TEST_F(ClassifyTest, NothingToDecryptIsDroppedWithoutAnswer) {
  std::vector<Node> children;
  children.push_back(cm_node("meta", {}));
  EXPECT_FALSE(classify(cm_stanza(kCmDirect, std::move(children))));
  EXPECT_TRUE(calls_->acks.empty());
  EXPECT_TRUE(calls_->nacks.empty());
  EXPECT_TRUE(calls_->unavailable.empty());
}

TEST_F(ClassifyTest, CustomHandlerTakesItsTypeAndTheMessageStillGoesOn) {
  auto table = std::make_shared<ferrule::message::receive::tasks::CustomEncHandlerTable>();
  auto calls = calls_;
  table->set("pkmsg", [calls](ClientPtr, Node node, InfoPtr info)
                          -> Task<std::expected<void, ferrule::message::receive::tasks::GeneralError>> {
    calls->custom.push_back(info->id + ":" + std::string(node.attr_str("type")->view()));
    co_return std::expected<void, ferrule::message::receive::tasks::GeneralError>{};
  });
  auto with_table = hooks();
  with_table->custom_handlers = table;
  std::vector<Node> children;
  children.push_back(cm_enc({{"type", "pkmsg"}}));
  const auto classified = classify(cm_stanza(kCmDirect, std::move(children)), with_table);
  ASSERT_TRUE(classified);
  EXPECT_TRUE(classified->empty());
  EXPECT_EQ(calls_->custom, std::vector<std::string>{"M1:pkmsg"});
  EXPECT_TRUE(calls_->acks.empty());
}

TEST(ClassifyCollect, OwnParticipantsEncsFollowTheDirectOnes) {
  std::vector<Node> to_me;
  to_me.push_back(cm_enc({{"type", "pkmsg"}, {"id", "mine"}}));
  std::vector<Node> to_other;
  to_other.push_back(cm_enc({{"type", "pkmsg"}, {"id", "theirs"}}));
  std::vector<Node> participants;
  participants.push_back(cm_node("to", {{"jid", "15559999999:1@u.zaravuzu.net"}}, std::move(to_other)));
  participants.push_back(cm_node("to", {{"jid", "15550001111:4@u.zaravuzu.net"}}, std::move(to_me)));
  std::vector<Node> children;
  children.push_back(cm_node("participants", {}, std::move(participants)));
  children.push_back(cm_enc({{"type", "skmsg"}, {"id", "direct"}}));
  const Node stanza = cm_node("message", {}, std::move(children));
  const auto own = Jid::parse("15550001111:4@u.zaravuzu.net").value();
  const auto collected = collect_enc_nodes(stanza, own);
  ASSERT_EQ(collected.size(), 2u);
  EXPECT_EQ(collected[0]->attr_str("id")->view(), "direct");
  EXPECT_EQ(collected[1]->attr_str("id")->view(), "mine");
  EXPECT_EQ(collect_enc_nodes(stanza, std::nullopt).size(), 1u);
  // Another device of the own user is not this device.
  EXPECT_EQ(collect_enc_nodes(stanza, Jid::parse("15550001111:5@u.zaravuzu.net").value()).size(), 1u);
}

TEST(ClassifyEncType, TextsRoundTrip) {
  for (const auto type : {EncType::Pkmsg, EncType::Msg, EncType::Skmsg, EncType::Msmsg}) {
    EXPECT_EQ(parse_enc_type(to_text(type)), type);
  }
  EXPECT_FALSE(parse_enc_type("PKMSG"));
  EXPECT_EQ(debug_name(DecryptFailureReason::NotAttempted), "NotAttempted");
  EXPECT_EQ(static_cast<int>(DecryptFailureReason::NotAttempted), 14);
}

}  // namespace
}  // namespace ferrule::message::receive::classify
