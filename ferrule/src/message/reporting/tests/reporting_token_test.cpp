// Tests of the reporting token: a fixed vector computed apart from this code
// (OpenSSL's HKDF and HMAC through the openssl command and its library),
// the kinds that get no token, the secret rules and the node.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "ferrule/ferrobase/binary/src/node_text.h"
#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/reporting/reporting_token.h"
#include "testkit/support/hex.h"
#include "testkit/support/log_capture.h"

namespace ferrule::message::reporting {
namespace {

namespace binary = ferrobase::binary;
using testkit::support::lower_hex;

std::array<std::uint8_t, 32> rt_secret() {
  std::array<std::uint8_t, 32> secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i);
  return secret;
}

binary::Jid rt_jid(const char* text) {
  auto jid = binary::Jid::parse(text);
  EXPECT_TRUE(jid.has_value());
  return *jid;
}

std::optional<std::span<const std::uint8_t>> rt_view(const std::array<std::uint8_t, 32>& secret) {
  return std::span<const std::uint8_t>(secret);
}

TEST(ReportingToken, MatchesAnIndependentVector) {
  ferroschema::Message message;
  message.set_conversation("hello");
  message.mutable_message_context_info()->set_message_secret(std::string(32, 'z'));  // not covered
  const auto first = rt_jid("15550001111@lid");
  const auto second = rt_jid("15550002222@lid");
  ASSERT_EQ(first.to_string(), "15550001111@lid");
  const auto secret = rt_secret();
  const auto token = for_message(message, "3EB0C0FFEE", first, second, rt_view(secret));
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(lower_hex(token->token), "c1e83040707e026ed1a08ba740e1700e");
  EXPECT_EQ(token->secret, secret);
  EXPECT_EQ(token->version, 2U);

  // The JIDs, the id and the order of the JIDs all enter the key.
  const auto swapped = for_message(message, "3EB0C0FFEE", second, first, rt_view(secret));
  const auto other_id = for_message(message, "3EB0C0FFEF", first, second, rt_view(secret));
  ASSERT_TRUE(swapped && other_id);
  EXPECT_NE(swapped->token, token->token);
  EXPECT_NE(other_id->token, token->token);
}

TEST(ReportingToken, ExcludedKindsAndEmptySelectionsGetNone) {
  const auto jid = rt_jid("15550001111@lid");
  const auto secret = rt_secret();
  ferroschema::Message reaction;
  reaction.set_conversation("x");
  reaction.mutable_reaction_message()->set_text("+");
  ferroschema::Message vote;
  vote.set_conversation("x");
  vote.mutable_poll_update_message();
  ferroschema::Message keep;
  keep.set_conversation("x");
  keep.mutable_keep_in_chat_message();
  ferroschema::Message enc_reaction;
  enc_reaction.set_conversation("x");
  enc_reaction.mutable_enc_reaction_message();
  ferroschema::Message only_context;
  only_context.mutable_message_context_info()->set_message_secret(std::string(32, 's'));
  ferroschema::Message ephemeral_text;
  ephemeral_text.mutable_ephemeral_message()->mutable_message()->set_conversation("hidden");
  for (const auto* m : {&reaction, &vote, &keep, &enc_reaction, &only_context, &ephemeral_text}) {
    EXPECT_FALSE(for_message(*m, "ID", jid, jid, rt_view(secret)).has_value()) << m->ShortDebugString();
  }
  // generate() applies the same rule to the message, whatever the bytes.
  ferroschema::Message text;
  text.set_conversation("x");
  const std::string encoded = text.SerializeAsString();
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(encoded.data()),
                                            encoded.size());
  EXPECT_FALSE(generate(reaction, bytes, "ID", jid, jid, rt_view(secret)).has_value());
  EXPECT_TRUE(generate(text, bytes, "ID", jid, jid, rt_view(secret)).has_value());
  // A truncated encoding gets none.
  EXPECT_FALSE(generate(text, bytes.first(bytes.size() - 1), "ID", jid, jid, rt_view(secret)).has_value());
}

TEST(ReportingToken, SecretRules) {
  ferroschema::Message text;
  text.set_conversation("hello");
  const auto jid = rt_jid("120363000000000001@lid");
  const std::array<std::uint8_t, 16> short_secret{};
  testkit::support::LogCapture log("ferrobase::reporting_token");
  const auto replaced = for_message(text, "ID", jid, jid,
                                    std::span<const std::uint8_t>(short_secret.data(), short_secret.size()));
  const auto fresh = for_message(text, "ID", jid, jid, std::nullopt);
  const auto fresh2 = for_message(text, "ID", jid, jid, std::nullopt);
  ASSERT_TRUE(replaced && fresh && fresh2);
  EXPECT_NE(replaced->secret, (std::array<std::uint8_t, 32>{}));
  EXPECT_NE(fresh->secret, fresh2->secret);
  EXPECT_NE(fresh->token, fresh2->token);
  // Only the wrongly sized secret is reported; no secret at all is not.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning Invalid existing secret size, generating new one"}));
  // The token is the one its returned secret keys.
  const auto again = for_message(text, "ID", jid, jid, rt_view(replaced->secret));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->token, replaced->token);
}

TEST(ReportingToken, NodeLayout) {
  ReportingToken token;
  for (std::size_t i = 0; i < token.token.size(); ++i) token.token[i] = static_cast<std::uint8_t>(0xF0 + i);
  const auto node = build_node(token);
  EXPECT_EQ(binary::node_text(node),
            "<reporting><reporting_token v=\"2\"><!-- 16 bytes --></reporting_token></reporting>");
  const auto& child = (*node.children())[0];
  EXPECT_EQ(std::get<binary::Bytes>(*child.content), binary::Bytes(token.token.begin(), token.token.end()));
}

}  // namespace
}  // namespace ferrule::message::reporting
