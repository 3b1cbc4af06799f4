// The companion's answers while being linked, and the check of pair-success
// against containers made by the fake phone.
#include "ferrule/src/pair/pair_stanzas.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/src/pair/pair_success_check.h"
#include "testkit/localservice/fake_phone.h"
#include "testkit/localservice/fake_phone_pair_code.h"
#include "testkit/localservice/pairing_stanzas.h"

namespace ferrule::pair {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::NodeBuilder;
namespace phone_side = testkit::localservice;
namespace service = testkit::localservice::pairing_stanzas;

std::vector<std::string> attr_keys(const Node& node) {
  std::vector<std::string> keys;
  for (const auto& attr : node.attrs) keys.emplace_back(attr.key.view());
  return keys;
}

std::string attr(const Node& node, std::string_view key) {
  const auto* value = node.attrs.find(key);
  return value == nullptr ? std::string("<none>") : value->to_string();
}

TEST(PairStanzas, IqResultCopiesFromAndIdAsTheyAre) {
  const auto server = Jid::parse("u.zaravuzu.net").value();
  const auto with_jid = NodeBuilder("iq").attr_jid("from", server).attr("id", "r-1").attr("type", "set").build();
  const auto result = iq_result_node(with_jid);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(attr_keys(*result), (std::vector<std::string>{"to", "id", "type"}));
  ASSERT_NE(result->attrs.find("to")->jid(), nullptr);  // a JID stays a JID
  EXPECT_EQ(*result->attrs.find("to")->jid(), server);
  EXPECT_EQ(attr(*result, "id"), "r-1");
  EXPECT_EQ(attr(*result, "type"), "result");
  EXPECT_FALSE(result->content.has_value());

  const auto with_text = NodeBuilder("iq").attr("from", "someone").attr("id", "r-2").build();
  ASSERT_TRUE(iq_result_node(with_text).has_value());
  EXPECT_NE(iq_result_node(with_text)->attrs.find("to")->string(), nullptr);

  EXPECT_FALSE(iq_result_node(NodeBuilder("iq").attr("id", "r-3").build()).has_value());
  EXPECT_FALSE(iq_result_node(NodeBuilder("iq").attr("from", "x").build()).has_value());
}

TEST(PairStanzas, ErrorAnswerCarriesStatusAndCode) {
  const auto node = error_response_node("p-1", 401, "hmac-mismatch");
  EXPECT_EQ(attr_keys(node), (std::vector<std::string>{"to", "type", "id"}));
  EXPECT_EQ(attr(node, "to"), "u.zaravuzu.net");
  EXPECT_EQ(attr(node, "type"), "error");
  EXPECT_EQ(attr(node, "id"), "p-1");
  ASSERT_NE(node.children(), nullptr);
  ASSERT_EQ(node.children()->size(), 1U);
  const auto& error = node.children()->front();
  EXPECT_EQ(error.tag.view(), "error");
  EXPECT_EQ(attr_keys(error), (std::vector<std::string>{"code", "text"}));
  EXPECT_EQ(attr(error, "code"), "401");
  EXPECT_EQ(attr(error, "text"), "hmac-mismatch");
}

TEST(PairStanzas, DeviceSignIsReadByTheService) {
  const std::vector<std::uint8_t> identity = {1, 2, 3};
  const auto node = device_sign_node("p-2", identity, 0);
  EXPECT_EQ(attr_keys(node), (std::vector<std::string>{"to", "id", "type"}));
  const auto& sign = node.children()->front();
  EXPECT_EQ(sign.tag.view(), "pair-device-sign");
  EXPECT_EQ(attr(sign.children()->front(), "key-index"), "0");
  const auto read = service::read_device_sign(node);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->id, "p-2");
  EXPECT_EQ(read->key_index, 0U);
  EXPECT_EQ(read->signed_identity, identity);
}

class PairSuccessCheckTest : public ::testing::Test {
 protected:
  PairSuccessCheckTest() {
    auto random = ferrule::ferrobase::libsignal::core::ChaChaRandom::seeded_from_thread_rng();
    identity_ = ferrule::ferrobase::libsignal::store::KeyPair::generate(random);
    random.fill(adv_secret_.data(), adv_secret_.size());
  }

  [[nodiscard]] Node pair_success(std::vector<std::uint8_t> container) const {
    return service::pair_success({.id = "ps-7",
                                  .device_identity = std::move(container),
                                  .device_jid = "15551230001:3@u.zaravuzu.net",
                                  .lid_jid = "100000000000001:3@lid",
                                  .platform = "android"});
  }

  phone_side::KeySource keys_ = phone_side::KeySource::from_seed("pair-success");
  phone_side::FakePhone phone_ = phone_side::FakePhone::create(keys_, 15551230001);
  ferrule::ferrobase::libsignal::store::KeyPair identity_;
  std::array<std::uint8_t, 32> adv_secret_{};
};

TEST_F(PairSuccessCheckTest, AGoodContainerIsCountersignedAndThePhoneAcceptsTheAnswer) {
  for (const bool hosted : {false, true}) {
    const auto request = pair_success(phone_.device_identity_container(
        {.companion_identity_key = identity_.public_key, .adv_secret = adv_secret_, .key_index = 4, .hosted = hosted}));
    const auto check = check_pair_success(request, adv_secret_, identity_);
    ASSERT_TRUE(check.has_value());
    ASSERT_TRUE(check->verified.has_value()) << check->error->message();
    const auto sign = service::read_device_sign(check->reply);
    ASSERT_TRUE(sign.has_value()) << sign.error();
    EXPECT_EQ(sign->id, "ps-7");
    EXPECT_EQ(sign->key_index, 4U);
    const auto accepted = phone_.check_device_signature(sign->signed_identity, identity_.public_key);
    EXPECT_TRUE(accepted.has_value()) << accepted.error().message();
  }
}

TEST_F(PairSuccessCheckTest, RefusedContainersAreAnsweredWithTheirStatusAndCode) {
  struct Case {
    const char* name;
    phone_side::ContainerShape shape;
    std::string status;
    std::string code;
  };
  phone_side::ContainerShape good{.companion_identity_key = identity_.public_key, .adv_secret = adv_secret_};
  auto wrong_hmac = good;
  wrong_hmac.adv_secret[3] ^= 0x10;
  auto wrong_key = good;
  const auto other = keys_.signing_key("not-the-account").montgomery_public;
  wrong_key.account_key_override = std::vector<std::uint8_t>(other.begin(), other.end());
  auto long_key = good;
  long_key.account_key_override = std::vector<std::uint8_t>(33, 9);
  auto no_index = good;
  no_index.key_index.reset();
  const Case cases[] = {
      {"wrong HMAC", wrong_hmac, "401", "hmac-mismatch"},
      {"another account's key", wrong_key, "401", "signature-mismatch"},
      {"33-byte account key", long_key, "401", "invalid-key"},
      {"no key index", no_index, "500", "internal-error"},
  };
  for (const auto& c : cases) {
    const auto request = pair_success(phone_side::shaped_device_identity_container(keys_, c.shape));
    const auto check = check_pair_success(request, adv_secret_, identity_);
    ASSERT_TRUE(check.has_value()) << c.name;
    EXPECT_FALSE(check->verified.has_value()) << c.name;
    ASSERT_TRUE(check->error.has_value()) << c.name;
    EXPECT_EQ(attr(check->reply, "type"), "error") << c.name;
    EXPECT_EQ(attr(check->reply, "id"), "ps-7") << c.name;
    const auto& error = check->reply.children()->front();
    EXPECT_EQ(attr(error, "code"), c.status) << c.name;
    EXPECT_EQ(attr(error, "text"), c.code) << c.name;
  }
}

TEST_F(PairSuccessCheckTest, WithoutIdNothingIsAnsweredAndWithoutIdentityItIsAnInternalError) {
  const auto no_id = NodeBuilder("iq").children({NodeBuilder("pair-success").build()}).build();
  EXPECT_FALSE(check_pair_success(no_id, adv_secret_, identity_).has_value());

  const auto no_identity =
      NodeBuilder("iq").attr("id", "ps-8").children({NodeBuilder("pair-success").build()}).build();
  const auto check = check_pair_success(no_identity, adv_secret_, identity_);
  ASSERT_TRUE(check.has_value());
  ASSERT_TRUE(check->error.has_value());
  EXPECT_EQ(check->error->status(), 500);
  EXPECT_EQ(attr(check->reply.children()->front(), "text"), "internal-error");
}

}  // namespace
}  // namespace ferrule::pair
