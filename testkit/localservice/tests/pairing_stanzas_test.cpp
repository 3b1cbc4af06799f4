// The pairing stanzas through the project's own node codec, and the
// readers' verdicts on what a companion may send.
#include "testkit/localservice/pairing_stanzas.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"

namespace testkit::localservice {
namespace {

using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::NodeBuilder;
namespace ps = pairing_stanzas;

/// `node` after the project's encoder and decoder, as a client reads it.
Node through_codec(const Node& node) {
  auto marshalled = ferrule::ferrobase::binary::encoder::marshal(node);
  EXPECT_TRUE(marshalled) << marshalled.error().to_string();
  if (!marshalled) return {};
  const ferrule::ferrobase::binary::SharedBytes frame(std::move(*marshalled));
  auto unpacked = ferrule::ferrobase::binary::unpack_frame(frame);
  EXPECT_TRUE(unpacked);
  if (!unpacked) return {};
  auto decoded = ferrule::ferrobase::binary::unmarshal_ref(unpacked->span());
  EXPECT_TRUE(decoded) << decoded.error().to_string();
  if (!decoded) return {};
  return decoded->to_owned();
}

Node bytes_node(std::string_view tag, std::size_t size, std::uint8_t fill = 7) {
  return NodeBuilder(tag).bytes(Bytes(size, fill)).build();
}

TEST(PairingStanzasTest, PairDeviceCarriesEveryRefAsTextBytesFromTheUserServer) {
  const auto node = through_codec(ps::pair_device("pd-1", {"2@first", "2@second"}));
  EXPECT_EQ(to_text(node),
            "<iq from=\"u.zaravuzu.net\" type=\"set\" id=\"pd-1\" xmlns=\"md\"><pair-device><ref>[7 bytes]</ref>"
            "<ref>[8 bytes]</ref></pair-device></iq>");
  ASSERT_NE(node.attrs.find("from")->jid(), nullptr) << "from travels as a JID";
  const auto* device = ps::child_of(node, "pair-device");
  ASSERT_NE(device, nullptr);
  const auto& refs = *device->children();
  EXPECT_EQ(std::get<Bytes>(*refs[1].content), Bytes({'2', '@', 's', 'e', 'c', 'o', 'n', 'd'}));
}

TEST(PairingStanzasTest, PairSuccessNamesTheCompanionsJidsAndOmitsAnEmptyBusinessName) {
  ps::PairSuccess fields{.id = "ps-2", .device_identity = Bytes(90, 1), .device_jid = "15551230001:4@u.zaravuzu.net",
                         .lid_jid = "100000000000001:4@lid", .platform = "android", .business_name = "",
                         .unix_time = 1'767'225'600};
  const auto plain = through_codec(ps::pair_success(fields));
  EXPECT_EQ(to_text(plain),
            "<iq from=\"u.zaravuzu.net\" type=\"set\" id=\"ps-2\" xmlns=\"md\" t=\"1767225600\"><pair-success>"
            "<device-identity>[90 bytes]</device-identity><platform name=\"android\"/>"
            "<device jid=\"15551230001:4@u.zaravuzu.net\" lid=\"100000000000001:4@lid\"/></pair-success></iq>");
  const auto* device = ps::child_of(*ps::child_of(plain, "pair-success"), "device");
  const auto* jid = device->attrs.find("jid")->jid();
  ASSERT_NE(jid, nullptr);
  EXPECT_EQ(jid->device, 4);
  fields.business_name = "Shop";
  const auto business = through_codec(ps::pair_success(fields));
  EXPECT_NE(ps::child_of(*ps::child_of(business, "pair-success"), "biz"), nullptr);
}

TEST(PairingStanzasTest, PrimaryHelloAndTheHelloAnswerCarryTheRef) {
  const Bytes ref = {'r', '1'};
  const Key32 identity = KeySource::from_seed("s").secret("id");
  const auto hello = through_codec(ps::primary_hello("n-1", ref, Bytes(80, 2), identity, 5));
  EXPECT_EQ(to_text(hello),
            "<notification from=\"u.zaravuzu.net\" type=\"link_code_companion_reg\" id=\"n-1\" t=\"5\">"
            "<link_code_companion_reg stage=\"primary_hello\"><link_code_pairing_wrapped_primary_ephemeral_pub>"
            "[80 bytes]</link_code_pairing_wrapped_primary_ephemeral_pub><primary_identity_pub>[32 bytes]"
            "</primary_identity_pub><link_code_pairing_ref>[2 bytes]</link_code_pairing_ref>"
            "</link_code_companion_reg></notification>");
  const auto request = NodeBuilder("iq").attr("id", "c-9").attr("type", "set").build();
  const auto answer = through_codec(ps::companion_hello_result(request, ref));
  EXPECT_EQ(attr_of(answer, "id"), "c-9");
  EXPECT_EQ(attr_of(answer, "type"), "result");
  EXPECT_EQ(*ps::child_bytes(*ps::child_of(answer, "link_code_companion_reg"), "link_code_pairing_ref"), ref);
}

Node device_sign(std::string type, std::string id, std::optional<std::string> key_index, std::optional<Bytes> content) {
  auto identity = NodeBuilder("device-identity");
  if (key_index) identity = std::move(identity).attr("key-index", *key_index);
  if (content) identity = std::move(identity).bytes(*content);
  return NodeBuilder("iq")
      .attr("id", id)
      .attr("type", type)
      .children({NodeBuilder("pair-device-sign").children({std::move(identity).build()}).build()})
      .build();
}

TEST(PairingStanzasTest, DeviceSignIsReadOnlyWhenEveryFieldIsThere) {
  const auto good = ps::read_device_sign(through_codec(device_sign("result", "ps-1", "7", Bytes{1, 2, 3})));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->id, "ps-1");
  EXPECT_EQ(good->key_index, 7u);
  EXPECT_EQ(good->signed_identity, Bytes({1, 2, 3}));

  struct Case {
    Node node;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {device_sign("set", "ps-1", "7", Bytes{1}), "the answer is not of type result"},
      {device_sign("result", "", "7", Bytes{1}), "the answer has no id"},
      {device_sign("result", "ps-1", std::nullopt, Bytes{1}), "<device-identity> has no key-index"},
      {device_sign("result", "ps-1", "7x", Bytes{1}), "the key-index \"7x\" is no number"},
      {device_sign("result", "ps-1", "4294967296", Bytes{1}), "the key-index \"4294967296\" is no number"},
      {device_sign("result", "ps-1", "7", std::nullopt), "<device-identity> holds no bytes"},
      {NodeBuilder("iq").attr("id", "ps-1").attr("type", "result").build(), "no <pair-device-sign>"},
      {NodeBuilder("iq").attr("id", "ps-1").attr("type", "result").children({NodeBuilder("pair-device-sign").build()}).build(),
       "<pair-device-sign> holds no <device-identity>"},
  };
  for (const auto& c : cases) {
    const auto read = ps::read_device_sign(through_codec(c.node));
    ASSERT_FALSE(read) << c.fault;
    EXPECT_EQ(read.error(), c.fault);
  }
}

/// A companion_hello, changed by `edit` before it is built.
struct HelloFields {
  std::string xmlns = "md";
  std::string type = "set";
  std::string stage = "companion_hello";
  std::string jid = "15551230001@u.zaravuzu.net";
  std::size_t wrapped = 80;
  std::size_t auth_key = 32;
  std::size_t nonce = 1;
  bool platform_display = true;
};

Node hello_node(const HelloFields& f) {
  std::vector<Node> children = {bytes_node("link_code_pairing_wrapped_companion_ephemeral_pub", f.wrapped),
                                bytes_node("companion_server_auth_key_pub", f.auth_key),
                                bytes_node("companion_platform_id", 1, '1')};
  if (f.platform_display) children.push_back(bytes_node("companion_platform_display", 6, 'L'));
  children.push_back(bytes_node("link_code_pairing_nonce", f.nonce, 0));
  auto reg = NodeBuilder("link_code_companion_reg")
                 .attr("jid", f.jid)
                 .attr("stage", f.stage)
                 .attr("should_show_push_notification", "true")
                 .children(std::move(children))
                 .build();
  return NodeBuilder("iq")
      .attr("xmlns", f.xmlns)
      .attr("type", f.type)
      .attr_jid("to", Jid::parse("u.zaravuzu.net").value())
      .attr("id", "h-1")
      .children({std::move(reg)})
      .build();
}

TEST(PairingStanzasTest, CompanionHelloIsCheckedFieldByField) {
  const auto good = ps::read_companion_hello(through_codec(hello_node({})));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->phone_number, 15551230001u);
  EXPECT_EQ(good->wrapped_companion_ephemeral.size(), 80u);
  EXPECT_EQ(good->platform_display, "LLLLLL");

  struct Case {
    std::function<void(HelloFields&)> edit;
    std::string fault;
  };
  const std::vector<Case> cases = {
      {[](HelloFields& f) { f.xmlns = "w"; }, "the request's xmlns is not md"},
      {[](HelloFields& f) { f.type = "get"; }, "the request is not of type set"},
      {[](HelloFields& f) { f.stage = "companion_finish"; }, "the stage is not companion_hello"},
      {[](HelloFields& f) { f.jid = "15551230001@lid"; }, "the jid \"15551230001@lid\" is not on the user server"},
      {[](HelloFields& f) { f.jid = "+1555@u.zaravuzu.net"; }, "the jid \"+1555@u.zaravuzu.net\" does not name a phone number"},
      {[](HelloFields& f) { f.wrapped = 79; },
       "<link_code_pairing_wrapped_companion_ephemeral_pub> holds 79 bytes, expected 80"},
      {[](HelloFields& f) { f.auth_key = 33; }, "<companion_server_auth_key_pub> holds 33 bytes, expected 32"},
      {[](HelloFields& f) { f.nonce = 0; }, "<link_code_pairing_nonce> holds 0 bytes, expected 1"},
      {[](HelloFields& f) { f.platform_display = false; }, "<companion_platform_display> is missing or holds no bytes"},
  };
  for (const auto& c : cases) {
    HelloFields fields;
    c.edit(fields);
    const auto read = ps::read_companion_hello(through_codec(hello_node(fields)));
    ASSERT_FALSE(read) << c.fault;
    EXPECT_EQ(read.error(), c.fault);
  }
}

TEST(PairingStanzasTest, CompanionFinishNeedsTheBundleTheIdentityAndTheRef) {
  const auto finish = [](std::size_t bundle, bool with_ref) {
    std::vector<Node> children = {bytes_node("link_code_pairing_wrapped_key_bundle", bundle),
                                  bytes_node("companion_identity_public", 32)};
    if (with_ref) children.push_back(bytes_node("link_code_pairing_ref", 5));
    return NodeBuilder("iq")
        .attr("xmlns", "md")
        .attr("type", "set")
        .attr_jid("to", Jid::parse("u.zaravuzu.net").value())
        .attr("id", "f-1")
        .children({NodeBuilder("link_code_companion_reg")
                       .attr("jid", "15551230001@u.zaravuzu.net")
                       .attr("stage", "companion_finish")
                       .children(std::move(children))
                       .build()})
        .build();
  };
  const auto good = ps::read_companion_finish(through_codec(finish(156, true)));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->pairing_ref, Bytes(5, 7));
  EXPECT_EQ(ps::read_companion_finish(through_codec(finish(155, true))).error(),
            "<link_code_pairing_wrapped_key_bundle> holds 155 bytes, expected 156");
  EXPECT_EQ(ps::read_companion_finish(through_codec(finish(156, false))).error(),
            "<link_code_pairing_ref> is missing or holds no bytes");
}

}  // namespace
}  // namespace testkit::localservice
