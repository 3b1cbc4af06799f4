#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/node_debug.h"
#include "ferrule/src/handlers/connect_failure_reason.h"
#include "ferrule/src/handlers/handler_kinds.h"

namespace ferrule::handlers {
namespace {

using Kind = ConnectFailureReason::Kind;

TEST(ConnectFailureReason, CodesSelectTheirVariants) {
  const struct {
    const char* reason;
    Kind kind;
    const char* debug;
  } cases[] = {
      {"400", Kind::Generic, "Generic"},
      {"401", Kind::LoggedOut, "LoggedOut"},
      {"402", Kind::TempBanned, "TempBanned"},
      {"403", Kind::AccountLocked, "AccountLocked"},
      {"405", Kind::ClientOutdated, "ClientOutdated"},
      {"406", Kind::UnknownLogout, "UnknownLogout"},
      {"409", Kind::BadUserAgent, "BadUserAgent"},
      {"413", Kind::CatExpired, "CatExpired"},
      {"414", Kind::CatInvalid, "CatInvalid"},
      {"415", Kind::NotFound, "NotFound"},
      {"418", Kind::ClientUnknown, "ClientUnknown"},
      {"500", Kind::InternalServerError, "InternalServerError"},
      {"501", Kind::Experimental, "Experimental"},
      {"503", Kind::ServiceUnavailable, "ServiceUnavailable"},
      {"499", Kind::Unknown, "Unknown(499)"},
      {"0", Kind::Unknown, "Unknown(0)"},
      {"2147483647", Kind::Unknown, "Unknown(2147483647)"},
  };
  for (const auto& c : cases) {
    const auto reason = parse_connect_failure_reason(std::string_view(c.reason));
    ASSERT_TRUE(reason.has_value()) << c.reason;
    EXPECT_EQ(reason->kind(), c.kind) << c.reason;
    EXPECT_EQ(reason->debug(), c.debug);
  }
  // The declaration order puts 406 before 405.
  EXPECT_EQ(static_cast<int>(Kind::UnknownLogout), 4);
  EXPECT_EQ(static_cast<int>(Kind::ClientOutdated), 5);
}

TEST(ConnectFailureReason, UnreadableOrLargeValuesSelectNone) {
  for (const std::optional<std::string_view> reason :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
        std::optional<std::string_view>{"2147483648"}, std::optional<std::string_view>{"4294967295"},
        std::optional<std::string_view>{"4294967296"}, std::optional<std::string_view>{"-1"},
        std::optional<std::string_view>{"40x"}, std::optional<std::string_view>{" 401"},
        std::optional<std::string_view>{"abc"}}) {
    EXPECT_FALSE(parse_connect_failure_reason(reason).has_value()) << reason.value_or("<absent>");
  }
}

TEST(HandlerKinds, DebugNames) {
  EXPECT_EQ(debug_name(CallUpdateOutcome::Applied), "Applied");
  EXPECT_EQ(debug_name(CallUpdateOutcome::InvalidSnapshot), "InvalidSnapshot");
  EXPECT_EQ(debug_name(DeviceChangeKind::Remove), "Remove");
  EXPECT_EQ(debug_name(ChatStateKind::RecordingAudio), "RecordingAudio");
  EXPECT_EQ(debug_name(ChatStateKind::Idle), "Idle");
}

TEST(HandlerKinds, ChatStateDisplayNamesFollowTheKindsOrder) {
  EXPECT_EQ(display_name(ChatStateKind::Typing), "composing");
  EXPECT_EQ(display_name(ChatStateKind::RecordingAudio), "recording");
  EXPECT_EQ(display_name(ChatStateKind::Idle), "paused");
}

TEST(ChatstateSource, DebugFormsNameTheirJids) {
  ferrobase::binary::Jid user;
  user.user = ferrobase::binary::CompactText("15551234");
  ferrobase::binary::Jid group;
  group.user = ferrobase::binary::CompactText("120363");
  group.server = ferrobase::binary::JidServer::Group;
  const std::string user_debug = ferrobase::binary::debug_string(user);
  const std::string group_debug = ferrobase::binary::debug_string(group);
  EXPECT_EQ((ChatstateSource{ChatstateSource::User{user}}.debug()), "User { from: " + user_debug + " }");
  EXPECT_EQ((ChatstateSource{ChatstateSource::Group{group, user}}.debug()),
            "Group { from: " + group_debug + ", participant: " + user_debug + " }");
}

}  // namespace
}  // namespace ferrule::handlers
