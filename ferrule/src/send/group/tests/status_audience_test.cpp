#include "ferrule/src/send/group/status_audience.h"
#include "ferrule/src/send/group/group_send.h"

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferroschema/proto/message.pb.h"

namespace ferrule::send::group {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::binary::Node;
using ferrule::ferrobase::binary::NodeBuilder;

const Jid kSaOwnPn = Jid::with_user("15550001000");
const Jid kSaOwnLid = Jid::with_user_server("7000", JidServer::Lid);

ferroschema::Message sa_text() {
  ferroschema::Message message;
  message.set_conversation("hello");
  return message;
}

TEST(StatusRequestChecks, RefusalsInOrder) {
  const auto text = sa_text();
  const std::vector<Jid> one = {Jid::with_user("15550002000")};
  EXPECT_EQ(check_status_request({}, {}, std::nullopt, text), "cannot send status with no recipients");
  EXPECT_EQ(check_status_request(one, {NodeBuilder("participants").build()}, std::nullopt, text),
            "extra stanza child <participants> is reserved by the send pipeline");
  EXPECT_EQ(check_status_request(one, {NodeBuilder("meta2").build()}, std::string(), text),
            "status message ID must not be empty");
  ferroschema::Message revoke;
  revoke.mutable_protocol_message()->set_type(ferroschema::ProtocolMessage::REVOKE);
  revoke.mutable_protocol_message()->mutable_key()->set_id("ABC");
  EXPECT_EQ(check_status_request(one, {}, std::string("ABC"), revoke),
            "status revoke stanza ID must differ from the revoked message ID");
  EXPECT_EQ(check_status_request(one, {}, std::string("ABD"), revoke), std::nullopt);
  EXPECT_TRUE(check_status_recipient_servers({Jid::with_user_server("1", JidServer::Group)}).has_value());
  EXPECT_FALSE(check_status_recipient_servers({kSaOwnLid, kSaOwnPn}).has_value());
}

TEST(StatusAudience, OnePerUserFirstPositionWinsAndTheOwnLidIsAdded) {
  const Jid bob_pn = Jid::with_user("15550002000");
  const Jid bob_lid = Jid::with_user_server("8000", JidServer::Lid);
  const Jid carol_pn = Jid::with_user("15550003000");
  const std::vector<Jid> recipients = {bob_pn, bob_lid, carol_pn};
  const std::vector<std::optional<Jid>> lids = {bob_lid, bob_lid, std::nullopt};  // carol's LID unknown
  const auto audience = status_audience(recipients, lids, kSaOwnPn, kSaOwnLid);
  ASSERT_TRUE(audience.has_value());
  EXPECT_EQ(audience->participants, (std::vector<Jid>{bob_lid, kSaOwnLid}));
  EXPECT_TRUE(audience->is_lid_addressed());
  const auto* pn = ferrule::ferrobase::client::context::lookup(*audience, "8000");
  ASSERT_NE(pn, nullptr);
  EXPECT_EQ(*pn, bob_pn);
  EXPECT_FALSE(status_audience({carol_pn}, {std::nullopt}, kSaOwnPn, kSaOwnLid).has_value());
}

TEST(StatusAudience, MetaOnlyForPlainStatuses) {
  EXPECT_TRUE(status_meta_wanted(sa_text()));
  ferroschema::Message reaction;
  reaction.mutable_reaction_message()->set_text("x");
  EXPECT_FALSE(status_meta_wanted(reaction));
  ferroschema::Message revoke;
  revoke.mutable_protocol_message()->set_type(ferroschema::ProtocolMessage::REVOKE);
  EXPECT_FALSE(status_meta_wanted(revoke));
  EXPECT_EQ(status_privacy_text(StatusPrivacy::Allowlist), "allowlist");
}

TEST(StatusAudience, EntriesAddedOncePerUserAndParticipantsMadeFirst) {
  const Jid bob = Jid::with_user_server("8000", JidServer::Lid);
  Jid bob_device = bob;
  bob_device.device = 3;
  const std::vector<Jid> audience = {bob, kSaOwnLid};
  Node with = NodeBuilder("message")
                  .children({NodeBuilder("participants")
                                 .children({NodeBuilder("to").attr_jid("jid", bob_device).build()})
                                 .build(),
                             NodeBuilder("enc").build()})
                  .build();
  add_audience_entries(with, audience);
  const auto& entries = *with.children()->front().children();
  ASSERT_EQ(entries.size(), 2U);  // bob already listed by a device
  EXPECT_EQ(entries[1].attr_str("jid")->view(), kSaOwnLid.to_string());

  Node without = NodeBuilder("message").children({NodeBuilder("enc").build()}).build();
  add_audience_entries(without, audience);
  ASSERT_EQ(without.children()->size(), 2U);
  EXPECT_EQ(without.children()->front().tag.view(), "participants");
  EXPECT_EQ(without.children()->front().children()->size(), 2U);
}

}  // namespace
}  // namespace ferrule::send::group
