// Reading devices notifications: the envelope checks, the operation chosen
// by priority, the operation's parts, and devices that cost only themselves.
#include "ferrule/ferrobase/src/iq/devices/device_notification.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::iq::devices {
namespace {

using binary::JidServer;
using binary::Node;
using binary::NodeBuilder;

Jid jid_of(std::string_view user, std::uint16_t device, JidServer server = JidServer::Pn) {
  Jid jid;
  jid.user = binary::CompactText(user);
  jid.server = server;
  jid.device = device;
  return jid;
}

Node key_index_list(std::string ts = "1767225600", std::optional<Bytes> signed_bytes = Bytes{1, 2, 3}) {
  auto builder = NodeBuilder("key-index-list").attr("ts", ts);
  if (signed_bytes) builder = std::move(builder).bytes(*signed_bytes);
  return std::move(builder).build();
}

Node device(std::uint16_t number, std::optional<std::string> key_index = std::nullopt) {
  auto builder = NodeBuilder("device").attr_jid("jid", jid_of("15550001", number));
  if (key_index) builder = std::move(builder).attr("key-index", *key_index);
  return std::move(builder).build();
}

Node operation(std::string_view tag, std::vector<Node> children) {
  return NodeBuilder(tag).children(std::move(children)).build();
}

Node notification(std::vector<Node> children, std::string type = "devices") {
  return NodeBuilder("notification")
      .attr("type", type)
      .attr_jid("from", jid_of("15550001", 0))
      .attr_jid("lid", jid_of("9001", 0, JidServer::Lid))
      .attr("id", "n-1")
      .attr("t", "1767225601")
      .children(std::move(children))
      .build();
}

std::string error_of(const Node& node) {
  const auto parsed = parse_device_notification(node.as_ref());
  return parsed ? std::string("(parsed)") : parsed.error().message();
}

TEST(DeviceNotificationReader, ReadsAnAddWithEveryField) {
  auto with_lid = NodeBuilder("device")
                      .attr_jid("jid", jid_of("15550001", 3))
                      .attr("key-index", "7")
                      .attr_jid("lid", jid_of("9001", 3, JidServer::Lid))
                      .build();
  const auto node = notification({operation("add", {key_index_list(), std::move(with_lid)})});
  const auto parsed = parse_device_notification(node.as_ref());
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->id, "n-1");
  EXPECT_EQ(parsed->from, jid_of("15550001", 0));
  EXPECT_EQ(parsed->lid, jid_of("9001", 0, JidServer::Lid));
  EXPECT_EQ(parsed->timestamp, 1767225601);
  EXPECT_EQ(parsed->operation.type, DeviceNotificationType::Add);
  EXPECT_EQ(parsed->operation.key_index_list, (KeyIndexList{1767225600, Bytes{1, 2, 3}}));
  ASSERT_EQ(parsed->operation.devices.size(), 1u);
  EXPECT_EQ(parsed->operation.devices[0],
            (DeviceEntry{jid_of("15550001", 3), 7u, jid_of("9001", 3, JidServer::Lid)}));
  EXPECT_TRUE(parsed->operation.skipped.empty());
}

TEST(DeviceNotificationReader, RemoveWinsOverAddInEitherOrderAndUpdateComesLast) {
  const auto add = [] { return operation("add", {key_index_list(), device(2)}); };
  const auto remove = [] { return operation("remove", {key_index_list(), device(5)}); };
  const auto update = [] { return NodeBuilder("update").attr("hash", "h1").build(); };
  const struct {
    std::string name;
    std::vector<std::function<Node()>> children;
    DeviceNotificationType type;
  } cases[] = {
      {"add then remove", {add, remove}, DeviceNotificationType::Remove},
      {"remove then add", {remove, add}, DeviceNotificationType::Remove},
      {"update then add", {update, add}, DeviceNotificationType::Add},
      {"update alone", {update}, DeviceNotificationType::Update},
  };
  for (const auto& c : cases) {
    std::vector<Node> children;
    for (const auto& make : c.children) children.push_back(make());
    const auto parsed = parse_device_notification(notification(std::move(children)).as_ref());
    ASSERT_TRUE(parsed.has_value()) << c.name;
    EXPECT_EQ(parsed->operation.type, c.type) << c.name;
  }
  const auto updated = parse_device_notification(notification({update()}).as_ref());
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->operation.hash, "h1");
  EXPECT_TRUE(updated->operation.devices.empty());
}

TEST(DeviceNotificationReader, EnvelopeAndOperationErrors) {
  const auto good_add = [] { return operation("add", {key_index_list(), device(2)}); };
  const struct {
    std::string name;
    Node node;
    std::string text;
  } cases[] = {
      {"wrong tag", NodeBuilder("iq").build(), "expected <notification>, got <iq>"},
      {"type with a capital", notification({good_add()}, "Devices"), "expected type='devices'"},
      {"no type", NodeBuilder("notification").attr_jid("from", jid_of("1", 0)).children({good_add()}).build(),
       "expected type='devices'"},
      {"no from", NodeBuilder("notification").attr("type", "devices").children({good_add()}).build(),
       "notification missing required 'from' attribute"},
      {"unparsable from",
       NodeBuilder("notification").attr("type", "devices").attr("from", "nobody").children({good_add()}).build(),
       "notification missing required 'from' attribute"},
      {"only an unknown child", notification({operation("delete", {key_index_list(), device(2)})}),
       "device notification missing required operation (add/remove/update)"},
      {"no children", notification({}), "device notification missing required operation (add/remove/update)"},
      {"update without hash", notification({NodeBuilder("update").build()}),
       "missing required attribute hash"},
      {"add without key-index-list", notification({operation("add", {device(2)})}),
       "<key-index-list> child not found"},
      {"key-index-list without ts",
       notification({operation("add", {NodeBuilder("key-index-list").build(), device(2)})}),
       "key-index-list missing required 'ts' attribute"},
      {"remove with time 0", notification({operation("remove", {key_index_list("0"), device(2)})}),
       "timestamp is required to handle device remove notification"},
      {"add without device", notification({operation("add", {key_index_list()})}), "<device> child not found"},
      {"oversized signed list",
       notification({operation("add", {key_index_list("5", Bytes(kMaxSignedKeyIndexBytes + 1, 0)), device(2)})}),
       "key-index-list holds more than 16384 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.node), c.text) << c.name;
}

TEST(DeviceNotificationReader, KeyIndexListElement) {
  const auto with_ts = [](std::string_view ts) { return NodeBuilder("key-index-list").attr("ts", ts); };
  const struct {
    std::string name;
    Node node;
    std::optional<KeyIndexList> expected;  // none: the read fails with `text`
    std::string text;
  } cases[] = {
      {"bytes and ts", std::move(with_ts("1767225600")).bytes({1, 2, 3}).build(),
       KeyIndexList{1767225600, Bytes{1, 2, 3}}, ""},
      {"largest ts", with_ts("9223372036854775807").build(), KeyIndexList{9223372036854775807, std::nullopt}, ""},
      {"ts past i64", with_ts("9223372036854775808").build(), std::nullopt,
       "key-index-list 'ts' value 9223372036854775808 exceeds i64::MAX"},
      {"largest u64 ts", with_ts("18446744073709551615").build(), std::nullopt,
       "key-index-list 'ts' value 18446744073709551615 exceeds i64::MAX"},
      {"ts with plus", with_ts("+5").build(), KeyIndexList{5, std::nullopt}, ""},
      {"negative ts", with_ts("-5").build(), std::nullopt, "key-index-list missing required 'ts' attribute"},
      {"ts no number", with_ts("abc").build(), std::nullopt, "key-index-list missing required 'ts' attribute"},
      {"ts past u64", with_ts("18446744073709551616").build(), std::nullopt,
       "key-index-list missing required 'ts' attribute"},
      {"no ts", NodeBuilder("key-index-list").bytes({1}).build(), std::nullopt,
       "key-index-list missing required 'ts' attribute"},
      {"empty bytes", std::move(with_ts("7")).bytes({}).build(), KeyIndexList{7, std::nullopt}, ""},
      {"text content", std::move(with_ts("7")).string_content("signed").build(), KeyIndexList{7, std::nullopt}, ""},
      {"child content", std::move(with_ts("7")).children({NodeBuilder("x").build()}).build(),
       KeyIndexList{7, std::nullopt}, ""},
      {"largest list", std::move(with_ts("7")).bytes(Bytes(kMaxSignedKeyIndexBytes, 0xAB)).build(),
       KeyIndexList{7, Bytes(kMaxSignedKeyIndexBytes, 0xAB)}, ""},
      {"oversized list", std::move(with_ts("7")).bytes(Bytes(kMaxSignedKeyIndexBytes + 1, 0)).build(), std::nullopt,
       "key-index-list holds more than 16384 bytes"},
      {"wrong tag", NodeBuilder("device").attr("ts", "7").build(), std::nullopt, "expected <key-index-list>, got <device>"},
      {"tag with a capital", NodeBuilder("Key-index-list").attr("ts", "7").build(), std::nullopt,
       "expected <key-index-list>, got <Key-index-list>"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_key_index_list(c.node.as_ref());
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().message();
      EXPECT_EQ(*parsed, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.name;
      EXPECT_EQ(parsed.error().message(), c.text) << c.name;
    }
  }
}

TEST(DeviceNotificationReader, TimestampLimitsAndMissingIds) {
  const auto with = [](std::optional<std::string> t, bool with_id) {
    auto builder = NodeBuilder("notification").attr("type", "devices").attr_jid("from", jid_of("1", 0));
    if (with_id) builder = std::move(builder).attr("id", "x");
    if (t) builder = std::move(builder).attr("t", *t);
    return std::move(builder).children({NodeBuilder("update").attr("hash", "h").build()}).build();
  };
  const auto missing = parse_device_notification(with(std::nullopt, false).as_ref());
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->timestamp, 0);
  EXPECT_EQ(missing->id, "");
  EXPECT_FALSE(missing->lid.has_value());
  const auto largest = parse_device_notification(with("9223372036854775807", true).as_ref());
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->timestamp, 9223372036854775807);
  EXPECT_EQ(error_of(with("9223372036854775808", true)),
            "notification timestamp 9223372036854775808 exceeds i64::MAX");
  const auto unreadable = parse_device_notification(with("soon", true).as_ref());
  ASSERT_TRUE(unreadable.has_value());
  EXPECT_EQ(unreadable->timestamp, 0);
}

TEST(DeviceNotificationReader, TypeNamesAreExact) {
  EXPECT_EQ(device_notification_type_from_str("add"), DeviceNotificationType::Add);
  EXPECT_EQ(device_notification_type_from_str("remove"), DeviceNotificationType::Remove);
  EXPECT_EQ(device_notification_type_from_str("update"), DeviceNotificationType::Update);
  const auto upper = device_notification_type_from_str("ADD");
  ASSERT_FALSE(upper.has_value());
  EXPECT_EQ(upper.error().message(), "unknown DeviceNotificationType: ADD");
  for (const auto type : {DeviceNotificationType::Add, DeviceNotificationType::Remove, DeviceNotificationType::Update}) {
    EXPECT_EQ(device_notification_type_from_str(to_text(type)), type);
  }
}

TEST(DeviceNotificationReader, ABadDeviceCostsOnlyItself) {
  auto mismatched = NodeBuilder("device")
                        .attr_jid("jid", jid_of("15550001", 4))
                        .attr_jid("lid", jid_of("9001", 6, JidServer::Lid))
                        .build();
  const auto node = notification({operation(
      "add", {key_index_list(), device(2, "1"), NodeBuilder("device").build(), std::move(mismatched),
              device(3, "4294967296"), device(8, "4294967295"), device(9, "k7")})});
  const auto parsed = parse_device_notification(node.as_ref());
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  const auto& op = parsed->operation;
  ASSERT_EQ(op.devices.size(), 3u);
  EXPECT_EQ(op.devices[0].jid, jid_of("15550001", 2));
  EXPECT_EQ(op.devices[1].key_index, std::optional<std::uint32_t>(4294967295u));
  // A key index that is no number is left absent, not a reason to skip.
  EXPECT_EQ(op.devices[2].jid, jid_of("15550001", 9));
  EXPECT_EQ(op.devices[2].key_index, std::nullopt);
  ASSERT_EQ(op.skipped.size(), 3u);
  EXPECT_EQ(op.skipped[0], (SkippedDevice{1, "device missing required 'jid' attribute"}));
  EXPECT_EQ(op.skipped[1].position, 2u);
  EXPECT_EQ(op.skipped[1].reason, "device id mismatch between jid (4) and lid (6) attributes");
  EXPECT_EQ(op.skipped[2], (SkippedDevice{3, "device 'key-index' value 4294967296 exceeds u32::MAX"}));

  // With no readable device at all the operation fails.
  EXPECT_EQ(error_of(notification({operation("remove", {key_index_list(), NodeBuilder("device").build()})})),
            "no readable <device> in remove operation: device missing required 'jid' attribute");
}

TEST(DeviceNotificationReader, DevicesPastTheBoundAreSkippedNotRead) {
  std::vector<Node> children{key_index_list()};
  const std::size_t sent = kMaxDevicesPerNotification + 5;
  for (std::size_t i = 0; i < sent; ++i) children.push_back(device(static_cast<std::uint16_t>(i + 1)));
  const auto parsed = parse_device_notification(notification({operation("add", std::move(children))}).as_ref());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->operation.devices.size(), kMaxDevicesPerNotification);
  EXPECT_EQ(parsed->operation.devices.back().jid.device, kMaxDevicesPerNotification);
  ASSERT_EQ(parsed->operation.skipped.size(), 5u);
  EXPECT_EQ(parsed->operation.skipped.front(), (SkippedDevice{kMaxDevicesPerNotification, "more than 64 devices"}));
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::devices
