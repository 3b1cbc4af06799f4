#include "ferrule/src/handlers/login/failure_stanza.h"

#include <limits>
#include <string_view>

#include "ferrule/ferrobase/binary/src/attr_parser.h"

namespace ferrule::handlers::login {
namespace {

using ferrule::ferrobase::binary::Node;

std::optional<std::string> text_attr(const Node& stanza, std::string_view key) {
  const auto value = stanza.attr_str(key);
  if (!value) return std::nullopt;
  return value->str();
}

std::optional<std::uint64_t> number_attr(const Node& stanza, std::string_view key) {
  const auto value = stanza.attr_str(key);
  if (!value) return std::nullopt;
  const auto parsed = ferrule::ferrobase::binary::parse_decimal_u64(value->view());
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

FailureStanza parse_failure(const Node& stanza) {
  FailureStanza failure;
  const auto reason = stanza.attr_str("reason");
  if (const auto parsed = parse_connect_failure_reason(reason ? std::optional(reason->view()) : std::nullopt)) {
    failure.reason = *parsed;
  }
  failure.location = text_attr(stanza, "location");
  if (const auto code = number_attr(stanza, "code");
      code && *code <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    failure.code = static_cast<std::int32_t>(*code);
  }
  failure.expire = number_attr(stanza, "expire");
  failure.message = text_attr(stanza, "message");
  failure.url = text_attr(stanza, "url");
  failure.logout_message_header = text_attr(stanza, "logout_message_header");
  failure.logout_message_subtext = text_attr(stanza, "logout_message_subtext");
  failure.logout_message_locale = text_attr(stanza, "logout_message_locale");
  return failure;
}

std::optional<LogoutMessage> logout_message(const FailureStanza& failure) {
  if (!failure.logout_message_header && !failure.logout_message_subtext) return std::nullopt;
  return LogoutMessage{failure.logout_message_header, failure.logout_message_subtext};
}

std::uint8_t ban_reason_index(std::int32_t code) noexcept {
  switch (code) {
    case 101: return 0;
    case 102: return 1;
    case 103: return 2;
    case 104: return 3;
    case 105: return 5;
    case 106: return 4;
    default: return 5;
  }
}

}  // namespace ferrule::handlers::login
