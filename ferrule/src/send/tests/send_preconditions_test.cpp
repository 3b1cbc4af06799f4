// The checks a send makes before it encrypts anything, with their texts.
#include "ferrule/src/send/send_preconditions.h"

#include <gtest/gtest.h>

namespace ferrule::send {
namespace {

using ferrule::ferrobase::binary::Jid;

std::string invalid_text(const ferrule::request::SendError& error) {
  const auto* text = error.invalid_request_text();
  return text != nullptr ? *text : "<not InvalidRequest: " + error.message() + ">";
}

constexpr const char* kMissingAuthor =
    "send_message to status@broadcast requires reaction_message.key.participant = status author (user JID). Use "
    "client.status() for posting new statuses.";

TEST(StatusReactionParticipant, TheAuthorIsRequiredAndMustBeAJid) {
  const auto author = status_reaction_participant(std::string("4915112345678@u.zaravuzu.net"));
  ASSERT_TRUE(author);
  EXPECT_EQ(author->to_string(), "4915112345678@u.zaravuzu.net");

  const auto missing = status_reaction_participant(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(invalid_text(missing.error()), kMissingAuthor);
  EXPECT_EQ(missing.error().message(), std::string("invalid send request: ") + kMissingAuthor);

  const auto garbled = status_reaction_participant(std::string("not a jid@@"));
  ASSERT_FALSE(garbled);
  EXPECT_EQ(invalid_text(garbled.error()), kMissingAuthor);
}

TEST(OwnLidForStatus, AStatusPostNeedsTheAccountsLid) {
  const auto lid = Jid::parse("100000000000001@lid").value();
  EXPECT_EQ(own_lid_for_status(lid), lid);
  const auto none = own_lid_for_status(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(invalid_text(none.error()),
            "cannot send status: device has no LID yet. Finish pairing / LID migration before posting status.");
}

TEST(AddonTarget, SenderPrefersTheParticipantAndChatMustParse) {
  const struct {
    std::optional<std::string> participant;
    std::optional<std::string> remote_jid;
    const char* sender;  ///< or the error text
    bool sender_ok;
  } cases[] = {
      {"1@u.zaravuzu.net", "g1@g.zaravuzu.net", "1@u.zaravuzu.net", true},
      {std::nullopt, "2@u.zaravuzu.net", "2@u.zaravuzu.net", true},
      {std::nullopt, std::nullopt, "target message key missing participant and remote_jid", false},
  };
  for (const auto& c : cases) {
    const auto sender = addon_target_sender(c.participant, c.remote_jid);
    ASSERT_EQ(sender.has_value(), c.sender_ok) << c.sender;
    EXPECT_EQ(c.sender_ok ? *sender : invalid_text(sender.error()), c.sender);
  }

  const auto chat = addon_target_chat(std::string("g1@g.zaravuzu.net"));
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->to_string(), "g1@g.zaravuzu.net");
  const auto bad = addon_target_chat(std::string("@@bad"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(invalid_text(bad.error()), "invalid remote_jid in target key: @@bad");
  const auto absent = addon_target_chat(std::nullopt);
  ASSERT_FALSE(absent);
  EXPECT_EQ(invalid_text(absent.error()), "invalid remote_jid in target key: ");
}

}  // namespace
}  // namespace ferrule::send
