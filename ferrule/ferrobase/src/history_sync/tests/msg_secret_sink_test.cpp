#include "ferrule/ferrobase/src/history_sync/msg_secret_sink.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ferrule/ferrobase/src/history_sync/tests/history_fixture.h"

namespace ferrule::ferrobase::history_sync {
namespace {

using namespace testing;  // NOLINT: the fixture's builders
using binary::Jid;

constexpr std::int64_t kNow = 1'800'000'000;  // 2027
constexpr std::int64_t k2015 = 1'430'000'000;
const MsgSecretRetention kRetention{.text = 1000, .poll_or_event = 2000, .bot = 3000};

Jid jid(std::string_view user, JidServer server) { return *Jid::parse(jid_text(user, server)); }

struct SinkCase {
  MsgSecretPolicy policy = MsgSecretPolicy::Managed;
  bool own_pn = true;
  bool own_lid = true;
};

HistoryMsgSecretSink make_sink(SinkCase c = {}, std::size_t max_entries = HistoryMsgSecretSink::kDefaultMaxEntries) {
  return HistoryMsgSecretSink(c.policy, true, kNow, kRetention,
                              c.own_pn ? std::optional(jid("5550001", JidServer::Pn)) : std::nullopt,
                              c.own_lid ? std::optional(jid("900001", JidServer::Lid)) : std::nullopt, max_entries);
}

struct SinkMessage {
  std::string chat = jid_text("5550002", JidServer::Pn, 3);
  std::string id = "MSG1";
  std::string secret = secret_of('s');
  std::optional<std::int64_t> timestamp = kNow - 10;
  std::optional<std::string> key_participant;
  std::optional<std::string> participant;
  bool from_me = false;
  MessageClass message_class = MessageClass::Text;
  bool bot_flag = false;

  HistoryMessageInfo info() const {
    HistoryMessageInfo out;
    out.timestamp = timestamp;
    out.chat_id = chat;
    out.message_id = id;
    out.message_secret = ByteView(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size());
    if (key_participant) out.key_participant = *key_participant;
    if (participant) out.participant = *participant;
    out.from_me = from_me;
    out.message_class = message_class;
    out.bot_flag = bot_flag;
    return out;
  }
};

// "chat -> sender" of every entry.
std::vector<std::string> routes(const std::vector<SecretEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(*e.chat + " -> " + *e.sender);
  return out;
}

TEST(HistoryMsgSecretSink, SendersFollowTheChatKindAndTheOwnJids) {
  const std::string dm = jid_text("5550002", JidServer::Pn);
  const std::string group = jid_text("120363", JidServer::Group);
  const std::string bot = jid_text("1313555000", JidServer::Pn);
  const std::string me_pn = jid_text("5550001", JidServer::Pn);
  const std::string me_lid = jid_text("900001", JidServer::Lid);
  const std::string member = jid_text("5550007", JidServer::Pn);
  const struct {
    const char* name;
    SinkCase sink;
    SinkMessage message;
    std::vector<std::string> routes;
  } cases[] = {
      {"a one-to-one chat's sender is the bare chat", {}, {}, {dm + " -> " + dm}},
      {"my message: my LID then my phone number", {}, {.chat = group, .from_me = true},
       {group + " -> " + me_lid, group + " -> " + me_pn}},
      {"my message with only my phone number known", {.own_lid = false}, {.chat = group, .from_me = true},
       {group + " -> " + me_pn}},
      {"a bot chat adds my LID", {}, {.chat = bot}, {bot + " -> " + bot, bot + " -> " + me_lid}},
      {"a group uses the key participant (bare)", {},
       {.chat = group, .key_participant = jid_text("5550007", JidServer::Pn, 4), .participant = "ignored"},
       {group + " -> " + member}},
      {"a group without key participant uses the participant", {},
       {.chat = group, .participant = jid_text("5550007", JidServer::Pn)}, {group + " -> " + member}},
      {"a group without participants adds nothing", {}, {.chat = group}, {}},
      {"an unparsable participant adds nothing", {}, {.chat = group, .key_participant = "not a jid"}, {}},
      {"a chat id that is no JID is kept as given", {}, {.chat = "no-jid", .participant = member},
       {"no-jid -> " + member}},
  };
  for (const auto& c : cases) {
    auto sink = make_sink(c.sink);
    EXPECT_EQ(sink.add(c.message.info()), c.routes.size()) << c.name;
    EXPECT_EQ(routes(std::move(sink).into_entries()), c.routes) << c.name;
  }
}

TEST(HistoryMsgSecretSink, PolicyAndSecretLengthDecideWhetherAnythingIsKept) {
  const std::string group = jid_text("120363", JidServer::Group);
  const SinkMessage plain_dm;
  const SinkMessage bot_in_group{.chat = group, .participant = jid_text("5550007", JidServer::Pn), .bot_flag = true};
  const struct {
    const char* name;
    MsgSecretPolicy policy;
    bool seed;
    SinkMessage message;
    std::size_t added;
  } cases[] = {
      {"a 31-byte secret", MsgSecretPolicy::Full, true, {.secret = secret_of('s', 31)}, 0},
      {"a 33-byte secret", MsgSecretPolicy::Full, true, {.secret = secret_of('s', 33)}, 0},
      {"disabled", MsgSecretPolicy::Disabled, true, plain_dm, 0},
      {"seeding turned off", MsgSecretPolicy::Full, false, plain_dm, 0},
      {"bot-only and a plain one-to-one message", MsgSecretPolicy::BotOnly, true, plain_dm, 0},
      {"bot-only and bot metadata in a group", MsgSecretPolicy::BotOnly, true, bot_in_group, 1},
      {"bot-only and a bot chat", MsgSecretPolicy::BotOnly, true, {.chat = jid_text("7", JidServer::Bot)}, 2},
      {"managed and a plain message", MsgSecretPolicy::Managed, true, plain_dm, 1},
  };
  for (const auto& c : cases) {
    HistoryMsgSecretSink sink(c.policy, c.seed, kNow, kRetention, jid("5550001", JidServer::Pn),
                              jid("900001", JidServer::Lid));
    EXPECT_EQ(sink.add(c.message.info()), c.added) << c.name;
    EXPECT_EQ(sink.size(), c.added) << c.name;
  }
}

TEST(HistoryMsgSecretSink, ExpiryFollowsPolicyClassAndTimestamp) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* name;
    MsgSecretPolicy policy;
    SinkMessage message;
    std::optional<std::int64_t> expires_at;  // none: nothing added
    std::int64_t message_ts;
  } cases[] = {
      {"full keeps a 2015 message forever", MsgSecretPolicy::Full, {.timestamp = k2015}, 0, k2015},
      {"managed drops the expired 2015 message", MsgSecretPolicy::Managed, {.timestamp = k2015}, std::nullopt, 0},
      {"expiring exactly now counts as expired", MsgSecretPolicy::Managed, {.timestamp = kNow - 1000}, std::nullopt,
       0},
      {"a text message lives the text period", MsgSecretPolicy::Managed, {.timestamp = kNow - 10}, kNow + 990,
       kNow - 10},
      {"a poll lives the poll period", MsgSecretPolicy::Managed,
       {.timestamp = kNow - 10, .message_class = MessageClass::PollOrEvent}, kNow + 1990, kNow - 10},
      {"bot metadata picks the bot period", MsgSecretPolicy::Managed,
       {.timestamp = kNow - 10, .message_class = MessageClass::PollOrEvent, .bot_flag = true}, kNow + 2990,
       kNow - 10},
      {"no timestamp: from now, message time 0", MsgSecretPolicy::Managed, {.timestamp = std::nullopt}, kNow + 1000,
       0},
      {"a negative timestamp counts as none", MsgSecretPolicy::Managed, {.timestamp = -5}, kNow + 1000, 0},
      {"a far-future timestamp saturates", MsgSecretPolicy::Managed, {.timestamp = kMax - 1}, kMax, kMax - 1},
  };
  for (const auto& c : cases) {
    auto sink = make_sink({.policy = c.policy});
    const std::size_t added = sink.add(c.message.info());
    const auto entries = std::move(sink).into_entries();
    if (!c.expires_at) {
      EXPECT_EQ(added, 0U) << c.name;
      continue;
    }
    ASSERT_EQ(entries.size(), 1U) << c.name;
    EXPECT_EQ(entries[0].expires_at, *c.expires_at) << c.name;
    EXPECT_EQ(entries[0].message_ts, c.message_ts) << c.name;
  }
}

TEST(HistoryMsgSecretSink, HugeRetentionPeriodsSaturate) {
  HistoryMsgSecretSink sink(MsgSecretPolicy::Managed, true, kNow,
                            {.text = std::numeric_limits<std::uint64_t>::max()}, std::nullopt, std::nullopt);
  EXPECT_EQ(sink.add(SinkMessage{}.info()), 1U);
  EXPECT_EQ(std::move(sink).into_entries()[0].expires_at, std::numeric_limits<std::int64_t>::max());
}

TEST(HistoryMsgSecretSink, EntriesCarryIdSecretAndShareTheChatText) {
  auto sink = make_sink();
  SinkMessage first;
  SinkMessage second{.id = "MSG2", .secret = secret_of('t')};
  sink.add(first.info());
  sink.add(second.info());
  const auto entries = std::move(sink).into_entries();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[1].msg_id, "MSG2");
  EXPECT_EQ(std::string(entries[1].secret.begin(), entries[1].secret.end()), secret_of('t'));
  EXPECT_EQ(entries[0].chat.get(), entries[1].chat.get());  // one text for the conversation
}

TEST(HistoryMsgSecretSink, AFullSinkTurnsEntriesAwayAndCountsThem) {
  auto sink = make_sink({}, 3);
  SinkMessage mine{.chat = jid_text("120363", JidServer::Group), .from_me = true};
  EXPECT_EQ(sink.add(mine.info()), 2U);
  EXPECT_EQ(sink.add(mine.info()), 1U);
  EXPECT_EQ(sink.add(mine.info()), 0U);
  EXPECT_EQ(sink.size(), 3U);
  EXPECT_EQ(sink.dropped(), 3U);
  sink.reserve_more(1'000'000);
  EXPECT_LE(sink.capacity(), 3U + 1U);  // reservations never pass the cap either
}

TEST(HistoryMsgSecretSink, BotChatsAreTheBotServerAndTheBotNumberRanges) {
  const struct {
    std::string jid;
    bool bot;
  } cases[] = {
      {jid_text("abc", JidServer::Bot), true},
      {jid_text("1313555123", JidServer::Pn), true},
      {jid_text("131655500999", JidServer::Pn), true},
      {jid_text("1316555", JidServer::Pn), false},
      {jid_text("1313555123", JidServer::Pn, 2), false},
      {jid_text("1313555123", JidServer::Lid), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_bot_chat(*Jid::parse(c.jid)), c.bot) << c.jid;
}

}  // namespace
}  // namespace ferrule::ferrobase::history_sync
