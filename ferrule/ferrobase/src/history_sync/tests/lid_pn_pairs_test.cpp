#include "ferrule/ferrobase/src/history_sync/lid_pn_pairs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ferrule/ferrobase/src/history_sync/push_name.h"
#include "ferrule/ferrobase/src/history_sync/tests/history_fixture.h"

namespace ferrule::ferrobase::history_sync {
namespace {

using namespace testing;  // NOLINT: the fixture's builders

ByteView bytes(const std::string& text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

LidPnEntry pair(std::string_view lid, std::string_view pn, bool from_conversation) {
  return LidPnEntry{binary::CompactText(lid), binary::CompactText(pn), from_conversation};
}

TEST(LidPnPairs, MappingEntriesNeedAPhoneNumberThenALid) {
  const std::string pn = jid_text("123", JidServer::Pn, 5);
  const std::string lid = jid_text("456", JidServer::Lid);
  const struct {
    const char* name;
    std::string entry;
    std::optional<LidPnEntry> pair;
  } cases[] = {
      {"phone number with device, then LID", len_field(1, pn) + len_field(2, lid), pair("456", "123", false)},
      {"hosted servers", len_field(1, jid_text("7", JidServer::Hosted)) + len_field(2, jid_text("8", JidServer::HostedLid)),
       pair("8", "7", false)},
      {"the two in the other order", len_field(1, lid) + len_field(2, pn), std::nullopt},
      {"no LID", len_field(1, pn), std::nullopt},
      {"a LID that is not UTF-8", len_field(1, pn) + len_field(2, "\xff"), std::nullopt},
      {"a group instead of a phone number", len_field(1, jid_text("1", JidServer::Group)) + len_field(2, lid),
       std::nullopt},
      {"an empty LID user", len_field(1, pn) + len_field(2, jid_text("", JidServer::Lid)), std::nullopt},
      {"cut short", len_field(1, pn) + tag(2, 2) + varint(40), std::nullopt},
      {"unknown fields around", varint_field(9, 1) + len_field(1, pn) + len_field(2, lid) + len_field(3, "x"),
       pair("456", "123", false)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_pn_lid_mapping(bytes(c.entry)), c.pair) << c.name;
}

TEST(LidPnPairs, ConflictsKeepTheFirstOfAKindAndPreferTheMappingList) {
  const struct {
    const char* name;
    std::vector<LidPnEntry> in;
    std::vector<LidPnEntry> out;
  } cases[] = {
      {"a mapping-list pair displaces the conversation pairs it meets",
       {pair("A", "X", true), pair("A", "Y", false), pair("B", "Y", true)},
       {pair("A", "Y", false)}},
      {"the first conversation pair wins", {pair("A", "X", true), pair("A", "Z", true)}, {pair("A", "X", true)}},
      {"the first mapping-list pair wins", {pair("A", "X", false), pair("B", "X", false)}, {pair("A", "X", false)}},
      {"a mapping-list pair does not displace a mapping-list pair",
       {pair("A", "X", true), pair("B", "Y", false), pair("A", "Y", false)},
       {pair("A", "X", true), pair("B", "Y", false)}},
      {"unrelated pairs keep their order",
       {pair("C", "Z", true), pair("A", "X", false), pair("B", "Y", true)},
       {pair("C", "Z", true), pair("A", "X", false), pair("B", "Y", true)}},
      {"an exact repeat is dropped", {pair("A", "X", false), pair("A", "X", false)}, {pair("A", "X", false)}},
  };
  for (const auto& c : cases) {
    auto entries = c.in;
    resolve_lid_pn_conflicts(entries);
    EXPECT_EQ(entries, c.out) << c.name;
  }
}

TEST(OwnPushName, MatchesTheOwnUserByTextOrByPhoneNumberJid) {
  const std::string own = "5550001";
  const struct {
    const char* name;
    std::string entry;
    std::optional<std::string> push_name;
  } cases[] = {
      {"the bare user", len_field(1, own) + len_field(2, "Me"), "Me"},
      {"the push name before the id", len_field(2, "Me") + len_field(1, own), "Me"},
      {"a user-server JID with agent and device", len_field(1, jid_text(own + ".1", JidServer::Pn, 3)) + len_field(2, "Me"),
       "Me"},
      {"a hosted JID", len_field(1, jid_text(own, JidServer::Hosted)) + len_field(2, "Me"), "Me"},
      {"the own user on the group server", len_field(1, jid_text(own, JidServer::Group)) + len_field(2, "Me"),
       std::nullopt},
      {"someone else", len_field(1, "5550002") + len_field(2, "Other"), std::nullopt},
      {"the push name '-'", len_field(1, own) + len_field(2, "-"), std::nullopt},
      {"no push name", len_field(1, own), std::nullopt},
      {"the last push name wins", len_field(1, own) + len_field(2, "A") + len_field(2, "B"), "B"},
      {"a push name that is not UTF-8", len_field(1, own) + len_field(2, "\xff"), std::nullopt},
      {"a group marker", len_field(1, own) + len_field(2, "Me") + tag(5, 3), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_own_push_name(bytes(c.entry), own), c.push_name) << c.name;
}

}  // namespace
}  // namespace ferrule::ferrobase::history_sync
