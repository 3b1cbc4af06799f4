// Tests of the typed add-on payloads: reactions, poll votes, event
// responses and comments through the cipher, their decoders, and the
// secret-length rule of the helper family.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/addons/addon_payloads.h"

namespace ferrule::message::addons {
namespace {

std::array<std::uint8_t, 32> payload_secret(std::uint8_t seed = 7) {
  std::array<std::uint8_t, 32> secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(seed + i * 3);
  return secret;
}

AddonContext payload_context() {
  // The use case is set by each helper.
  return AddonContext{"PARENT1", "111@u.zaravuzu.net", "222@lid", AddonUseCase::ReportToken};
}

TEST(AddonPayloads, ReactionRoundTripWithoutKey) {
  const auto secret = payload_secret();
  for (const std::string text : {"\xF0\x9F\x91\x8D", ""}) {
    const auto sealed = encrypt_reaction(text, 1'700'000'000'123, secret, payload_context());
    ASSERT_TRUE(sealed.has_value()) << sealed.error().text;
    ferroschema::ReactionMessage reaction;
    const auto opened = decrypt_reaction(sealed->payload, sealed->iv, secret, payload_context(), reaction);
    ASSERT_TRUE(opened.has_value()) << opened.error().text;
    EXPECT_EQ(reaction.text(), text);
    EXPECT_EQ(reaction.sender_timestamp_ms(), 1'700'000'000'123);
    EXPECT_FALSE(reaction.has_key());
    EXPECT_FALSE(reaction.has_grouping_key());
  }
  // The same bytes opened as a comment use another label: refused.
  const auto sealed = encrypt_reaction("x", 1, secret, payload_context());
  ASSERT_TRUE(sealed.has_value());
  ferroschema::Message comment;
  const auto as_comment = decrypt_comment(sealed->payload, sealed->iv, secret, payload_context(), comment);
  ASSERT_FALSE(as_comment.has_value());
  EXPECT_EQ(as_comment.error().kind, AddonError::Kind::TagVerification);
}

TEST(AddonPayloads, ReactionAddonOpensAsReaction) {
  const auto secret = payload_secret();
  const auto sealed = encrypt_reaction_addon("ok", 5, secret, "PARENT1", "111@u.zaravuzu.net", "222@lid");
  ASSERT_TRUE(sealed.has_value());
  ferroschema::ReactionMessage reaction;
  ASSERT_TRUE(decrypt_reaction(sealed->payload, sealed->iv, secret, payload_context(), reaction).has_value());
  EXPECT_EQ(reaction.text(), "ok");
  // Its own length check is the cipher's.
  const std::array<std::uint8_t, 31> short_secret{};
  const auto refused = encrypt_reaction_addon("ok", 5, short_secret, "P", "a", "b");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "Invalid messageSecret size: expected 32, got 31");
}

TEST(AddonPayloads, SecretLengthIsCheckedBeforeAnyCryptography) {
  const std::array<std::uint8_t, 12> iv{};
  const Bytes payload(3, 0);  // too short for a tag: the length check must win
  for (const std::size_t length : {31U, 33U}) {
    SCOPED_TRACE(length);
    const Bytes secret(length, 1);
    const std::string text = "message_secret must be 32 bytes, got " + std::to_string(length);
    ferroschema::ReactionMessage reaction;
    ferroschema::Message message;
    EXPECT_EQ(decrypt_reaction(payload, iv, secret, payload_context(), reaction).error().text, text);
    EXPECT_EQ(decrypt_poll_vote(payload, iv, secret, payload_context()).error().text, text);
    EXPECT_EQ(decrypt_event_response(payload, iv, secret, payload_context()).error().text, text);
    EXPECT_EQ(decrypt_comment(payload, iv, secret, payload_context(), message).error().text, text);
    EXPECT_EQ(encrypt_event_response({}, secret, payload_context()).error().text, text);
    EXPECT_EQ(encrypt_reaction("x", 1, secret, payload_context()).error().text, text);
    // The vote encryptor leaves the check to the cipher.
    EXPECT_EQ(encrypt_poll_vote({}, secret, payload_context()).error().text,
              "Invalid messageSecret size: expected 32, got " + std::to_string(length));
  }
}

TEST(AddonPayloads, PollVoteRoundTripAndDecoding) {
  const auto secret = payload_secret();
  const std::vector<Bytes> options = {Bytes(32, 0xAA), Bytes{}, Bytes(200, 0x01)};
  const auto sealed = encrypt_poll_vote(options, secret, payload_context());
  ASSERT_TRUE(sealed.has_value());
  const auto opened = decrypt_poll_vote(sealed->payload, sealed->iv, secret, payload_context());
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_EQ(*opened, options);

  const auto empty = encrypt_poll_vote({}, secret, payload_context());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->payload.size(), kTagSize);

  // Unknown fields between the options are skipped: a varint field 2, a
  // fixed64 field 3, a group field 4 holding a varint.
  const Bytes with_unknown = {0x0A, 0x01, 'a', 0x10, 0x96, 0x01, 0x19, 1, 2, 3, 4, 5, 6, 7, 8,
                              0x23, 0x08, 0x01, 0x24, 0x0A, 0x02, 'b', 'c'};
  const auto decoded = decode_poll_vote(with_unknown);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
  EXPECT_EQ(*decoded, (std::vector<Bytes>{Bytes{'a'}, Bytes{'b', 'c'}}));

  // Field 1 as a varint is an error, not an empty list; so is a truncation.
  EXPECT_FALSE(decode_poll_vote(Bytes{0x08, 0x01}).has_value());
  EXPECT_FALSE(decode_poll_vote(Bytes{0x0A, 0x05, 'a'}).has_value());
  // Groups nested deeper than 100 levels are refused.
  Bytes deep(101, 0x23);
  EXPECT_FALSE(decode_poll_vote(deep).has_value());
}

TEST(AddonPayloads, EventResponseRoundTripsAndBindsTheVoter) {
  const auto secret = payload_secret();
  const EventResponse cases[] = {{1, 1'700'000'000'000}, {std::nullopt, 5}, {2, std::nullopt}, {}, {-1, -7}};
  for (const auto& response : cases) {
    const auto sealed = encrypt_event_response(response, secret, payload_context());
    ASSERT_TRUE(sealed.has_value());
    const auto opened = decrypt_event_response(sealed->payload, sealed->iv, secret, payload_context());
    ASSERT_TRUE(opened.has_value()) << opened.error().text;
    EXPECT_EQ(*opened, response);
  }
  const auto sealed = encrypt_event_response({1, 2}, secret, payload_context());
  ASSERT_TRUE(sealed.has_value());
  AddonContext other_voter = payload_context();
  other_voter.addon_sender = "333@lid";
  EXPECT_FALSE(decrypt_event_response(sealed->payload, sealed->iv, secret, other_voter).has_value());
  // Opening an event response as a poll vote (same associated data, other label) fails.
  EXPECT_FALSE(decrypt_poll_vote(sealed->payload, sealed->iv, secret, payload_context()).has_value());
}

TEST(AddonPayloads, CommentRoundTrip) {
  const auto secret = payload_secret();
  ferroschema::Message comment;
  comment.set_conversation("nice");
  const std::string plain = comment.SerializeAsString();
  AddonContext context = payload_context();
  context.use_case = AddonUseCase::EncComment;
  const auto sealed = seal_addon({reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, secret, context);
  ASSERT_TRUE(sealed.has_value());
  ferroschema::Message out;
  ASSERT_TRUE(decrypt_comment(sealed->payload, sealed->iv, secret, payload_context(), out).has_value());
  EXPECT_EQ(out.conversation(), "nice");
}

}  // namespace
}  // namespace ferrule::message::addons
