// The reasoned pre-key fetch request and the key digest reader.
#include "ferrule/ferrobase/src/prekeys/key_digest.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::prekeys {
namespace {

using binary::Bytes;
using binary::CompactText;
using binary::JidServer;
using binary::NodeBuilder;

Node digest_bytes_node(std::string_view tag, Bytes bytes) {
  return NodeBuilder(tag).bytes(std::move(bytes)).build();
}

struct DigestParts {
  bool registration = true;
  bool identity = true;
  Bytes identity_bytes{5, 5};
  bool skey = true;
  bool list = true;
  bool hash = true;
  Bytes hash_bytes{9};
};

Node digest_answer(const DigestParts& parts) {
  std::vector<Node> digest;
  if (parts.registration) digest.push_back(digest_bytes_node("registration", {0x00, 0x00, 0x30, 0x39}));
  if (parts.identity) digest.push_back(digest_bytes_node("identity", parts.identity_bytes));
  if (parts.skey) {
    digest.push_back(NodeBuilder("skey")
                         .children({digest_bytes_node("id", {0x00, 0x01, 0x02}),
                                    digest_bytes_node("value", {7, 7}), digest_bytes_node("signature", {8})})
                         .build());
  }
  if (parts.list) {
    digest.push_back(
        NodeBuilder("list")
            .children({digest_bytes_node("id", {0x01}), digest_bytes_node("other", {0, 0, 1, 0, 0xff, 0xff}),
                       NodeBuilder("id").string_content("12").build()})
            .build());
  }
  if (parts.hash) digest.push_back(digest_bytes_node("hash", parts.hash_bytes));
  return NodeBuilder("iq").children({NodeBuilder("digest").children(std::move(digest)).build()}).build();
}

TEST(KeyDigestTest, FetchRequestCarriesTheReasonOnEveryUser) {
  const std::vector<Jid> devices{Jid{.user = CompactText("1"), .server = JidServer::Pn, .device = 2},
                                 Jid{.user = CompactText("3"), .server = JidServer::Lid}};
  for (const auto& reason : {std::optional<PreKeyFetchReason>(PreKeyFetchReason::retry()),
                             std::optional<PreKeyFetchReason>(PreKeyFetchReason::other("x y")),
                             std::optional<PreKeyFetchReason>()}) {
    const auto iq = build_key_fetch_iq(devices, reason);
    EXPECT_EQ(iq.namespace_, "encrypt");
    EXPECT_EQ(iq.type, iq::IqType::Get);
    EXPECT_EQ(iq.to, iq::server_jid());
    const auto& key = std::get<std::vector<Node>>(*iq.content).at(0);
    EXPECT_EQ(key.tag.view(), "key");
    ASSERT_EQ(key.children()->size(), 2u);
    for (std::size_t i = 0; i < devices.size(); ++i) {
      const auto& user = key.children()->at(i);
      EXPECT_EQ(user.as_ref().attr("jid")->to_jid(), devices[i]);
      if (reason) {
        ASSERT_EQ(user.attrs.size(), 2u);
        EXPECT_EQ(user.attr_str("reason")->view(), reason->text());
      } else {
        EXPECT_EQ(user.attrs.size(), 1u);
      }
    }
  }
  const auto empty = build_key_fetch_iq({}, PreKeyFetchReason::identity());
  const auto& key = std::get<std::vector<Node>>(*empty.content).at(0);
  EXPECT_TRUE(key.children() == nullptr || key.children()->empty());
}

TEST(KeyDigestTest, ReadsEveryPartOfAFullDigest) {
  const auto digest = parse_key_digest(digest_answer({}));
  ASSERT_TRUE(digest.has_value()) << digest.error().message();
  EXPECT_EQ(digest->registration_id, 12345u);
  EXPECT_EQ(digest->identity, (Bytes{5, 5}));
  EXPECT_EQ(digest->signed_prekey_id, 258u);
  EXPECT_EQ(digest->signed_prekey, (Bytes{7, 7}));
  EXPECT_EQ(digest->signed_prekey_signature, (Bytes{8}));
  EXPECT_EQ(digest->prekey_ids, (std::vector<std::uint32_t>{1, 256, 0}))
      << "six bytes count their first four; text is 0";
  EXPECT_EQ(digest->hash, (Bytes{9}));
}

TEST(KeyDigestTest, OptionalPartsAndFailures) {
  const auto no_skey = parse_key_digest(digest_answer({.skey = false, .list = false}));
  ASSERT_TRUE(no_skey.has_value()) << no_skey.error().message();
  EXPECT_EQ(no_skey->signed_prekey_id, 0u);
  EXPECT_TRUE(no_skey->signed_prekey.empty());
  EXPECT_TRUE(no_skey->signed_prekey_signature.empty());
  EXPECT_TRUE(no_skey->prekey_ids.empty());

  struct Case {
    const char* name;
    Node answer;
    std::string text;
  };
  std::vector<Node> ids(kMaxDigestPrekeyIds + 1, digest_bytes_node("id", {1}));
  auto too_many = digest_answer({.list = false});
  std::get<std::vector<Node>>(*std::get<std::vector<Node>>(*too_many.content)[0].content)
      .push_back(NodeBuilder("list").children(std::move(ids)).build());
  const std::vector<Case> cases = {
      {"no digest", NodeBuilder("iq").build(), "missing <digest> child in response"},
      {"no registration", digest_answer({.registration = false}), "<registration> child not found"},
      {"no identity nor hash", digest_answer({.identity = false, .hash = false}),
       "<identity> child not found"},
      {"empty identity", digest_answer({.identity_bytes = {}}), "missing or empty bytes in <identity>"},
      {"no hash", digest_answer({.hash = false}), "<hash> child not found"},
      {"empty hash", digest_answer({.hash_bytes = {}}), "missing or empty bytes in <hash>"},
      {"too many ids", std::move(too_many), "more than 16384 pre-key ids in <list>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto digest = parse_key_digest(c.answer);
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error().message(), c.text);
  }
}

}  // namespace
}  // namespace ferrule::ferrobase::prekeys
