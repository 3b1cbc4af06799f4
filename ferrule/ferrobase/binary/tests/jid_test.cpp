#include "ferrule/ferrobase/binary/src/jid.h"

#include "ferrule/ferrobase/binary/src/jid_fmt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ferrule::ferrobase::binary {
namespace {

const std::string kUser = std::string(jid::kUserServer);
const std::string kGroup = std::string(jid::kGroupServer);

struct ParseCase {
  std::string text;
  std::string user;
  JidServer server;
  std::uint8_t agent;
  std::uint16_t device;
  std::string printed;
};

TEST(JidParse, AcceptsTheTextForms) {
  const ParseCase cases[] = {
      {"123456789@" + kUser, "123456789", JidServer::Pn, 0, 0, "123456789@" + kUser},
      {"123456789:12@" + kUser, "123456789", JidServer::Pn, 0, 12, "123456789:12@" + kUser},
      {"123456789.3:12@" + kUser, "123456789", JidServer::Pn, 3, 12, "123456789:12@" + kUser},
      {"abc.def:4@lid", "abc.def", JidServer::Lid, 0, 4, "abc.def:4@lid"},
      {"123.300@broadcast", "123.300", JidServer::Broadcast, 0, 0, "123.300@broadcast"},
      {"123.7@broadcast", "123", JidServer::Broadcast, 7, 0, "123.7@broadcast"},
      {"123:x@lid", "123", JidServer::Lid, 0, 0, "123@lid"},
      {"123:+5@lid", "123", JidServer::Lid, 0, 5, "123:5@lid"},
      {"123:65536@lid", "123", JidServer::Lid, 0, 0, "123@lid"},
      {"1-2@" + kGroup, "1-2", JidServer::Group, 0, 0, "1-2@" + kGroup},
      {"lid", "", JidServer::Lid, 0, 0, "lid"},
      {"@lid", "", JidServer::Lid, 0, 0, "lid"},
      {kUser, "", JidServer::Pn, 0, 0, kUser},
      {"5@" + std::string(jid::kLegacyUserServer), "5", JidServer::Pn, 0, 0, "5@" + kUser},
      {"x@hosted.lid", "x", JidServer::HostedLid, 0, 0, "x@hosted.lid"},
      {"bot.9:1@bot", "bot", JidServer::Bot, 9, 1, "bot.9:1@bot"},
      {"a.b.c@call", "a.b.c", JidServer::Call, 0, 0, "a.b.c@call"},
      {"7@msgr", "7", JidServer::Zizadurez, 0, 0, "7@msgr"},
      {"7.0@interop", "7", JidServer::Interop, 0, 0, "7@interop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = Jid::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->user.view(), c.user);
    EXPECT_EQ(parsed->server, c.server);
    EXPECT_EQ(parsed->agent, c.agent);
    EXPECT_EQ(parsed->device, c.device);
    EXPECT_EQ(parsed->integrator, 0);
    EXPECT_EQ(parsed->to_string(), c.printed);
    EXPECT_EQ(parsed->to_compact_string().view(), c.printed);
  }
}

TEST(JidParse, RejectsBadTextsWithTheirMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Invalid JID format: unknown server ''"},
      {"nowhere", "Invalid JID format: unknown server 'nowhere'"},
      {"@Lid", "Invalid JID format: unknown server 'Lid'"},
      {"x@nowhere", "Invalid JID format: unknown server: nowhere"},
      {"x@lid@lid", "Invalid JID format: unknown server: lid@lid"},
      {"x:@nowhere", "Failed to parse component: cannot parse integer from empty string"},
      {"x:+@nowhere", "Failed to parse component: invalid digit found in string"},
      {"x:-@nowhere", "Failed to parse component: invalid digit found in string"},
      {"x:1a@nowhere", "Failed to parse component: invalid digit found in string"},
      {"x:65536@nowhere", "Failed to parse component: number too large to fit in target type"},
      {"x.300@nowhere", "Invalid JID format: Agent component out of range: 300"},
      {"x.65535:1@nowhere", "Invalid JID format: Agent component out of range: 65535"},
      {"x.65536@nowhere", "Invalid JID format: unknown server: nowhere"},
      {"x.abc@nowhere", "Invalid JID format: unknown server: nowhere"},
      {"x@", "Invalid JID format: unknown server: "},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = Jid::parse(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().to_string(), message);
  }
  EXPECT_EQ(Jid::parse("x:@nowhere").error(), JidError::parse(IntErrorKind::Empty));
  EXPECT_EQ(Jid::parse("x@nowhere").error().kind(), JidError::Kind::InvalidFormat);
}

TEST(JidServerTable, LooksUpExactTextsOnly) {
  EXPECT_EQ(jid::parse_server("lid"), JidServer::Lid);
  EXPECT_EQ(jid::parse_server("hosted.lid"), JidServer::HostedLid);
  EXPECT_EQ(jid::parse_server(jid::kLegacyUserServer), JidServer::Pn);
  EXPECT_EQ(jid::parse_server(""), std::nullopt);
  EXPECT_EQ(jid::parse_server("LID"), std::nullopt);
  EXPECT_EQ(jid::parse_server("lid "), std::nullopt);
  EXPECT_EQ(jid::server_from_code(10), std::nullopt);
  EXPECT_EQ(jid::server_from_code(11), JidServer::Call);
}

TEST(JidFormat, LongUsersTakeThePiecewisePathWithTheSameText) {
  const std::string user(70, '7');
  const Jid jid{CompactText(user), JidServer::Bot, 4, 65535, 0};
  const std::string expected = user + ".4:65535@bot";
  EXPECT_EQ(jid.to_string(), expected);
  EXPECT_EQ(jid.to_compact_string().view(), expected);
  EXPECT_EQ(*jid.to_bare_arc_str(), user + "@bot");
  EXPECT_EQ(jid.to_bare_string(), user + "@bot");
  // Exactly at the 64-byte buffer edge and one past it.
  for (const std::size_t len : {60u, 61u, 62u}) {
    const Jid edge{CompactText(std::string(len, 'u')), JidServer::Lid, 0, 0, 0};
    EXPECT_EQ(edge.to_string(), std::string(len, 'u') + "@lid");
  }
}

TEST(JidFormat, EmptyUserPrintsServerOnlyAndIntegratorIsNeverShown) {
  const Jid jid{CompactText(), JidServer::Lid, 3, 7, 0};
  EXPECT_EQ(jid.to_string(), "lid");
  const Jid interop{CompactText("42"), JidServer::Interop, 0, 1, 9};
  EXPECT_EQ(interop.to_string(), "42:1@interop");
}

TEST(JidEqStr, MatchesExactlyTheTextForm) {
  const auto text_of = [](const Jid& jid) { return jid.to_string(); };
  const Jid jids[] = {
      {CompactText("123"), JidServer::Group, 1, 2, 0},       // agent shown on the group server
      {CompactText("123"), JidServer::Pn, 1, 2, 0},          // never on the user server
      {CompactText("123"), JidServer::Lid, 7, 0, 0},         // nor on the LID server
      {CompactText("123"), JidServer::HostedLid, 3, 99, 0},  // nor on the hosted ones
      {CompactText(), JidServer::Group, 0, 0, 0},            // the server alone
      {CompactText(std::string(70, '9')), JidServer::Bot, 255, 65535, 0},
  };
  for (const Jid& jid : jids) {
    const std::string text = text_of(jid);
    EXPECT_TRUE(jid.eq_str(text)) << text;
    EXPECT_FALSE(jid.eq_str(text + "x")) << text;
    EXPECT_FALSE(jid.eq_str(text.substr(0, text.size() - 1))) << text;
    std::string changed = text;
    changed[changed.size() / 2] ^= 1;
    EXPECT_FALSE(jid.eq_str(changed)) << text;
  }
  const Jid group{CompactText("123"), JidServer::Group, 1, 2, 0};
  const std::string group_domain(jid::server_text(JidServer::Group));
  EXPECT_TRUE(group.eq_str("123.1:2@" + group_domain));
  EXPECT_FALSE(group.eq_str("123:2@" + group_domain));
  const Jid user{CompactText("123"), JidServer::Pn, 1, 2, 0};
  EXPECT_TRUE(user.eq_str("123:2@" + std::string(jid::server_text(JidServer::Pn))));
  EXPECT_FALSE(user.eq_str(""));
  EXPECT_FALSE((Jid{CompactText(), JidServer::Pn, 0, 0, 0}.eq_str("@" + std::string(jid::server_text(JidServer::Pn)))));
}

TEST(JidCopies, WithDeviceAndBareKeepTheRightFields) {
  const Jid jid{CompactText("42"), JidServer::Interop, 5, 3, 9};
  const auto primary = jid.with_device(0);
  EXPECT_EQ(primary, (Jid{CompactText("42"), JidServer::Interop, 5, 0, 9}));
  const auto bare = jid.to_bare();
  EXPECT_EQ(bare, (Jid{CompactText("42"), JidServer::Interop, 0, 0, 9}));
  EXPECT_EQ(jid.to_bare_string(), "42@interop");
}

TEST(JidRefForm, PrintsAndCopiesLikeJid) {
  const std::string payload = "12345";
  const JidRef ref{TextRef::slice(payload), JidServer::Group, 2, 0, 0};
  EXPECT_EQ(ref.to_string(), "12345.2@" + kGroup);
  const Jid owned = ref.to_jid();
  EXPECT_EQ(owned.to_string(), ref.to_string());
  EXPECT_NE(owned.user.data(), payload.data());
}

TEST(LogJidForm, HidesPhoneNumbersStablyWithinARun) {
  const auto pn = *Jid::parse("15551234567:3@" + kUser);
  const auto log1 = LogJid(pn).to_string();
  const auto log2 = LogJid(*Jid::parse("15551234567:3@" + kUser)).to_string();
  EXPECT_EQ(log1, log2);
  ASSERT_EQ(log1.size(), std::string("pn#") .size() + 16 + std::string(":3@").size() + kUser.size());
  EXPECT_TRUE(log1.starts_with("pn#"));
  EXPECT_TRUE(log1.ends_with(":3@" + kUser));
  EXPECT_EQ(log1.find("5551234567"), std::string::npos);
  for (const char c : log1.substr(3, 16)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(c));
  EXPECT_NE(LogJid(*Jid::parse("15551234568@" + kUser)).to_string().substr(0, 19), log1.substr(0, 19));

  // Group ids with a leading phone number hide the number, keep the rest.
  const auto group = LogJid(*Jid::parse("15551234567-1600000000@" + kGroup)).to_string();
  EXPECT_TRUE(group.starts_with(log1.substr(0, 19) + "-1600000000@"));

  // Lid, newsletter, empty users and plain group ids are written normally.
  for (const std::string& text : std::vector<std::string>{"123456789@lid", "120363@newsletter", "lid", "abc-1@" + kGroup,
                                 "-1@" + kGroup, "120363000@" + kGroup}) {
    EXPECT_EQ(LogJid(*Jid::parse(text)).to_string(), Jid::parse(text)->to_string()) << text;
  }
}

TEST(JidFormat, FmtFormattersUseTheTextForms) {
  const auto jid = *Jid::parse("123.7:2@broadcast");
  EXPECT_EQ(fmt::format("<{}>", jid), "<123.7:2@broadcast>");
  const Jid long_user{CompactText(std::string(70, '9')), JidServer::Lid, 0, 1, 0};
  EXPECT_EQ(fmt::format("{}", long_user), long_user.to_string());
  EXPECT_EQ(fmt::format("{}", LogJid(jid)), LogJid(jid).to_string());
  EXPECT_EQ(fmt::format("{}", JidRef::of(jid)), "123.7:2@broadcast");
  EXPECT_EQ(fmt::format("{}", Jid::parse("x@y").error()), "Invalid JID format: unknown server: y");
}

TEST(JidErrorForm, DebugStrings) {
  EXPECT_EQ(JidError::invalid_format("a\"b").debug_string(), "InvalidFormat(\"a\\\"b\")");
  EXPECT_EQ(JidError::parse(IntErrorKind::InvalidDigit).debug_string(),
            "Parse(ParseIntError { kind: InvalidDigit })");
}

}  // namespace
}  // namespace ferrule::ferrobase::binary

namespace ferrule::ferrobase::binary {
namespace {

Jid order_jid(std::string_view user, JidServer server, std::uint16_t device = 0, std::uint8_t agent = 0,
              std::uint16_t integrator = 0) {
  Jid jid = Jid::with_user_server(user, server);
  jid.device = device;
  jid.agent = agent;
  jid.integrator = integrator;
  return jid;
}

TEST(JidOrder, ComparesUserServerDeviceIntegratorThenAgentWhereTheServerShowsOne) {
  const struct {
    std::string name;
    Jid a;
    Jid b;
    std::weak_ordering expected;
  } cases[] = {
      {"a prefix comes first", order_jid("123", JidServer::Pn), order_jid("1234", JidServer::Pn),
       std::weak_ordering::less},
      {"user bytes compare unsigned", order_jid("\x7f", JidServer::Pn), order_jid("\x80", JidServer::Pn),
       std::weak_ordering::less},
      {"user server before LID server", order_jid("123", JidServer::Pn), order_jid("123", JidServer::Lid),
       std::weak_ordering::less},
      {"agents do not count on the user server", order_jid("123", JidServer::Pn, 0, 1),
       order_jid("123", JidServer::Pn, 0, 2), std::weak_ordering::equivalent},
      {"agents count where the server shows them", order_jid("123", JidServer::Interop, 0, 0),
       order_jid("123", JidServer::Interop, 0, 1), std::weak_ordering::less},
      {"device before integrator", order_jid("123", JidServer::Pn, 0, 0, 9), order_jid("123", JidServer::Pn, 1),
       std::weak_ordering::less},
      {"integrator before agent", order_jid("123", JidServer::Interop, 1, 5, 0),
       order_jid("123", JidServer::Interop, 1, 0, 1), std::weak_ordering::less},
      {"equal values", order_jid("7", JidServer::Lid, 3), order_jid("7", JidServer::Lid, 3),
       std::weak_ordering::equivalent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Jid::compare(c.a, c.b), c.expected) << c.name;
    const auto reversed = c.expected < 0 ? std::weak_ordering::greater
                          : c.expected > 0 ? std::weak_ordering::less
                                           : std::weak_ordering::equivalent;
    EXPECT_EQ(Jid::compare(c.b, c.a), reversed) << c.name << " (reversed)";
  }
}

TEST(JidOrder, UserServerOrderIgnoresDevicesAndDeduplicatesAccounts) {
  EXPECT_EQ(Jid::compare_user_server(order_jid("123", JidServer::Pn, 2), order_jid("123", JidServer::Pn)),
            std::weak_ordering::equivalent);
  std::vector<Jid> list{order_jid("45", JidServer::Lid), order_jid("123", JidServer::Pn, 2),
                        order_jid("123", JidServer::Pn)};
  std::ranges::sort(list, [](const Jid& a, const Jid& b) { return Jid::compare_user_server(a, b) < 0; });
  const auto [first, last] = std::ranges::unique(
      list, [](const Jid& a, const Jid& b) { return Jid::compare_user_server(a, b) == 0; });
  list.erase(first, last);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].user.view(), "123");
  EXPECT_EQ(list[0].server, JidServer::Pn);
  EXPECT_EQ(list[1].user.view(), "45");
}

}  // namespace
}  // namespace ferrule::ferrobase::binary
