// Device lists and LID pairs out of usync answers, and the checks of the
// device-list and LID lookups against what was asked.
#include <gtest/gtest.h>

#include "ferrule/ferrobase/src/iq/usync/device_list_query.h"
#include "ferrule/ferrobase/src/iq/usync/tests/usync_answers.h"

namespace ferrule::ferrobase::iq::usync {
namespace {

using namespace testing;

const binary::Bytes kKeyIndex = {0x0a, 0x0b};

std::vector<std::uint16_t> ids_of(const UserDeviceList& list) {
  std::vector<std::uint16_t> ids;
  for (const auto& device : list.devices) ids.push_back(device.id);
  return ids;
}

std::expected<UsyncDeviceLists, UsyncParseError> lists_of(const Node& answer_node) {
  auto parsed = parse_response(answer_node);
  if (!parsed) return std::unexpected(parsed.error());
  return parse_device_lists(std::move(*parsed));
}

/// A LID user answered with a phone-number pn_jid.
Node lid_user(const Jid& lid_jid, const Jid& pn_jid, std::vector<Node> children) {
  return NodeBuilder("user").attr_jid("jid", lid_jid).attr_jid("pn_jid", pn_jid).children(std::move(children)).build();
}

TEST(DeviceListsTest, SignedListKeepsEveryDeviceAndTheHash) {
  auto lists = lists_of(answer(std::nullopt, {user(pn("1"), {devices({0, 3, 7}, "h1", kKeyIndex)})}));
  ASSERT_TRUE(lists.has_value()) << lists.error().message();
  ASSERT_EQ(lists->lists.size(), 1u);
  EXPECT_EQ(ids_of(lists->lists[0]), (std::vector<std::uint16_t>{0, 3, 7}));
  EXPECT_EQ(lists->lists[0].hash, "h1");
  EXPECT_EQ(lists->lists[0].key_index_bytes, kKeyIndex);
  EXPECT_TRUE(lists->warnings.empty());
}

TEST(DeviceListsTest, UnsignedCompanionsAreDroppedDownToThePrimary) {
  auto lists = lists_of(answer(std::nullopt, {user(pn("1"), {devices({0, 3, 7}, "h1", std::nullopt)}),
                                              user(pn("2"), {devices({4, 5}, "h2", std::nullopt)}),
                                              user(pn("3"), {devices({0}, "h3", std::nullopt)}),
                                              user(pn("4"), {devices({0, 6}, "h4", binary::Bytes{})})}));
  ASSERT_TRUE(lists.has_value()) << lists.error().message();
  ASSERT_EQ(lists->lists.size(), 3u);
  EXPECT_EQ(lists->lists[0].jid, pn("1"));
  EXPECT_EQ(ids_of(lists->lists[0]), (std::vector<std::uint16_t>{0}));
  EXPECT_FALSE(lists->lists[0].hash);
  // A primary-only list needs no signature and keeps its hash.
  EXPECT_EQ(lists->lists[1].jid, pn("3"));
  EXPECT_EQ(lists->lists[1].hash, "h3");
  // Empty signed bytes count as none.
  EXPECT_EQ(ids_of(lists->lists[2]), (std::vector<std::uint16_t>{0}));
  EXPECT_FALSE(lists->lists[2].key_index_bytes);
  ASSERT_EQ(lists->warnings.size(), 3u);
  EXPECT_EQ(lists->warnings[0], "User " + pn("1").to_string() +
                                    " has companion devices but no signedKeyIndexBytes; keeping only the primary");
  EXPECT_EQ(lists->warnings[1],
            "User " + pn("2").to_string() + " has no signedKeyIndexBytes and no primary device, skipping");
}

TEST(DeviceListsTest, ResultSectionErrorsFailOrWarnByProtocol) {
  const auto fails = lists_of(answer(std::vector<Node>{with_error("lid", error("429"))}, {}));
  ASSERT_FALSE(fails.has_value());
  EXPECT_EQ(fails.error().kind(), UsyncParseError::Kind::Protocol);
  EXPECT_EQ(fails.error().message(), "usync lid error 429");
  EXPECT_EQ(lists_of(answer(std::vector<Node>{with_error("contact", error(std::nullopt))}, {})).error().message(),
            "usync contact error unknown");

  const auto warns = lists_of(answer(std::vector<Node>{with_error("devices", error("500", "busy")),
                                                       with_error("disappearing_mode", error("1"))},
                                     {user(pn("1"), {devices({0}, std::nullopt, std::nullopt)})}));
  ASSERT_TRUE(warns.has_value()) << warns.error().message();
  EXPECT_EQ(warns->lists.size(), 1u);
  EXPECT_EQ(warns->warnings, (std::vector<std::string>{"usync devices error 500: busy; continuing with returned users"}));
}

TEST(DeviceListsTest, UsersWithoutUsableListsAreSkippedButStillGivePairs) {
  auto lists = lists_of(answer(
      std::nullopt,
      {lid_user(lid("900"), pn("100"), {}),
       user(pn("101"), {with_error("devices", error("404"))}),
       user(pn("102"), {NodeBuilder("lid").attr_jid("val", lid("902")).build(), NodeBuilder("devices").build()})}));
  ASSERT_TRUE(lists.has_value()) << lists.error().message();
  EXPECT_TRUE(lists->lists.empty());
  EXPECT_EQ(lists->pairs, (std::vector<PnLidPair>{{"100", "900"}, {"102", "902"}}));
  EXPECT_EQ(lists->warnings,
            (std::vector<std::string>{"<device-list> not found for user " + lid("900").to_string() + ", skipping",
                                      "usync devices error 404 for " + pn("101").to_string() + "; skipping user",
                                      "<device-list> not found for user " + pn("102").to_string() + ", skipping"}));
}

TEST(DeviceListResponseTest, EveryRequestedUserMustComeBackWithDevices) {
  const auto two_users = answer(std::nullopt, {user(pn("1"), {devices({0}, std::nullopt, std::nullopt)}),
                                               user(pn("2"), {devices({0, 1}, "h", kKeyIndex)}),
                                               user(pn("3"), {devices({0}, std::nullopt, std::nullopt)})});
  const std::vector<Jid> asked = {pn("2"), pn("1")};
  const auto ok = parse_device_list_response(asked, two_users);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // Lists of users not asked for stay.
  EXPECT_EQ(ok->lists.size(), 3u);

  const std::vector<Jid> missing = {pn("1"), pn("4"), pn("5")};
  const auto omitted = parse_device_list_response(missing, two_users);
  ASSERT_FALSE(omitted.has_value());
  EXPECT_EQ(omitted.error().kind(), UsyncParseError::Kind::OmittedUser);
  EXPECT_EQ(omitted.error().message(), "device-list response omitted user " + pn("4").to_string());

  const auto nothing_asked = parse_device_list_response({}, answer(std::nullopt, {}));
  EXPECT_TRUE(nothing_asked.has_value());
}

TEST(DeviceListResponseTest, EmptyListFailsEvenWhenLaterUsersMatch) {
  const auto response = answer(std::nullopt, {user(pn("1"), {devices({}, std::nullopt, std::nullopt)}),
                                              user(pn("2"), {devices({0}, std::nullopt, std::nullopt)})});
  const std::vector<Jid> asked = {pn("1"), pn("2")};
  const auto result = parse_device_list_response(asked, response);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), UsyncParseError::Kind::NoDevices);
  EXPECT_EQ(result.error().message(), "device-list response returned no devices for " + pn("1").to_string());
}

TEST(DeviceListResponseTest, OtherIdentityMatchesOnlyThroughAPairOfTheAnswer) {
  const auto with_pair = answer(std::nullopt, {lid_user(lid("900"), pn("100"), {devices({0}, std::nullopt, std::nullopt)})});
  const auto without_pair = answer(std::nullopt, {user(lid("900"), {devices({0}, std::nullopt, std::nullopt)})});
  const std::vector<Jid> by_phone = {pn("100")};
  EXPECT_TRUE(parse_device_list_response(by_phone, with_pair).has_value());
  EXPECT_EQ(parse_device_list_response(by_phone, without_pair).error().kind(), UsyncParseError::Kind::OmittedUser);

  // Asked by LID, answered by phone number with the LID in a lid result.
  const auto by_pn = answer(std::nullopt, {user(pn("100"), {NodeBuilder("lid").attr_jid("val", lid("900")).build(),
                                                            devices({0}, std::nullopt, std::nullopt)})});
  const std::vector<Jid> by_lid = {lid("900")};
  EXPECT_TRUE(parse_device_list_response(by_lid, by_pn).has_value());

  // A pair for someone else does not make a match.
  const std::vector<Jid> stranger = {pn("101")};
  EXPECT_FALSE(parse_device_list_response(stranger, with_pair).has_value());

  // Group JIDs match only exactly, whatever the pairs say.
  const Jid group{.user = CompactText("100"), .server = JidServer::Group};
  const std::vector<Jid> groups = {group};
  EXPECT_FALSE(parse_device_list_response(groups, with_pair).has_value());
}

TEST(UserResultsTest, PairsComeFromLidResultsAndPnJids) {
  const Jid hosted_pn{.user = CompactText("300"), .server = JidServer::Hosted};
  const auto response = answer(
      std::vector<Node>{with_error("disappearing_mode", error("1"))},
      {user(pn("100"), {NodeBuilder("lid").attr_jid("val", lid("900")).build()}),
       user(pn("101"), {with_error("lid", error("404", "gone"))}),
       lid_user(lid("902"), hosted_pn, {}),
       lid_user(lid("903"), lid("904"), {}),
       user(pn("105"), {NodeBuilder("lid").build()})});
  const auto results = parse_user_results(response);
  ASSERT_TRUE(results.has_value()) << results.error().message();
  EXPECT_EQ(results->pairs, (std::vector<PnLidPair>{{"100", "900"}, {"300", "902"}}));
  EXPECT_EQ(results->warnings,
            (std::vector<std::string>{"usync lid error 404: gone for " + pn("101").to_string() + "; skipping user"}));
}

TEST(UserResultsTest, ProtocolErrorsOfTheResultSectionFailTheLookup) {
  const auto devices_error = parse_user_results(answer(std::vector<Node>{with_error("devices", error("500"))}, {}));
  ASSERT_FALSE(devices_error.has_value());
  EXPECT_EQ(devices_error.error().message(), "usync devices error 500");
  EXPECT_TRUE(parse_user_results(answer(std::vector<Node>{with_error("bot", error("500"))}, {})).has_value());
}

}  // namespace
}  // namespace ferrule::ferrobase::iq::usync
