// Tests of the author-address fallbacks of add-on decryption.
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/src/message/addons/addon_payloads.h"
#include "ferrule/src/message/msg_secret/addon_for.h"
#include "ferrule/src/message/msg_secret/tests/secret_fixture.h"

namespace ferrule::message::msg_secret {
namespace {

namespace addons = ferrule::message::addons;
using testing::jid;

/// Records every attempt as "target|addon" (full JID texts) and fails
/// each with "e<n>", unless its pair is `succeed_on`.
struct AfRecorder {
  std::vector<std::string> attempts;
  std::string succeed_on;
  AddonAttempt attempt() {
    return [this](const Jid& target, const Jid& addon) -> addons::AddonResult<void> {
      attempts.push_back(target.to_string() + "|" + addon.to_string());
      if (attempts.back() == succeed_on) return {};
      return std::unexpected(addons::AddonError{addons::AddonError::Kind::TagVerification,
                                                "e" + std::to_string(attempts.size())});
    };
  }
};

AddonRequest af_request(AddonKind kind, std::optional<Jid> target_alt, std::optional<Jid> addon_alt) {
  AddonRequest request;
  request.kind = kind;
  request.target_id = "TARGET";
  request.target_sender = jid("111@lid");
  request.addon_sender = jid("222@lid");
  request.target_alt = std::move(target_alt);
  request.addon_alt = std::move(addon_alt);
  return request;
}

TEST(AddonForTest, SecretKindsTryTheGivenPairThenOneFallback) {
  {
    AfRecorder recorder;
    const auto result = try_addon_senders(af_request(AddonKind::EventEdit, std::nullopt, std::nullopt), recorder.attempt());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "e1") << "no fallback: the first error unchanged";
    EXPECT_THAT(recorder.attempts, ::testing::ElementsAre("111@lid|222@lid"));
  }
  {
    AfRecorder recorder;
    const auto result = try_addon_senders(
        af_request(AddonKind::PollEdit, jid("15550001111@u.zaravuzu.net"), std::nullopt), recorder.attempt());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "secret-encrypted decrypt failed: primary=e1; fallback=e2");
    EXPECT_THAT(recorder.attempts,
                ::testing::ElementsAre("111@lid|222@lid", "15550001111@u.zaravuzu.net|222@lid"));
  }
  {
    // An alternate whose bare text is the same as the JID's adds nothing.
    AfRecorder recorder;
    const auto result =
        try_addon_senders(af_request(AddonKind::MessageEdit, jid("111:4@lid"), jid("222@lid")), recorder.attempt());
    ASSERT_FALSE(result);
    EXPECT_EQ(recorder.attempts.size(), 1U);
  }
  {
    AfRecorder recorder;
    recorder.succeed_on = "15550001111@u.zaravuzu.net|15550002222@u.zaravuzu.net";
    const auto result = try_addon_senders(af_request(AddonKind::PollAddOption, jid("15550001111@u.zaravuzu.net"),
                                                     jid("15550002222@u.zaravuzu.net")),
                                          recorder.attempt());
    EXPECT_TRUE(result) << "both alternates together in the one fallback";
    EXPECT_EQ(recorder.attempts.size(), 2U);
  }
}

TEST(AddonForTest, ReactionsAndCommentsWalkUpToFourPairsSkippingBareDuplicates) {
  const auto target_pn = jid("15550001111@u.zaravuzu.net");
  const auto addon_pn = jid("15550002222@u.zaravuzu.net");
  {
    AfRecorder recorder;
    const auto result = try_addon_senders(af_request(AddonKind::EncReaction, target_pn, addon_pn), recorder.attempt());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "e1; fallback: e2; fallback: e3; fallback: e4");
    EXPECT_THAT(recorder.attempts,
                ::testing::ElementsAre("111@lid|222@lid", "15550001111@u.zaravuzu.net|222@lid",
                                       "111@lid|15550002222@u.zaravuzu.net",
                                       "15550001111@u.zaravuzu.net|15550002222@u.zaravuzu.net"));
  }
  {
    // The target's alternate is the same person at another device: every
    // candidate made from it repeats a tried pair.
    AfRecorder recorder;
    const auto result =
        try_addon_senders(af_request(AddonKind::EncComment, jid("111:7@lid"), addon_pn), recorder.attempt());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "e1; fallback: e2");
    EXPECT_THAT(recorder.attempts, ::testing::ElementsAre("111@lid|222@lid", "111@lid|15550002222@u.zaravuzu.net"));
  }
  {
    AfRecorder recorder;
    recorder.succeed_on = "15550001111@u.zaravuzu.net|222@lid";
    EXPECT_TRUE(try_addon_senders(af_request(AddonKind::EncReaction, target_pn, addon_pn), recorder.attempt()));
    EXPECT_EQ(recorder.attempts.size(), 2U) << "the first success ends the walk";
  }
}

TEST(AddonForTest, AReactionSealedUnderPhoneNumbersOpensThroughTheFallback) {
  const auto secret = testing::secret_of(9);
  auto sealed = addons::encrypt_reaction_addon("👍", 1700000000000, secret, "TARGET", "15550001111@u.zaravuzu.net",
                                               "15550002222@u.zaravuzu.net");
  ASSERT_TRUE(sealed);
  auto request = af_request(AddonKind::EncReaction, jid("15550001111:3@u.zaravuzu.net"), jid("15550002222@u.zaravuzu.net"));
  request.payload = sealed->payload;
  request.iv = sealed->iv;
  request.secret = secret;
  ferroschema::Message out;
  const auto opened = decrypt_addon_for(request, out);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(out.reaction_message().text(), "👍");

  // Without the alternates only the LID pair is tried, and it fails.
  request.target_alt.reset();
  request.addon_alt.reset();
  const auto refused = decrypt_addon_for(request, out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Addon GCM tag verification failed");

  // A bad IV shows inside each combined text.
  request.target_alt = jid("15550001111@u.zaravuzu.net");
  const std::uint8_t short_iv[4] = {1, 2, 3, 4};
  request.iv = short_iv;
  const auto bad_iv = decrypt_addon_for(request, out);
  ASSERT_FALSE(bad_iv);
  EXPECT_EQ(bad_iv.error().text,
            "Invalid secret-encrypted IV length: expected 12, got 4; fallback: Invalid secret-encrypted IV length: "
            "expected 12, got 4");
}

}  // namespace
}  // namespace ferrule::message::msg_secret
