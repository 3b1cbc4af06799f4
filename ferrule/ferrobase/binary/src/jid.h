// jid.h - the JID value type: the address of users, devices, groups and the
// service's other objects, with its text form, parser and log form.
//
// Text form: user ["." agent] [":" device] "@" server-text, or the server text
// alone when the user is empty. The agent is shown only for servers other
// than Pn, Lid, Hosted and HostedLid, and only when it is not 0; the
// integrator is never part of the text.
#ifndef FERRULE_FERROBASE_BINARY_SRC_JID_H
#define FERRULE_FERROBASE_BINARY_SRC_JID_H

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/compact_text.h"
#include "ferrule/ferrobase/binary/src/text_ref.h"
#include "ferrule/ferrobase/support/siphash.h"

namespace ferrule::ferrobase::support {
class ErrorObject;
}  // namespace ferrule::ferrobase::support

namespace ferrule::ferrobase::binary {

/// The server domain of a JID, one byte with fixed codes (10 is unassigned).
enum class JidServer : std::uint8_t {
  Pn = 0,
  Lid = 1,
  Group = 2,
  Broadcast = 3,
  Newsletter = 4,
  Hosted = 5,
  HostedLid = 6,
  Zizadurez = 7,
  Interop = 8,
  Bot = 9,
  Call = 11,
};

/// The kinds of a failed decimal parse of a JID component.
enum class IntErrorKind : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow, Zero };

/// "cannot parse integer from empty string", "invalid digit found in string", ...
[[nodiscard]] std::string_view int_error_text(IntErrorKind kind) noexcept;
/// The kind's name: "Empty", "InvalidDigit", "PosOverflow", ...
[[nodiscard]] std::string_view int_error_name(IntErrorKind kind) noexcept;

/// A failed decimal parse of a numeric component, as an error of its own.
struct ParseIntError {
  IntErrorKind kind = IntErrorKind::Empty;

  /// The kind's text, e.g. "invalid digit found in string".
  [[nodiscard]] std::string message() const { return std::string(int_error_text(kind)); }
  /// ParseIntError { kind: InvalidDigit }.
  [[nodiscard]] std::string debug_string(bool pretty = false) const;
  /// This error as a link of an error chain (a static object that lives as
  /// long as the program).
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject& as_error() const noexcept;

  friend bool operator==(const ParseIntError&, const ParseIntError&) = default;
};

/// The error of Jid::parse.
class JidError {
 public:
  enum class Kind : std::uint8_t { InvalidFormat, Parse };

  [[nodiscard]] static JidError invalid_format(std::string text) { return JidError(Kind::InvalidFormat, std::move(text), {}); }
  [[nodiscard]] static JidError parse(IntErrorKind kind) { return JidError(Kind::Parse, {}, kind); }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The text of an InvalidFormat error (empty for Parse).
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  /// The integer error kind of a Parse error.
  [[nodiscard]] IntErrorKind int_error() const noexcept { return int_error_; }

  /// "Invalid JID format: <text>" or "Failed to parse component: <kind text>".
  [[nodiscard]] std::string to_string() const;
  /// The same as to_string().
  [[nodiscard]] std::string message() const { return to_string(); }
  /// InvalidFormat("text") or Parse(ParseIntError { kind: InvalidDigit }).
  [[nodiscard]] std::string debug_string(bool pretty = false) const;
  /// The ParseIntError of Parse; null for InvalidFormat.
  [[nodiscard]] const ferrule::ferrobase::support::ErrorObject* cause() const noexcept;

  friend bool operator==(const JidError&, const JidError&) = default;

 private:
  JidError(Kind kind, std::string text, IntErrorKind int_error)
      : kind_(kind), int_error_(int_error), text_(std::move(text)) {}

  Kind kind_;
  IntErrorKind int_error_;
  std::string text_;
};

struct JidRef;

/// An owned JID.
struct Jid {
  CompactText user;
  JidServer server = JidServer::Pn;
  std::uint8_t agent = 0;
  std::uint16_t device = 0;
  std::uint16_t integrator = 0;

  /// Parses the text form. The integrator is always 0.
  [[nodiscard]] static std::expected<Jid, JidError> parse(std::string_view text);

  /// The text form.
  [[nodiscard]] std::string to_string() const;
  /// Appends the text form to `out`.
  void append_to(std::string& out) const;
  /// The text form as a CompactText.
  [[nodiscard]] CompactText to_compact_string() const;
  [[nodiscard]] CompactText into_compact_string() && { return to_compact_string(); }

  /// Whether `text` is exactly this JID's text form; builds no text.
  [[nodiscard]] bool eq_str(std::string_view text) const noexcept;

  /// A JID of `user` (copied) on the user server; device, agent and
  /// integrator 0.
  [[nodiscard]] static Jid with_user(std::string_view user);
  /// A JID of `user` (copied) on `server`; device, agent and integrator 0.
  [[nodiscard]] static Jid with_user_server(std::string_view user, JidServer server);

  /// A copy with the given device; everything else kept.
  [[nodiscard]] Jid with_device(std::uint16_t new_device) const;
  /// A copy with device and agent 0; user, server and integrator kept.
  [[nodiscard]] Jid to_bare() const;
  /// "user@server", or the server text alone for an empty user.
  [[nodiscard]] std::string to_bare_string() const;
  /// The bare text in a shared immutable string.
  [[nodiscard]] std::shared_ptr<const std::string> to_bare_arc_str() const;

  /// The JID order: user text (bytes as unsigned values, a prefix before
  /// the longer text), server value, device, integrator, then agent, which
  /// does not count on the servers that carry none (user, LID and their
  /// hosted forms). Sorting by it and dropping neighbours that compare
  /// equal leaves one entry per distinct JID.
  [[nodiscard]] static std::weak_ordering compare(const Jid& a, const Jid& b) noexcept;
  /// The order by user text and server only: the devices, integrators and
  /// agents of one account compare equal.
  [[nodiscard]] static std::weak_ordering compare_user_server(const Jid& a, const Jid& b) noexcept;

  friend bool operator==(const Jid&, const Jid&) = default;
  friend auto operator<=>(const Jid&, const Jid&) = default;
};

/// A JID whose user may be borrowed from a received payload.
struct JidRef {
  TextRef user;
  JidServer server = JidServer::Pn;
  std::uint8_t agent = 0;
  std::uint16_t device = 0;
  std::uint16_t integrator = 0;

  /// The text form (the same as Jid's).
  [[nodiscard]] std::string to_string() const;
  void append_to(std::string& out) const;
  [[nodiscard]] CompactText to_compact_string() const;
  /// An owned copy (the user copied into a CompactText).
  [[nodiscard]] Jid to_jid() const;
  /// A borrowed view of `jid`; lives no longer than `jid`.
  [[nodiscard]] static JidRef of(const Jid& jid) noexcept;

  friend bool operator==(const JidRef& a, const JidRef& b) noexcept {
    return a.user == b.user && a.server == b.server && a.agent == b.agent && a.device == b.device &&
           a.integrator == b.integrator;
  }
};

/// The form in which log lines show a JID: phone-number users are replaced by
/// a keyed hash that is stable within one run of the program. Holds a
/// reference to the JID it was made from.
class LogJid {
 public:
  explicit LogJid(const Jid& jid) noexcept;
  explicit LogJid(const JidRef& jid) noexcept;

  [[nodiscard]] std::string to_string() const;
  void append_to(std::string& out) const;

 private:
  std::string_view user_;
  JidServer server_;
  std::uint8_t agent_;
  std::uint16_t device_;
};

std::ostream& operator<<(std::ostream& out, const Jid& jid);
std::ostream& operator<<(std::ostream& out, const JidRef& jid);
std::ostream& operator<<(std::ostream& out, const LogJid& jid);
std::ostream& operator<<(std::ostream& out, const JidError& error);
std::ostream& operator<<(std::ostream& out, JidServer server);

namespace jid {

/// The user server domain (code Pn).
inline constexpr std::string_view kUserServer = "u.zaravuzu.net";
/// The legacy user server domain, parsed to Pn and never written.
inline constexpr std::string_view kLegacyUserServer = "legacy.zaravuzu.net";
/// The group server domain (code Group).
inline constexpr std::string_view kGroupServer = "g.zaravuzu.net";

/// The server text of `server`.
[[nodiscard]] std::string_view server_text(JidServer server) noexcept;
/// The variant name of `server` ("Pn", "Lid", ...).
[[nodiscard]] std::string_view server_name(JidServer server) noexcept;
/// The server code of an exact server text; none for anything else.
[[nodiscard]] std::optional<JidServer> parse_server(std::string_view text) noexcept;
/// The code of a raw byte, none for unassigned codes.
[[nodiscard]] std::optional<JidServer> server_from_code(std::uint8_t code) noexcept;
/// Whether the text form shows `agent` on `server`.
[[nodiscard]] bool shows_agent(JidServer server, std::uint8_t agent) noexcept;

/// A stack buffer for the text form.
using JidBuffer = std::array<char, 64>;
/// Writes the text form into `buffer`; the length written, or none when it
/// would not fit (nothing beyond the 64 bytes is touched).
[[nodiscard]] std::optional<std::size_t> write_into_buffer(JidBuffer& buffer, std::string_view user,
                                                           JidServer server, std::uint8_t agent,
                                                           std::uint16_t device) noexcept;
/// Appends the text form piece by piece (the path for long users).
void write_slow(std::string& out, std::string_view user, JidServer server, std::uint8_t agent,
                std::uint16_t device);

/// The keyed hash behind the log form: SipHash-1-3 of `user` followed by one
/// 0xFF byte, under `key`.
[[nodiscard]] std::uint64_t log_hash(std::string_view user, const ferrule::ferrobase::support::SipKey& key) noexcept;
/// log_hash of `value` under the process's log key (drawn once per run from
/// the secure random source): the one pseudonym that log lines give people,
/// devices and codes, stable within a run and different in the next.
[[nodiscard]] std::uint64_t log_pseudonym(std::string_view value) noexcept;

}  // namespace jid
}  // namespace ferrule::ferrobase::binary

template <>
struct std::hash<ferrule::ferrobase::binary::Jid> {
  std::size_t operator()(const ferrule::ferrobase::binary::Jid& jid) const noexcept;
};

#endif  // FERRULE_FERROBASE_BINARY_SRC_JID_H
