// The pre-key nodes, the one-pass upload writer (byte for byte the node
// encoder's output), the rotation request and the reader of a peer's <key>.
#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/wire_format.h"
#include "ferrule/ferrobase/src/iq/prekeys/rotate.h"
#include "ferrule/ferrobase/src/iq/prekeys/upload.h"

namespace ferrule::ferrobase::iq::prekeys {
namespace {

using binary::NodeBuilder;

PublicKey key_of(std::uint8_t seed) {
  PublicKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i);
  return key;
}

PreKeyUploadPayload payload_with(std::size_t key_count, std::size_t signature_size) {
  PreKeyUploadPayload payload;
  payload.registration_id = 0x01020304;
  payload.identity_key = key_of(1);
  for (std::size_t i = 0; i < key_count; ++i) {
    payload.pre_keys.push_back(PreKeyEntry{.id = static_cast<std::uint32_t>(70000 + i), .public_key = key_of(7)});
  }
  payload.signed_pre_key_id = kMaxPreKeyId;
  payload.signed_pre_key_public = key_of(9);
  payload.signed_pre_key_signature = Bytes(signature_size, 0x5a);
  return payload;
}

Bytes node_encoder_bytes(const PreKeyUploadPayload& payload, std::string_view id) {
  auto request = build_upload_request(payload);
  EXPECT_TRUE(request.has_value());
  if (!request) return Bytes{};
  auto bytes = binary::encoder::marshal(build_iq_node(*request, id));
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : Bytes{};
}

const Bytes& bytes_of(const Node& node) { return std::get<Bytes>(*node.content); }

TEST(PreKeyNodesTest, IdsAreTheirLowTwentyFourBitsBigEndian) {
  EXPECT_EQ(key_id_bytes(16777217), (std::array<std::uint8_t, 3>{0x00, 0x00, 0x01}));
  EXPECT_EQ(key_id_bytes(1), (std::array<std::uint8_t, 3>{0x00, 0x00, 0x01}));
  EXPECT_EQ(key_id_bytes(70000), (std::array<std::uint8_t, 3>{0x01, 0x11, 0x70}));
  const auto key = build_key_node(70000, key_of(3));
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->children()->size(), 2u);
  EXPECT_EQ(bytes_of(key->children()->at(0)), (Bytes{0x01, 0x11, 0x70}));
  const auto value = key_of(3);
  EXPECT_EQ(bytes_of(key->children()->at(1)), Bytes(value.begin(), value.end()));
  const auto skey = build_skey_node(2, key_of(4), Bytes{1, 2, 3});
  ASSERT_TRUE(skey.has_value());
  ASSERT_EQ(skey->children()->size(), 3u);
  EXPECT_EQ(std::string_view(skey->children()->at(2).tag), "signature");
  EXPECT_EQ(bytes_of(skey->children()->at(2)), (Bytes{1, 2, 3}));
  const auto highest = build_key_node(kMaxPreKeyId, key_of(3));
  ASSERT_TRUE(highest.has_value());
  EXPECT_EQ(bytes_of(highest->children()->at(0)), (Bytes{0xFF, 0xFF, 0xFF}));
}

TEST(PreKeyNodesTest, IdsTheThreeBytesCannotCarryAreRefusedNotCut) {
  // 16777217 would arrive as id 1 and 16777216 as id 0: another key's id.
  for (const std::uint32_t id : {0u, kPreKeyIdLimit, kPreKeyIdLimit + 1, 0xFFFFFFFFu}) {
    SCOPED_TRACE(id);
    const auto key = build_key_node(id, key_of(1));
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().message(), "pre-key id " + std::to_string(id) + " is outside 1..16777215");
    EXPECT_FALSE(build_skey_node(id, key_of(1), Bytes(64, 0)).has_value());
    EXPECT_FALSE(build_rotate_iq(SignedPreKeyUpload{.id = id, .public_key = key_of(2), .signature = Bytes(64, 1)})
                     .has_value());
  }
}

TEST(PreKeyUploadTest, UploadsWithIdsOutsideTheWindowOrTwiceTheSameIdAreRefused) {
  const struct {
    std::string name;
    std::function<void(PreKeyUploadPayload&)> change;
    std::string text;
  } cases[] = {
      {"one-time id past the window", [](PreKeyUploadPayload& p) { p.pre_keys[1].id = kPreKeyIdLimit + 1; },
       "pre-key id 16777217 is outside 1..16777215"},
      {"one-time id 0", [](PreKeyUploadPayload& p) { p.pre_keys[0].id = 0; }, "pre-key id 0 is outside 1..16777215"},
      {"signed id past the window", [](PreKeyUploadPayload& p) { p.signed_pre_key_id = kPreKeyIdLimit; },
       "pre-key id 16777216 is outside 1..16777215"},
      {"the same id twice", [](PreKeyUploadPayload& p) { p.pre_keys[2].id = p.pre_keys[0].id; },
       "pre-key id 70000 appears twice in one upload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto payload = payload_with(3, 64);
    c.change(payload);
    const auto request = build_upload_request(payload);
    ASSERT_FALSE(request.has_value());
    EXPECT_EQ(request.error().message(), c.text);
    Bytes out{1, 2, 3};
    const auto encoded = encode_upload_iq(payload, "id", out);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().kind(), binary::BinaryError::Kind::InvalidNode);
    EXPECT_TRUE(out.empty());
  }
}

TEST(PreKeyUploadTest, WriterMatchesTheNodeEncoderByteForByte) {
  struct Case {
    std::string name;
    std::size_t keys;
    std::size_t signature;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"no keys", 0, 64, "1.2-3"},
      {"three keys", 3, 64, "abc.def-17"},
      {"256 keys use the 16-bit count", 256, 64, "id"},
      {"300-byte signature uses the 20-bit length", 2, 300, "x"},
      {"empty signature", 1, 0, "y"},
      {"long raw id", 1, 64, std::string(200, 'q')},
      {"id that is a token", 1, 64, "iq"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const auto payload = payload_with(test.keys, test.signature);
    Bytes out{0xff, 0xff};
    ASSERT_TRUE(encode_upload_iq(payload, test.id, out).has_value());
    EXPECT_EQ(out, node_encoder_bytes(payload, test.id));
    EXPECT_EQ(out.front(), 0x00);
  }
}

TEST(PreKeyUploadTest, ListHeadersFollowTheKeyCount) {
  // <list> is [list of 2][tag "list"][count header]; find it after its tag.
  const auto list_header = [](std::size_t keys) {
    Bytes out;
    EXPECT_TRUE(encode_upload_iq(payload_with(keys, 64), "id", out).has_value());
    const auto decoded = binary::unmarshal_ref(binary::ByteView(out).subspan(1));
    EXPECT_TRUE(decoded.has_value());
    const auto* list = decoded ? decoded->child_by_tag("list") : nullptr;
    return list == nullptr ? std::size_t{99999} : (list->children() ? list->children()->size() : 0);
  };
  EXPECT_EQ(list_header(0), 0u);
  EXPECT_EQ(list_header(255), 255u);
  EXPECT_EQ(list_header(256), 256u);

  // No keys: the <list> node is its tag followed by the empty-list marker,
  // and the <skey> node follows at once.
  Bytes empty_list;
  ASSERT_TRUE(encode_upload_iq(payload_with(0, 64), "id", empty_list).has_value());
  const Bytes list_tag = [] {
    Bytes tag;
    binary::encoder::NodeWriter writer(tag);
    EXPECT_TRUE(binary::encoder::write_string(writer, "list", binary::encoder::plan_string("list")).has_value());
    return tag;
  }();
  Bytes expected = {binary::wire::kList8, 2};
  expected.insert(expected.end(), list_tag.begin(), list_tag.end());
  expected.push_back(binary::wire::kListEmpty);
  EXPECT_NE(std::search(empty_list.begin(), empty_list.end(), expected.begin(), expected.end()), empty_list.end());
}

TEST(PreKeyUploadTest, TooManyKeysFailAndLeaveNothingToSend) {
  Bytes out{1, 2, 3};
  const auto result = encode_upload_iq(payload_with(kMaxUploadPreKeys + 1, 64), "id", out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), binary::BinaryError::Kind::InvalidNode);
  EXPECT_TRUE(out.empty());
  Bytes most;
  EXPECT_TRUE(encode_upload_iq(payload_with(kMaxUploadPreKeys, 64), "id", most).has_value());
}

TEST(PreKeyUploadTest, RequestRecordHoldsTheFiveChildren) {
  const auto built = build_upload_request(payload_with(3, 64));
  ASSERT_TRUE(built.has_value());
  const auto& request = *built;
  EXPECT_EQ(request.namespace_, "encrypt");
  EXPECT_EQ(request.type, IqType::Set);
  EXPECT_EQ(request.to, server_jid());
  const auto& children = std::get<std::vector<Node>>(*request.content);
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(bytes_of(children[0]), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(bytes_of(children[1]), (Bytes{5}));
  EXPECT_EQ(children[3].children()->size(), 3u);
  EXPECT_EQ(bytes_of(children[3].children()->at(2).children()->at(0)), (Bytes{0x01, 0x11, 0x72}));
  EXPECT_EQ(std::string_view(children[4].tag), "skey");
}

TEST(RotateTest, RotationWrapsTheSignedPreKeyInRotate) {
  const auto built = build_rotate_iq(SignedPreKeyUpload{.id = 70000, .public_key = key_of(2), .signature = Bytes(64, 1)});
  ASSERT_TRUE(built.has_value());
  const auto& request = *built;
  EXPECT_EQ(request.namespace_, "encrypt");
  EXPECT_EQ(request.type, IqType::Set);
  EXPECT_EQ(request.to, server_jid());
  EXPECT_FALSE(request.id || request.timeout || request.target);
  const auto& rotate = std::get<std::vector<Node>>(*request.content).at(0);
  EXPECT_EQ(std::string_view(rotate.tag), "rotate");
  EXPECT_TRUE(rotate.attrs.empty());
  ASSERT_EQ(rotate.children()->size(), 1u);
  EXPECT_EQ(rotate.children()->at(0), build_skey_node(70000, key_of(2), Bytes(64, 1)).value());
}

TEST(ReadKeyNodeTest, ReadsExactlySizedIdAndValue) {
  const auto good = NodeBuilder("key")
                        .children({NodeBuilder("id").bytes({0x31, 0x61, 0x32}).build(),
                                   NodeBuilder("value").bytes(Bytes(32, 7)).build()})
                        .build();
  const auto read = read_key_node(good.as_ref());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->id, 3236146u);
  PublicKey sevens{};
  sevens.fill(7);
  EXPECT_EQ(read->public_key, sevens);

  struct Case {
    Node node;
    std::string text;
  };
  const std::vector<Case> cases = {
      {NodeBuilder("skey").build(), "expected <key>, got <skey>"},
      {NodeBuilder("key").build(), "<id> child not found"},
      {NodeBuilder("key").children({NodeBuilder("id").string_content("abc").build()}).build(), "missing bytes in <id>"},
      {NodeBuilder("key").children({NodeBuilder("id").bytes({1, 2, 3, 4}).build()}).build(),
       "Expected 3 bytes for ID, got 4"},
      {NodeBuilder("key").children({NodeBuilder("id").bytes({1, 2, 3}).build()}).build(), "<value> child not found"},
      {NodeBuilder("key")
           .children({NodeBuilder("id").bytes({1, 2, 3}).build(), NodeBuilder("value").bytes(Bytes(31, 0)).build()})
           .build(),
       "one-time prekey public key must be 32 bytes"},
  };
  for (const auto& test : cases) EXPECT_EQ(read_key_node(test.node.as_ref()).error().message(), test.text);
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::prekeys
