// The checks of a usync query filled in from outside: the protocol list,
// each user's inputs, their order, and the sid of the checked build.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/iq/usync/tests/usync_answers.h"
#include "ferrule/ferrobase/src/iq/usync/usync_query.h"

namespace ferrule::ferrobase::iq::usync {
namespace {

using namespace testing;
using QKind = UsyncQueryError::Kind;
using PTag = UsyncProtocolResultTag;

UsyncProtocol qc_protocol(PTag tag) { return UsyncProtocol::of(tag); }

UsyncProtocol qc_features(std::vector<UsyncFeature> features) {
  return UsyncProtocol{.tag = PTag::Feature, .contact_lid_addressing = false, .features = std::move(features)};
}

UsyncUser qc_with_jid(Jid jid) {
  UsyncUser user;
  user.jid = std::move(jid);
  return user;
}

struct QueryCheckCase {
  std::string name;
  std::vector<UsyncProtocol> protocols;
  std::vector<UsyncUser> users;
  QKind kind;
  std::size_t index;
  std::string text;
};

TEST(UsyncQueryCheckTest, FirstFailureInCheckOrderWithItsText) {
  const auto pn_user = qc_with_jid(pn("1"));
  const auto contact = qc_protocol(PTag::Contact);
  std::vector<QueryCheckCase> cases;
  cases.push_back({"no protocols", {}, {pn_user}, QKind::EmptyProtocols, 0,
                   "a USync query must contain at least one protocol"});
  cases.push_back({"no users", {contact}, {}, QKind::EmptyUsers, 0, "a USync query must contain at least one user"});
  {
    auto lid_contact = contact;
    lid_contact.contact_lid_addressing = true;
    cases.push_back({"contact twice, flags differ", {contact, lid_contact}, {pn_user}, QKind::DuplicateProtocol, 0,
                     "duplicate USync protocol: contact"});
  }
  cases.push_back({"empty feature set before duplicate", {qc_features({UsyncFeature::Voip}), qc_features({})},
                   {pn_user}, QKind::EmptyFeatureSet, 0, "the USync feature protocol requires at least one feature"});
  {
    UsyncUser only_lid;
    only_lid.known_lid = lid("9");
    cases.push_back({"known lid is no identity", {qc_protocol(PTag::Lid)}, {pn_user, only_lid},
                     QKind::MissingUserIdentity, 1, "USync user at index 1 has no identity"});
  }
  {
    const Jid group{.user = CompactText("123-456"), .server = JidServer::Group};
    cases.push_back({"group jid", {contact}, {qc_with_jid(group)}, QKind::InvalidUserJid, 0,
                     "USync user at index 0 has an invalid JID: " + group.to_string()});
    Jid with_agent = pn("5");
    with_agent.agent = 1;
    cases.push_back({"jid with agent", {contact}, {qc_with_jid(with_agent)}, QKind::InvalidUserJid, 0,
                     "USync user at index 0 has an invalid JID: " + with_agent.to_string()});
    cases.push_back({"empty user part", {contact}, {qc_with_jid(pn(""))}, QKind::InvalidUserJid, 0,
                     "USync user at index 0 has an invalid JID: " + pn("").to_string()});
  }
  {
    UsyncUser user;
    user.pn_jid = lid("7");
    cases.push_back({"pn_jid on lid server", {contact}, {user}, QKind::InvalidPnJid, 0,
                     "USync user at index 0 has a non-PN pn_jid value"});
  }
  const auto phone_case = [&](std::string name, std::string phone, QKind kind, std::string text) {
    UsyncUser user;
    user.phone = std::move(phone);
    cases.push_back({std::move(name), {contact}, {user}, kind, 0, std::move(text)});
  };
  phone_case("empty phone", "", QKind::EmptyPhone, "USync user at index 0 has an empty phone number");
  phone_case("leading zero", "+0123", QKind::InvalidPhone, "USync user at index 0 has an invalid phone number");
  phone_case("no plus", "4915", QKind::InvalidPhone, "USync user at index 0 has an invalid phone number");
  phone_case("17 bytes", "+1234567890123456", QKind::InvalidPhone,
             "USync user at index 0 has an invalid phone number");
  phone_case("letter", "+49a5", QKind::InvalidPhone, "USync user at index 0 has an invalid phone number");
  {
    UsyncUser user = pn_user;
    user.username = "";
    cases.push_back({"empty username", {contact}, {user}, QKind::EmptyUsername, 0,
                     "USync user at index 0 has an empty username"});
    user.username.reset();
    user.pin = "1234";
    cases.push_back({"pin alone", {contact}, {user}, QKind::UsernamePinWithoutUsername, 0,
                     "USync user at index 0 has a username pin without a username"});
  }
  {
    UsyncUser user = pn_user;
    user.known_lid = pn("8");
    cases.push_back({"known lid on pn server", {qc_protocol(PTag::Lid)}, {user}, QKind::InvalidKnownLid, 0,
                     "USync user at index 0 has a non-LID known_lid value"});
  }
  {
    UsyncUser user = pn_user;
    user.device_sync = UsyncDeviceSync{.ts = 1, .expected_ts = std::nullopt, .device_hash = ""};
    cases.push_back({"empty device hash", {qc_protocol(PTag::Devices)}, {user}, QKind::EmptyDeviceHash, 0,
                     "USync user at index 0 has an empty device hash"});
  }
  {
    UsyncUser user;
    user.phone = "+1";
    user.username = "alice";
    cases.push_back({"phone and username", {contact}, {user}, QKind::ConflictingContactInputs, 0,
                     "USync user at index 0 has conflicting contact inputs"});
    user.phone.reset();
    cases.push_back({"username without contact", {qc_protocol(PTag::Devices)}, {user},
                     QKind::ContactInputWithoutProtocol, 0,
                     "USync user at index 0 has contact input without the contact protocol"});
  }
  {
    UsyncUser user = pn_user;
    user.device_sync = UsyncDeviceSync{.ts = std::nullopt, .expected_ts = 5, .device_hash = std::nullopt};
    cases.push_back({"expected_ts without devices", {contact}, {user}, QKind::DeviceSyncWithoutProtocol, 0,
                     "USync user at index 0 has device sync input without the devices protocol"});
  }
  {
    UsyncUser user = pn_user;
    user.tc_token = binary::Bytes{1, 2};
    cases.push_back({"token without status", {contact}, {user}, QKind::TcTokenWithoutProtocol, 0,
                     "USync user at index 0 has a trusted-contact token without the status protocol"});
  }
  {
    UsyncUser user = pn_user;
    user.persona_id = "p";
    cases.push_back({"persona without bot", {contact}, {user}, QKind::PersonaIdWithoutProtocol, 0,
                     "USync user at index 0 has a persona ID without the bot protocol"});
  }
  {
    UsyncUser user = pn_user;
    user.known_lid = lid("3");
    cases.push_back({"known lid, no lid protocol, no username", {contact}, {user}, QKind::KnownLidWithoutProtocol, 0,
                     "USync user at index 0 has a known LID unused by the selected protocols"});
  }
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto query = UsyncQuery::create(UsyncMode::Query, UsyncContext::Interactive, test.protocols, test.users);
    ASSERT_FALSE(query.has_value());
    EXPECT_EQ(query.error().kind(), test.kind);
    EXPECT_EQ(query.error().index(), test.index);
    EXPECT_EQ(query.error().message(), test.text);
  }
}

TEST(UsyncQueryCheckTest, ValidQueriesKeepTheirListsInOrder) {
  const auto contact = qc_protocol(PTag::Contact);
  UsyncUser single_digit;
  single_digit.phone = "+1";
  UsyncUser fifteen_digits;
  fifteen_digits.phone = "+123456789012345";
  UsyncUser username_with_lid;
  username_with_lid.username = "alice";
  username_with_lid.pin = "0042";
  username_with_lid.known_lid = lid("12");
  UsyncUser empty_sync = qc_with_jid(pn("4"));
  empty_sync.device_sync = UsyncDeviceSync{};
  UsyncUser hosted_pn;
  hosted_pn.pn_jid = Jid{.user = CompactText("5"), .server = JidServer::Hosted};
  UsyncUser bot_user = qc_with_jid(Jid{.user = CompactText("867"), .server = JidServer::Bot});
  const std::vector<UsyncUser> users{single_digit, fifteen_digits, username_with_lid, empty_sync, hosted_pn, bot_user};
  const std::vector<UsyncProtocol> protocols{contact, qc_features({UsyncFeature::Document}), qc_protocol(PTag::Bot)};
  const auto query = UsyncQuery::create(UsyncMode::Delta, UsyncContext::Voip, protocols, users);
  ASSERT_TRUE(query.has_value()) << query.error().message();
  EXPECT_EQ(query->protocols, protocols);
  EXPECT_EQ(query->users, users);
  EXPECT_EQ(query->mode, UsyncMode::Delta);
  EXPECT_EQ(query->context, UsyncContext::Voip);
}

TEST(UsyncQueryCheckTest, CheckedBuildRefusesAnEmptySid) {
  const auto query = UsyncQuery::create(UsyncMode::Query, UsyncContext::Interactive,
                                        {qc_protocol(PTag::DisappearingMode)}, {qc_with_jid(pn("1"))});
  ASSERT_TRUE(query.has_value());
  const auto refused = build_checked_query_node(*query, "");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), QKind::EmptySid);
  EXPECT_EQ(refused.error().message(), "USync sid must not be empty");
  const auto built = build_checked_query_node(*query, "7.9-3");
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(*built, build_query_node(*query, "7.9-3"));
}

TEST(UsyncQueryCheckTest, DebugFormsNameTheVariantAndItsFields) {
  EXPECT_EQ(UsyncQueryError::plain(QKind::EmptyUsers).debug_string(), "EmptyUsers");
  EXPECT_EQ(UsyncQueryError::at(QKind::EmptyPhone, 3).debug_string(), "EmptyPhone { index: 3 }");
  EXPECT_EQ(UsyncQueryError::invalid_user_jid(1, "x@g.us").debug_string(),
            "InvalidUserJid { index: 1, jid: \"x@g.us\" }");
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::usync
