#include <gtest/gtest.h>

#include <string>

#include "ferrule/ferrobase/binary/src/node_debug.h"
#include "ferrule/src/features/blocklist_error.h"
#include "ferrule/src/features/community_error.h"
#include "ferrule/src/features/contacts_error.h"
#include "ferrule/src/features/group_error.h"
#include "ferrule/src/features/mex_error.h"
#include "ferrule/src/features/presence_error.h"

namespace ferrule::features {
namespace {

using ferrobase::store_backend::StoreError;
using ferrobase::support::GeneralError;
using request::ClientError;
using request::IqError;

IqError server_error() {
  return IqError::server_error(request::ServerErrorCode{429, "rate-overlimit", std::nullopt, 60}, nullptr);
}

TEST(MexError, Texts) {
  EXPECT_EQ(MexError::payload_parsing("no data").message(), "MEX payload parsing error: no data");
  EXPECT_EQ(MexError::invalid_jid(ferrobase::binary::JidError::invalid_format("x")).message(),
            "MEX payload contained an invalid JID");
  EXPECT_EQ(MexError::extension_error(-32000, "x").message(),
            "MEX extension error: code=-32000, message='x'");
  EXPECT_EQ(MexError::request(IqError::timeout()).message(), "IQ request failed");
  EXPECT_EQ(MexError::json("unexpected end of input").message(), "JSON error");
}

TEST(MexError, CausesAndDebugForms) {
  const auto jid = MexError::invalid_jid(ferrobase::binary::JidError::invalid_format("bad@"));
  ASSERT_NE(jid.jid_error(), nullptr);
  EXPECT_EQ(jid.cause()->to_string(), jid.jid_error()->to_string());
  EXPECT_EQ(jid.debug(), "InvalidJid(" + jid.jid_error()->debug_string() + ")");

  const auto request = MexError::request(IqError::timeout());
  ASSERT_NE(request.iq_error(), nullptr);
  EXPECT_EQ(request.cause()->to_string(), "IQ request timed out");
  EXPECT_EQ(request.debug(), "Request(Timeout)");

  const auto json = MexError::json("parse error at 3");
  ASSERT_NE(json.cause(), nullptr);
  EXPECT_EQ(json.cause()->to_string(), "parse error at 3");
  EXPECT_EQ(json.debug(), R"(Json(JsonError("parse error at 3")))");

  EXPECT_EQ(MexError::extension_error(-1, "say \"no\"").debug(),
            R"(ExtensionError { code: -1, message: "say \"no\"" })");
  EXPECT_EQ(MexError::payload_parsing("p").debug(), R"(PayloadParsing("p"))");
  EXPECT_EQ(MexError::payload_parsing("p").cause(), nullptr);
  EXPECT_EQ(MexError::extension_error(1, "m").cause(), nullptr);
}

TEST(GroupError, IqVariantShowsTheIqTextAlone) {
  const IqError iq = server_error();
  const GroupError error = GroupError::iq(iq);
  EXPECT_EQ(error.message(), iq.message());
  EXPECT_EQ(error.message().rfind("received a server error response: code=429", 0), 0U) << error.message();
  ASSERT_NE(error.iq_error(), nullptr);
  EXPECT_EQ(error.iq_error()->server_error()->backoff, 60U);
  ASSERT_NE(error.cause(), nullptr);
  EXPECT_EQ(error.cause()->to_string(), iq.message());
  EXPECT_EQ(ferrobase::support::find_in_chain<IqError>(error.cause()), error.iq_error());
  EXPECT_EQ(error.debug(), "Iq(" + iq.debug_string() + ")");
}

TEST(GroupError, OtherVariants) {
  const GroupError conflict = GroupError::description_conflict();
  EXPECT_EQ(conflict.message(), "the group description changed since it was read");
  EXPECT_EQ(conflict.cause(), nullptr);
  EXPECT_EQ(conflict.debug(), "DescriptionConflict");

  const GroupError invalid = GroupError::invalid_request("no participants");
  EXPECT_EQ(invalid.message(), "invalid group request: no participants");
  EXPECT_EQ(invalid.debug(), R"(InvalidRequest("no participants"))");
  EXPECT_EQ(invalid.cause(), nullptr);

  const GroupError mex = GroupError::mex(MexError::extension_error(7, "m"));
  EXPECT_EQ(mex.message(), "MEX extension error: code=7, message='m'");
  ASSERT_NE(mex.mex_error(), nullptr);
  EXPECT_EQ(mex.iq_error(), nullptr);

  const GroupError internal =
      GroupError::internal(GeneralError::context("reading metadata", StoreError::device_not_found(1)));
  EXPECT_EQ(internal.message(), "reading metadata");
  ASSERT_TRUE(internal.internal_error().has_value());
  EXPECT_NE(internal.internal_error()->find<StoreError>(), nullptr);
  EXPECT_FALSE(mex.internal_error().has_value());
}

TEST(CommunityError, TextsAndCauses) {
  ferrobase::binary::Jid subgroup;
  subgroup.user = ferrobase::binary::CompactText("120363");
  subgroup.server = ferrobase::binary::JidServer::Group;
  const CommunityError approval = CommunityError::membership_approval_required(subgroup);
  EXPECT_EQ(approval.message(), "subgroup join requires membership approval: " + subgroup.to_string());
  EXPECT_EQ(approval.debug(),
            "MembershipApprovalRequired(" + ferrobase::binary::debug_string(subgroup) + ")");
  EXPECT_EQ(approval.cause(), nullptr);

  EXPECT_EQ(CommunityError::invalid_request("x").message(), "invalid community request: x");

  const CommunityError group = CommunityError::group(GroupError::iq(IqError::timeout()));
  EXPECT_EQ(group.message(), "IQ request timed out");
  ASSERT_NE(group.group_error(), nullptr);
  // The IqError two levels down is still found by walking the chain.
  EXPECT_NE(ferrobase::support::find_in_chain<IqError>(group.cause()), nullptr);
  EXPECT_EQ(group.debug(), "Group(Iq(Timeout))");

  EXPECT_EQ(CommunityError::request(IqError::timeout()).message(), "IQ request timed out");
  EXPECT_EQ(CommunityError::mex(MexError::json("j")).message(), "JSON error");
}

TEST(PresenceError, TextsAndDebugForms) {
  EXPECT_EQ(PresenceError::push_name_empty().message(), "cannot send presence without a push name set");
  EXPECT_EQ(PresenceError::push_name_empty().debug(), "PushNameEmpty");
  EXPECT_EQ(PresenceError::push_name_empty().cause(), nullptr);

  const PresenceError client = PresenceError::client(ClientError::not_connected());
  EXPECT_EQ(client.message(), "client is not connected");
  ASSERT_NE(client.client_error(), nullptr);
  EXPECT_EQ(client.debug(), "Client(" + ClientError::not_connected().debug_string() + ")");

  const PresenceError other = PresenceError::other(GeneralError::msg("no session"));
  EXPECT_EQ(other.message(), "no session");
  EXPECT_EQ(other.client_error(), nullptr);
}

TEST(ProfileError, WrappedTextsAloneAndTheArgumentPrefix) {
  EXPECT_EQ(ProfileError::iq(IqError::timeout()).message(), "IQ request timed out");
  EXPECT_EQ(ProfileError::client(ClientError::not_logged_in()).message(),
            ClientError::not_logged_in().message());
  EXPECT_EQ(ProfileError::invalid_argument("status too long").message(), "invalid argument: status too long");
  EXPECT_EQ(ProfileError::other(GeneralError::msg("o")).message(), "o");
  EXPECT_NE(ProfileError::iq(IqError::timeout()).iq_error(), nullptr);
  EXPECT_EQ(ProfileError::iq(IqError::timeout()).client_error(), nullptr);
  EXPECT_NE(ProfileError::client(ClientError::not_logged_in()).client_error(), nullptr);
  EXPECT_EQ(ProfileError::invalid_argument("a").debug(), R"(InvalidArgument("a"))");
}

TEST(ChatstateError, IsItsClientError) {
  const ChatstateError error(ClientError::not_connected());
  EXPECT_EQ(error.message(), "client is not connected");
  EXPECT_EQ(error.client_error().kind(), ClientError::Kind::NotConnected);
  ASSERT_NE(error.cause(), nullptr);
}

TEST(UsernameQueryError, LengthBounds) {
  const struct {
    std::string username;
    bool accepted;
  } cases[] = {
      {"ab", false},
      {"abc", true},
      {std::string(35, 'a'), true},
      {std::string(36, 'a'), false},
      {"", false},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", true},  // three characters in six bytes
      {"\xC3\xA9\xC3\xA9", false},         // two characters in four bytes
      {[] {
         std::string text;
         for (int i = 0; i < 30; ++i) text += "\xC3\xA9";
         return text;
       }(),
       true},  // thirty characters in sixty bytes
      {std::string(20, 'a') + std::string(16, 'b'), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_username_length(c.username).has_value(), c.accepted) << c.username;

  const auto rejected = check_username_length("ab");
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().message(), "username length 2 is outside the 3..=35 the server accepts");
  EXPECT_EQ(rejected.error().debug(), "InvalidLength(2)");
  EXPECT_EQ(rejected.error().cause(), nullptr);
}

TEST(UsernameQueryError, InvalidQueryNamesTheCheck) {
  const auto error = UsernameQueryError::invalid_query(GeneralError::msg("no query items"));
  EXPECT_EQ(error.message(), "the username query is not a valid usync query: no query items");
  ASSERT_NE(error.cause(), nullptr);
}

TEST(ContactsError, Texts) {
  EXPECT_EQ(ContactsError::request(IqError::timeout()).message(), "IQ request timed out");
  EXPECT_EQ(ContactsError::unsupported_jid("x@g.us").message(), "unsupported contact JID: x@g.us");
  const auto username = ContactsError::username(UsernameQueryError::invalid_length(40));
  EXPECT_EQ(username.message(), "username length 40 is outside the 3..=35 the server accepts");
  ASSERT_NE(username.username_error(), nullptr);
  EXPECT_EQ(username.username_error()->length(), 40U);
  EXPECT_EQ(username.debug(), "Username(InvalidLength(40))");
}

TEST(BlocklistError, DebugFormsAreWhatTheClientLogs) {
  EXPECT_EQ(BlocklistError::iq(IqError::timeout()).debug(), "Iq(Timeout)");
  EXPECT_EQ(BlocklistError::iq(IqError::timeout()).message(), "IQ request timed out");
  EXPECT_EQ(BlocklistError::invalid_jid("bad").debug(), R"(InvalidJid("bad"))");
  EXPECT_EQ(BlocklistError::internal("gone").debug(), R"(Internal("gone"))");
  EXPECT_EQ(BlocklistError::internal("gone").cause(), nullptr);
}

TEST(TcTokenError, WrapsIqOrStore) {
  const auto store = TcTokenError::store(StoreError::retries_exhausted("prune_tc_tokens"));
  EXPECT_EQ(store.message(), "database operation 'prune_tc_tokens' exhausted retries");
  EXPECT_EQ(store.debug(), R"(Store(RetriesExhausted { op: "prune_tc_tokens" }))");
  ASSERT_NE(store.store_error(), nullptr);
  EXPECT_EQ(store.iq_error(), nullptr);
  const auto iq = TcTokenError::iq(IqError::timeout());
  EXPECT_EQ(iq.debug(), "Iq(Timeout)");
  EXPECT_NE(iq.iq_error(), nullptr);
}

}  // namespace
}  // namespace ferrule::features
