#include "ferrule/ferrobase/src/client/context/retry_addressing.h"

#include <gtest/gtest.h>

namespace ferrule::ferrobase::client::context {
namespace {

using binary::CompactText;
using binary::JidServer;

Jid ra_jid(std::string_view user, JidServer server, std::uint16_t device = 0) {
  return Jid{CompactText(user), server, 0, device, 0};
}

TEST(RetryAddressing, ValidationTable) {
  const Jid device = ra_jid("1", JidServer::Pn, 2);
  const Jid group = ra_jid("g", JidServer::Group);
  const Jid list = ra_jid("b", JidServer::Broadcast);
  const Jid status = ra_jid("status", JidServer::Broadcast);
  const struct {
    RetryAddressing addressing;
    Jid target;
    std::string error;  // empty: valid
  } cases[] = {
      {RetryAddressing::participant(group, device, RetryAddressingMode::Lid), device, ""},
      {RetryAddressing::participant(group, device), device, "group retry requires an addressing mode"},
      {RetryAddressing::participant(list, device), device, ""},
      {RetryAddressing::participant(list, device, RetryAddressingMode::Lid), device,
       "broadcast retry must not carry a group addressing mode"},
      {RetryAddressing::participant(status, device), device,
       "participant retry destination must be a group or broadcast list"},
      {RetryAddressing::participant(device, device), device,
       "participant retry destination must be a group or broadcast list"},
      {RetryAddressing::participant(group, group, RetryAddressingMode::Pn), device,
       "participant retry target must be a user device JID"},
      {RetryAddressing::direct(group), device, "direct retry destination must be a user JID"},
      {RetryAddressing::direct(device), device, ""},
      {RetryAddressing::direct(device, ra_jid("7", JidServer::Lid)), device, ""},
      {RetryAddressing::direct(device, group), device, "direct retry recipient must be a user JID"},
      {RetryAddressing::direct(ra_jid("5", JidServer::Bot)), ra_jid("9", JidServer::HostedLid), ""},
      // the encryption target is checked first
      {RetryAddressing::direct(group), group, "pairwise retry encryption target must be a user device JID"},
      // an empty user on the user server is not a user JID
      {RetryAddressing::direct(device), ra_jid("", JidServer::Pn),
       "pairwise retry encryption target must be a user device JID"},
  };
  for (const auto& c : cases) {
    const auto result = c.addressing.validate(c.target);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value()) << c.error;
      EXPECT_EQ(result.error().message(), c.error);
    }
  }
  EXPECT_EQ(to_text(RetryAddressingMode::Pn), "pn");
  EXPECT_EQ(to_text(RetryAddressingMode::Lid), "lid");
}

}  // namespace
}  // namespace ferrule::ferrobase::client::context
