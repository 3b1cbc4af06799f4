// The text forms of device JIDs, with and without the own account's devices.
#include "ferrule/src/sender_key_device_cache/device_jid_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrule::sender_key_device_cache {
namespace {

using ferrule::ferrobase::binary::CompactText;
using ferrule::ferrobase::binary::Jid;
using ferrule::ferrobase::binary::JidServer;

Jid djt_jid(std::string_view user, JidServer server, std::uint16_t device) {
  Jid jid;
  jid.user = CompactText(user);
  jid.server = server;
  jid.device = device;
  return jid;
}

std::vector<std::string> djt_all(DeviceJidTexts texts) {
  std::vector<std::string> out;
  while (auto text = texts.next()) out.push_back(std::move(*text));
  return out;
}

TEST(DeviceJidTexts, LeavesOutEveryOwnDeviceOnlyWhenAskedAndKeepsTheOrder) {
  const std::vector<Jid> jids{djt_jid("1555", JidServer::Pn, 0), djt_jid("200", JidServer::Lid, 1),
                              djt_jid("900", JidServer::Lid, 7), djt_jid("1555", JidServer::Hosted, 99),
                              djt_jid("300", JidServer::Pn, 2),  djt_jid("900", JidServer::Lid, 0)};
  const std::vector<std::string> everything{
      "1555@u.zaravuzu.net",  "200:1@lid", "900:7@lid", jids[3].to_string(),
      "300:2@u.zaravuzu.net", "900@lid"};
  struct Case {
    const char* name;
    std::uint8_t flag;
    std::optional<std::string_view> pn;
    std::optional<std::string_view> lid;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"both known", kSkipOwnDevices, "1555", "900", {"200:1@lid", "300:2@u.zaravuzu.net"}},
      {"phone number only",
       kSkipOwnDevices,
       "1555",
       std::nullopt,
       {"200:1@lid", "900:7@lid", "300:2@u.zaravuzu.net", "900@lid"}},
      {"neither known", kSkipOwnDevices, std::nullopt, std::nullopt, everything},
      {"flag 0", 0, "1555", "900", everything},
      {"flag 2", 2, "1555", "900", everything},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(djt_all(DeviceJidTexts(jids, c.flag, c.pn, c.lid)), c.expected);
  }
  // A list of nothing but own devices ends at once.
  const std::vector<Jid> own{djt_jid("900", JidServer::Lid, 1), djt_jid("900", JidServer::Lid, 2)};
  DeviceJidTexts texts(own, kSkipOwnDevices, std::nullopt, "900");
  EXPECT_FALSE(texts.next());
  EXPECT_FALSE(texts.next());
}

}  // namespace
}  // namespace ferrule::sender_key_device_cache
