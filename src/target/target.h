// target.h - start-up targets: the chat (or shared text) a start names.
//
// A start may name a phone number, a short link, one of the service's send
// links or a link of its URI schemes ("zaravuzu:", "zaravuzu-send:"). parse()
// turns that text into a Target. The module also offers the percent encoding
// used when a target travels to a running copy, and the reverse test that
// recovers a phone number from a user JID.
#ifndef SRC_TARGET_TARGET_H
#define SRC_TARGET_TARGET_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvo::target {

/// The service's short-link host, bare and with the web-server label.
inline constexpr std::string_view kShortLinkHost = "zu.link";
inline constexpr std::string_view kShortLinkHostWww = "www.zu.link";
/// The service's API host and web host (their send links carry a "phone").
inline constexpr std::string_view kApiHost = "api.zaravuzu.net";
inline constexpr std::string_view kWebHost = "web.zaravuzu.net";

/// Open the chat with a user, optionally putting a text into its composer.
struct Chat {
  std::string jid;  ///< digits + "@" + the user server domain
  std::optional<std::string> text;
  friend bool operator==(const Chat&, const Chat&) = default;
};
/// Ask which chat a text goes to.
struct Share {
  std::string text;
  friend bool operator==(const Share&, const Share&) = default;
};
using Target = std::variant<Chat, Share>;

/// Reads a start-up target; nothing when the text names no chat and no text.
[[nodiscard]] std::optional<Target> parse(std::string_view text);

/// Cuts at the first "#", then splits at the first "?" into path and query.
[[nodiscard]] std::pair<std::string_view, std::string_view> split_link(std::string_view text);
/// The raw (still encoded) value of the first "name=value" piece of `query`.
[[nodiscard]] std::optional<std::string_view> query_value(std::string_view query, std::string_view name);
/// Percent-decodes, drops " ()+-.", and keeps 6 to 15 ASCII digits.
[[nodiscard]] std::optional<std::string> normalize_phone(std::string_view text);
/// "%" + two hex digits become that byte; the bytes are then read as UTF-8,
/// invalid sequences becoming U+FFFD. "+" stays "+".
[[nodiscard]] std::string percent_decode(std::string_view text);
/// Keeps ASCII letters, digits and "-._~"; every other byte becomes "%XX".
[[nodiscard]] std::string percent_encode(std::string_view text);
/// The phone number of a user JID ("digits@" + user server domain), 6 to 15 digits.
[[nodiscard]] std::optional<std::string> phone_of_user_jid(std::string_view jid);

/// `text` without Unicode white space at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
/// True when `text` is empty or only Unicode white space.
[[nodiscard]] inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace orvo::target

#endif  // SRC_TARGET_TARGET_H
