// The phone's answers: a returned message paired with its pending request
// or published with a rebuilt record, the results that are skipped, and
// returned collections checked against their ask and the wire limits.
#include "ferrule/src/pdo/operations/pdo_response.h"

#include <chrono>

#include "ferrule/ferroschema/proto/web_message_info.pb.h"
#include "ferrule/ferroschema/src/message_codec.h"
#include "ferrule/src/cache/portable_cache_impl.h"
#include "ferrule/src/pdo/operations/placeholder_resend.h"
#include "ferrule/src/pdo/operations/snapshot_recovery.h"
#include "ferrule/src/pdo/operations/tests/pdo_ops_fixture.h"

namespace ferrule::pdo::operations::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ResponseMessage = ferrule::ferroschema::PeerDataOperationRequestResponseMessage;

constexpr std::string_view kRsOwnPn = "15550001111@u.zaravuzu.net";

std::string rs_encoded_record(std::string_view chat, std::string id, bool from_me,
                              std::optional<std::string> participant, std::optional<std::string> text) {
  ferrule::ferroschema::WebMessageInfo record;
  auto* key = record.mutable_key();
  key->set_remote_jid(std::string(chat));
  key->set_id(std::move(id));
  key->set_from_me(from_me);
  if (participant) key->set_participant(*participant);
  record.set_message_timestamp(1'767'000'000);
  if (text) record.mutable_message()->set_conversation(*text);
  return record.SerializeAsString();
}

class PdoResponseTest : public PdoOpsFixture {
 protected:
  void SetUp() override { make_client(pdo_jid(kRsOwnPn), std::nullopt); }

  /// The record of the own message that carried an answer, from `device`.
  InfoPtr carrier(std::uint16_t device = 0) {
    ferrule::message::MessageInfo out;
    out.source.chat = pdo_jid(kRsOwnPn);
    out.source.sender = pdo_jid(kRsOwnPn).with_device(device);
    out.source.is_from_me = true;
    out.id = "CARRIER";
    return std::make_shared<const ferrule::message::MessageInfo>(std::move(out));
  }
  /// Registers a pending request for a message `id` of `sender` in `chat`.
  InfoPtr pend(std::string_view chat, std::string_view sender, std::string id, bool from_me = false) {
    ferrule::message::MessageInfo out;
    out.source.chat = pdo_jid(chat);
    out.source.sender = pdo_jid(sender);
    out.source.is_from_me = from_me;
    out.source.is_group = out.source.chat.server == ferrule::ferrobase::binary::JidServer::Group;
    out.id = id;
    auto info = std::make_shared<const ferrule::message::MessageInfo>(std::move(out));
    wait(caches_->pdo_requests.insert(pending_key(id, request_jid(*info)),
                                      std::make_shared<ferrule::cache::PeerDataRequest>(
                                          ferrule::cache::PeerDataRequest{info, clock_.now()})));
    return info;
  }
  void handle(const ResponseMessage& response, InfoPtr info) {
    wait(handle_response(client_, std::make_shared<const ResponseMessage>(response), std::move(info)));
  }
  static void add_placeholder(ResponseMessage& response, std::string bytes) {
    response.add_peer_data_operation_result()->mutable_placeholder_message_resend_response()->set_web_message_info_bytes(
        std::move(bytes));
  }
  bool still_pending(std::string_view id, std::string_view chat) {
    return wait(caches_->pdo_requests.get(pending_key(id, pdo_jid(chat)))).has_value();
  }
};

TEST_F(PdoResponseTest, APairedAnswerIsPublishedWithTheStoredRecord) {
  const auto stored = pend("123-456@g.zaravuzu.net", "15550002222@u.zaravuzu.net", "M1");
  advance(std::chrono::milliseconds(250));
  testkit::support::LogCapture log("ferrule::pdo");
  ResponseMessage response;
  response.set_stanza_id("REQ1");
  add_placeholder(response,
                  rs_encoded_record("123-456@g.zaravuzu.net", "M1", false, "15550002222:3@u.zaravuzu.net", "hello"));
  handle(response, carrier());
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0].second, stored) << "the record of the message that failed to decrypt";
  EXPECT_EQ(published_[0].first->conversation(), "hello");
  EXPECT_FALSE(still_pending("M1", "123-456@g.zaravuzu.net")) << "the pending entry is taken";
  EXPECT_THAT(log.lines(), Contains("info Received PDO placeholder response for message M1 (took 250ms)"));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("info Dispatching PDO-recovered message M1 from ")));
  EXPECT_THAT(log.lines(), Contains(HasSubstr("via phone (request_id=REQ1)")));
}

TEST_F(PdoResponseTest, AnAnswerFromACompanionIsIgnoredWhole) {
  pend("123-456@g.zaravuzu.net", "15550002222@u.zaravuzu.net", "M2");
  ResponseMessage response;
  add_placeholder(response, rs_encoded_record("123-456@g.zaravuzu.net", "M2", false, std::nullopt, "hi"));
  handle(response, carrier(1));
  EXPECT_TRUE(published_.empty());
  EXPECT_TRUE(still_pending("M2", "123-456@g.zaravuzu.net"));
}

TEST_F(PdoResponseTest, AMismatchedEntryIsDroppedAndTheRecordRebuilt) {
  pend("15550002222@u.zaravuzu.net", "15550002222@u.zaravuzu.net", "M3", /*from_me=*/false);
  testkit::support::LogCapture log("ferrule::pdo");
  ResponseMessage response;
  add_placeholder(response, rs_encoded_record("15550002222@u.zaravuzu.net", "M3", /*from_me=*/true, std::nullopt, "mine"));
  handle(response, carrier());
  ASSERT_EQ(published_.size(), 1u);
  const auto& info = *published_[0].second;
  EXPECT_TRUE(info.source.is_from_me);
  EXPECT_EQ(info.source.sender, pdo_jid(kRsOwnPn)) << "an own message's sender is the own phone number";
  EXPECT_EQ(info.id, "M3");
  EXPECT_FALSE(still_pending("M3", "15550002222@u.zaravuzu.net")) << "taken, though not used";
  EXPECT_THAT(log.lines(), Contains("info Received PDO placeholder response for message M3 (took 0ms)"));
}

TEST_F(PdoResponseTest, BadResultsAreSkippedAndTheNextOneIsHandled) {
  testkit::support::LogCapture log("ferrule::pdo");
  ResponseMessage response;
  response.add_peer_data_operation_result()->mutable_placeholder_message_resend_response();
  add_placeholder(response, std::string("\xff\xff\xff", 3));
  add_placeholder(response, rs_encoded_record("not a jid@", "M4", false, std::nullopt, "x"));
  add_placeholder(response, rs_encoded_record("15550002222@u.zaravuzu.net", "M5", false, std::nullopt, std::nullopt));
  add_placeholder(response, rs_encoded_record("15550002222@u.zaravuzu.net", "M6", false, std::nullopt, "kept"));
  handle(response, carrier());
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0].second->id, "M6");
  EXPECT_EQ(published_[0].second->source.sender, pdo_jid("15550002222@u.zaravuzu.net"));
  EXPECT_EQ(published_[0].second->timestamp, std::chrono::system_clock::time_point(std::chrono::seconds(1'767'000'000)));
  const auto lines = log.lines();
  EXPECT_THAT(lines, Contains("warning PDO placeholder response missing webMessageInfoBytes"));
  EXPECT_THAT(lines, Contains(HasSubstr("warning Failed to decode WebMessageInfo from PDO response: ")));
  EXPECT_THAT(lines, Contains(HasSubstr("warning PDO response has unparseable remote_jid: ")));
  EXPECT_THAT(lines, Contains("info PDO response WebMessageInfo missing message content"));
}

TEST(PdoResponseRebuild, TheRecordOfAMessageIsRebuiltFromItsKey) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  ferrule::ferroschema::WebMessageInfo record;
  EXPECT_EQ(rebuild_message_info(record, std::nullopt, now).error().message(), "WebMessageInfo missing key");
  record.mutable_key()->set_id("X");
  EXPECT_EQ(rebuild_message_info(record, std::nullopt, now).error().message(), "MessageKey missing remoteJid");
  record.mutable_key()->set_remote_jid("123-456@g.zaravuzu.net");
  record.mutable_key()->set_participant("15550002222:5@u.zaravuzu.net");
  record.set_field_19("Ann");
  const auto rebuilt = rebuild_message_info(record, pdo_jid(kRsOwnPn), now);
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(rebuilt->source.is_group);
  EXPECT_EQ(rebuilt->source.sender, pdo_jid("15550002222:5@u.zaravuzu.net"));
  EXPECT_EQ(rebuilt->push_name, "Ann");
  EXPECT_EQ(rebuilt->timestamp, now) << "no time in the record: now";
  record.mutable_key()->set_participant("@@");
  EXPECT_FALSE(rebuild_message_info(record, std::nullopt, now));
}

class PdoSnapshotResponseTest : public PdoResponseTest {
 protected:
  /// An outstanding ask of `name` with request id `id`.
  void ask(std::string name, std::string id) {
    ASSERT_TRUE(wait(state_->asks().begin(name)));
    wait(state_->asks().set_request_id(name, std::move(id)));
  }
  static ResponseMessage snapshot(std::string id, std::string bytes, bool compressed = false) {
    ResponseMessage response;
    response.set_stanza_id(std::move(id));
    auto* result = response.add_peer_data_operation_result()->mutable_syncd_snapshot_fatal_recovery_response();
    result->set_collection_snapshot(std::move(bytes));
    result->set_is_compressed(compressed);
    return response;
  }
  static std::string recovery_of(std::string name) {
    ferrule::ferroschema::SyncdSnapshotRecovery record;
    record.set_collection_name(std::move(name));
    return record.SerializeAsString();
  }
};

TEST_F(PdoSnapshotResponseTest, AClaimedCollectionIsDecodedAndHandedToTheEngine) {
  ask("regular_low", "REQ-S");
  handle(snapshot("REQ-S", recovery_of("regular_low")), carrier());
  drive_until([&] { return !applied_.empty(); });
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].name, "regular_low");
  EXPECT_EQ(applied_[0].request_id, "REQ-S");
  EXPECT_EQ(applied_[0].record->collection_name(), "regular_low");
  const auto kept = wait(state_->asks().find("regular_low"));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->answered) << "the engine settles the ask";
}

TEST_F(PdoSnapshotResponseTest, TheWrongCollectionIsRefusedAndTheAskEnded) {
  ask("regular_low", "REQ-W");
  testkit::support::LogCapture log("ferrule::pdo");
  handle(snapshot("REQ-W", recovery_of("regular")), carrier());
  drive_until([&] { return !wait(state_->asks().find("regular_low")).has_value(); });
  EXPECT_TRUE(applied_.empty());
  EXPECT_THAT(log.lines(), Contains("warning Snapshot recovery answering the ask for regular_low names regular; refusing it"));
}

TEST_F(PdoSnapshotResponseTest, AnswersOutsideAnAskOrOverTheLimitAreRefused) {
  testkit::support::LogCapture log("ferrule::pdo");
  handle(snapshot("NOBODY", recovery_of("regular")), carrier());
  EXPECT_THAT(log.lines(), Contains("warning Ignoring a snapshot recovery nothing here asked for"));

  ask("regular_high", "REQ-BIG");
  handle(snapshot("REQ-BIG", std::string(kMaxPlainSnapshot + 1, 'x')), carrier());
  EXPECT_THAT(log.lines(),
              Contains("warning Snapshot recovery for regular_high is 67108865 bytes on the wire, over the 67108864 this "
                       "path allows; refusing it"));
  EXPECT_FALSE(wait(state_->asks().find("regular_high")).has_value());
  EXPECT_TRUE(applied_.empty());

  ask("regular", "REQ-EMPTY");
  handle(snapshot("REQ-EMPTY", ""), carrier());
  EXPECT_THAT(log.lines(),
              Contains("warning Snapshot recovery response for regular carries no collection; it may be asked for again"));
  EXPECT_FALSE(wait(state_->asks().find("regular")).has_value());
}

TEST_F(PdoSnapshotResponseTest, AnAnswerOfAnOlderConnectionIsDropped) {
  ask("regular_low", "REQ-OLD");
  ASSERT_EQ(wait(state_->asks().claim("REQ-OLD")), std::optional<std::string>("regular_low"));
  testkit::support::LogCapture log("ferrule::pdo");
  const auto encoded = recovery_of("regular_low");
  wait(answer_snapshot_recovery(ferrule::ferrobase::binary::Bytes(encoded.begin(), encoded.end()), false, "REQ-OLD",
                                "regular_low", client_, client_->connection_generation() + 1));
  EXPECT_TRUE(applied_.empty());
  EXPECT_FALSE(wait(state_->asks().find("regular_low")).has_value());
  EXPECT_THAT(log.lines(), Contains("debug Dropping the regular_low recovery: the connection it belongs to is gone"));
}

}  // namespace
}  // namespace ferrule::pdo::operations::test
