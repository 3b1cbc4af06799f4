#include "ferrule/ferrobase/src/pair_code/companion_stanzas.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/src/pair_code/tests/test_bytes.h"
#include "testkit/localservice/pairing_stanzas.h"

namespace ferrule::ferrobase::pair_code {
namespace {

using binary::Node;
using binary::NodeBuilder;
namespace service = testkit::localservice::pairing_stanzas;

std::vector<std::string> attr_keys(const Node& node) {
  std::vector<std::string> keys;
  for (const auto& attr : node.attrs) keys.emplace_back(attr.key.view());
  return keys;
}

std::vector<std::string> child_tags(const Node& node) {
  std::vector<std::string> tags;
  if (const auto* children = node.children()) {
    for (const auto& child : *children) tags.emplace_back(child.tag.view());
  }
  return tags;
}

CompanionHelloFields hello_fields() {
  CompanionHelloFields fields;
  fields.phone = "15551230001";
  fields.server_auth_key_pub = test::filled<32>(0x21);
  fields.wrapped_ephemeral_pub = test::filled<80>(0x42);
  fields.platform_id = "1";
  fields.platform_display = "Chrome (Linux)";
  fields.show_push_notification = true;
  return fields;
}

TEST(CompanionStanzas, HelloHasTheServiceShapeAndReadsBack) {
  const auto node = companion_hello_node(hello_fields(), "1.2-3");
  EXPECT_EQ(node.tag.view(), "iq");
  EXPECT_EQ(attr_keys(node), (std::vector<std::string>{"xmlns", "type", "to", "id"}));
  ASSERT_EQ(child_tags(node), std::vector<std::string>{"link_code_companion_reg"});
  const auto& registration = node.children()->front();
  EXPECT_EQ(attr_keys(registration), (std::vector<std::string>{"jid", "stage", "should_show_push_notification"}));
  EXPECT_EQ(registration.attr_str("should_show_push_notification")->view(), "true");
  EXPECT_EQ(child_tags(registration),
            (std::vector<std::string>{"link_code_pairing_wrapped_companion_ephemeral_pub",
                                      "companion_server_auth_key_pub", "companion_platform_id",
                                      "companion_platform_display", "link_code_pairing_nonce"}));
  EXPECT_EQ(*service::child_bytes(registration, "link_code_pairing_nonce"), std::vector<std::uint8_t>{0x00});

  const auto read = service::read_companion_hello(node);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->phone_number, 15551230001U);
  EXPECT_EQ(read->server_auth_key, test::filled<32>(0x21));
  EXPECT_EQ(read->wrapped_companion_ephemeral, std::vector<std::uint8_t>(80, 0x42));
  EXPECT_EQ(read->platform_id, "1");
  EXPECT_EQ(read->platform_display, "Chrome (Linux)");
}

TEST(CompanionStanzas, HelloWritesFalseWithoutPushNotification) {
  auto fields = hello_fields();
  fields.show_push_notification = false;
  const auto node = companion_hello_node(fields, "x");
  EXPECT_EQ(node.children()->front().attr_str("should_show_push_notification")->view(), "false");
}

TEST(CompanionStanzas, FinishHasTheServiceShapeAndReadsBack) {
  const std::vector<std::uint8_t> bundle(156, 0x33);
  const std::vector<std::uint8_t> ref = {'r', 'e', 'f', 0x00, 0xFF};
  const auto node = companion_finish_node("15551230001", bundle, test::filled<32>(0x44), ref, "1.2-4");
  EXPECT_EQ(attr_keys(node), (std::vector<std::string>{"xmlns", "type", "to", "id"}));
  const auto& registration = node.children()->front();
  EXPECT_EQ(attr_keys(registration), (std::vector<std::string>{"jid", "stage"}));
  EXPECT_EQ(child_tags(registration),
            (std::vector<std::string>{"link_code_pairing_wrapped_key_bundle", "companion_identity_public",
                                      "link_code_pairing_ref"}));
  const auto read = service::read_companion_finish(node);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->wrapped_key_bundle, bundle);
  EXPECT_EQ(read->companion_identity_key, test::filled<32>(0x44));
  EXPECT_EQ(read->pairing_ref, ref);
}

Node reg_with(std::vector<Node> refs) {
  return NodeBuilder("iq").children({NodeBuilder("link_code_companion_reg").children(std::move(refs)).build()}).build();
}

TEST(CompanionStanzas, PairingRefIsTheFirstRefsBytesOnly) {
  const std::vector<std::uint8_t> ref = {1, 2, 3};
  const auto bytes_ref = NodeBuilder("link_code_pairing_ref").bytes(ref).build();
  const auto text_ref = NodeBuilder("link_code_pairing_ref").string_content("abc").build();
  const auto empty_ref = NodeBuilder("link_code_pairing_ref").build();

  struct Case {
    const char* name;
    Node response;
    std::optional<std::vector<std::uint8_t>> expected;
  };
  const Case cases[] = {
      {"bytes", reg_with({bytes_ref}), ref},
      {"the answer built by the service", service::companion_hello_result(NodeBuilder("iq").id("7").build(), ref), ref},
      {"text", reg_with({text_ref}), std::nullopt},
      {"no content", reg_with({empty_ref}), std::nullopt},
      {"text first, bytes later", reg_with({text_ref, bytes_ref}), std::nullopt},
      {"no ref", reg_with({NodeBuilder("other").bytes(ref).build()}), std::nullopt},
      {"no registration", NodeBuilder("iq").children({bytes_ref}).build(), std::nullopt},
      {"no children", NodeBuilder("iq").build(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pairing_ref(c.response), c.expected) << c.name;
}

}  // namespace
}  // namespace ferrule::ferrobase::pair_code
