#include "ferrule/ferrobase/binary/src/jid.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <ostream>

#include "ferrule/ferrobase/support/debug_format.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/ferrobase/support/siphash.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::binary {
namespace {

using ferrule::ferrobase::support::SipKey;

// [SECTION] decimal components

template <std::uint32_t kMax>
[[nodiscard]] std::expected<std::uint32_t, IntErrorKind> parse_unsigned(std::string_view text) {
  if (text.empty()) return std::unexpected(IntErrorKind::Empty);
  if (text.front() == '+' || text.front() == '-') {
    if (text.size() == 1) return std::unexpected(IntErrorKind::InvalidDigit);
    if (text.front() == '+') text.remove_prefix(1);
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(IntErrorKind::InvalidDigit);
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > kMax) return std::unexpected(IntErrorKind::PosOverflow);
  }
  return value;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes `value` in decimal into `out` (at least 6 bytes); returns the length.
std::size_t format_decimal(std::uint32_t value, char* out) noexcept {
  char tmp[8];
  char* end = tmp + sizeof(tmp);
  char* p = end;
  while (value >= 100) {
    const auto pair = (value % 100) * 2;
    value /= 100;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  }
  if (value >= 10) {
    *--p = kDigitPairs[value * 2 + 1];
    *--p = kDigitPairs[value * 2];
  } else {
    *--p = static_cast<char>('0' + value);
  }
  const auto len = static_cast<std::size_t>(end - p);
  std::memcpy(out, p, len);
  return len;
}

// [SECTION] keyed hash of the log form

const SipKey& log_hash_key() {
  static const SipKey key = [] {
    std::uint64_t words[2] = {0, 0};
    auto* bytes = reinterpret_cast<unsigned char*>(words);
    std::size_t filled = 0;
    while (filled < sizeof(words)) {
      const auto got = getrandom(bytes + filled, sizeof(words) - filled, 0);
      if (got <= 0) {
        std::fprintf(stderr, "the operating system's random source failed\n");
        std::terminate();
      }
      filled += static_cast<std::size_t>(got);
    }
    return SipKey{words[0], words[1]};
  }();
  return key;
}

}  // namespace

namespace jid {

std::uint64_t log_hash(std::string_view user, const SipKey& key) noexcept {
  ferrule::ferrobase::support::SipHasher<1, 3> hasher(key);
  hasher.write(user);
  hasher.write_byte(0xFF);
  return hasher.finish();
}

std::uint64_t log_pseudonym(std::string_view value) noexcept { return log_hash(value, log_hash_key()); }

}  // namespace jid

// [SECTION] integer errors and JidError

std::string_view int_error_text(IntErrorKind kind) noexcept {
  switch (kind) {
    case IntErrorKind::Empty: return "cannot parse integer from empty string";
    case IntErrorKind::InvalidDigit: return "invalid digit found in string";
    case IntErrorKind::PosOverflow: return "number too large to fit in target type";
    case IntErrorKind::NegOverflow: return "number too small to fit in target type";
    case IntErrorKind::Zero: return "number would be zero for non-zero type";
  }
  return "";
}

std::string_view int_error_name(IntErrorKind kind) noexcept {
  switch (kind) {
    case IntErrorKind::Empty: return "Empty";
    case IntErrorKind::InvalidDigit: return "InvalidDigit";
    case IntErrorKind::PosOverflow: return "PosOverflow";
    case IntErrorKind::NegOverflow: return "NegOverflow";
    case IntErrorKind::Zero: return "Zero";
  }
  return "";
}

std::string JidError::to_string() const {
  if (kind_ == Kind::InvalidFormat) return "Invalid JID format: " + text_;
  return "Failed to parse component: " + std::string(int_error_text(int_error_));
}


std::string ParseIntError::debug_string(bool pretty) const {
  return ferrule::ferrobase::support::DebugStruct("ParseIntError", pretty).field("kind", int_error_name(kind)).finish();
}

const ferrule::ferrobase::support::ErrorObject& ParseIntError::as_error() const noexcept {
  using Link = ferrule::ferrobase::support::ErrorValue<ParseIntError>;
  static const Link kLinks[] = {Link(ParseIntError{IntErrorKind::Empty}), Link(ParseIntError{IntErrorKind::InvalidDigit}),
                                Link(ParseIntError{IntErrorKind::PosOverflow}),
                                Link(ParseIntError{IntErrorKind::NegOverflow}), Link(ParseIntError{IntErrorKind::Zero})};
  const auto index = static_cast<std::size_t>(kind);
  return kLinks[index < std::size(kLinks) ? index : 1];
}

std::string JidError::debug_string(bool pretty) const {
  if (kind_ == Kind::InvalidFormat) {
    return ferrule::ferrobase::support::debug_tuple("InvalidFormat", ferrule::ferrobase::support::debug_quoted(text_),
                                                    pretty);
  }
  return ferrule::ferrobase::support::debug_tuple("Parse", ParseIntError{int_error_}.debug_string(pretty), pretty);
}

const ferrule::ferrobase::support::ErrorObject* JidError::cause() const noexcept {
  if (kind_ != Kind::Parse) return nullptr;
  return &ParseIntError{int_error_}.as_error();
}

// [SECTION] server table

namespace jid {

std::string_view server_text(JidServer server) noexcept {
  switch (server) {
    case JidServer::Pn: return kUserServer;
    case JidServer::Lid: return "lid";
    case JidServer::Group: return kGroupServer;
    case JidServer::Broadcast: return "broadcast";
    case JidServer::Newsletter: return "newsletter";
    case JidServer::Hosted: return "hosted";
    case JidServer::HostedLid: return "hosted.lid";
    case JidServer::Zizadurez: return "msgr";
    case JidServer::Interop: return "interop";
    case JidServer::Bot: return "bot";
    case JidServer::Call: return "call";
  }
  return "";
}

std::string_view server_name(JidServer server) noexcept {
  switch (server) {
    case JidServer::Pn: return "Pn";
    case JidServer::Lid: return "Lid";
    case JidServer::Group: return "Group";
    case JidServer::Broadcast: return "Broadcast";
    case JidServer::Newsletter: return "Newsletter";
    case JidServer::Hosted: return "Hosted";
    case JidServer::HostedLid: return "HostedLid";
    case JidServer::Zizadurez: return "Zizadurez";
    case JidServer::Interop: return "Interop";
    case JidServer::Bot: return "Bot";
    case JidServer::Call: return "Call";
  }
  return "";
}

std::optional<JidServer> server_from_code(std::uint8_t code) noexcept {
  if (code > 11 || code == 10) return std::nullopt;
  return static_cast<JidServer>(code);
}

std::optional<JidServer> parse_server(std::string_view text) noexcept {
  static constexpr JidServer kAll[] = {JidServer::Pn,        JidServer::Lid,     JidServer::Group,
                                       JidServer::Broadcast, JidServer::Newsletter, JidServer::Hosted,
                                       JidServer::HostedLid, JidServer::Zizadurez, JidServer::Interop,
                                       JidServer::Bot,       JidServer::Call};
  if (text.empty()) return std::nullopt;
  for (const auto server : kAll) {
    const auto candidate = server_text(server);
    if (candidate.size() == text.size() && candidate == text) return server;
  }
  if (text == kLegacyUserServer) return JidServer::Pn;
  return std::nullopt;
}

bool shows_agent(JidServer server, std::uint8_t agent) noexcept {
  if (agent == 0) return false;
  switch (server) {
    case JidServer::Pn:
    case JidServer::Lid:
    case JidServer::Hosted:
    case JidServer::HostedLid: return false;
    default: return true;
  }
}

std::optional<std::size_t> write_into_buffer(JidBuffer& buffer, std::string_view user, JidServer server,
                                             std::uint8_t agent, std::uint16_t device) noexcept {
  const auto server_str = server_text(server);
  std::size_t pos = 0;
  auto put = [&](std::string_view piece) {
    if (piece.size() > buffer.size() - pos) return false;
    std::memcpy(buffer.data() + pos, piece.data(), piece.size());
    pos += piece.size();
    return true;
  };
  if (user.empty()) {
    if (!put(server_str)) return std::nullopt;
    return pos;
  }
  char number[8];
  if (!put(user)) return std::nullopt;
  if (shows_agent(server, agent)) {
    if (!put(".") || !put({number, format_decimal(agent, number)})) return std::nullopt;
  }
  if (device != 0) {
    if (!put(":") || !put({number, format_decimal(device, number)})) return std::nullopt;
  }
  if (!put("@") || !put(server_str)) return std::nullopt;
  return pos;
}

void write_slow(std::string& out, std::string_view user, JidServer server, std::uint8_t agent,
                std::uint16_t device) {
  if (user.empty()) {
    out += server_text(server);
    return;
  }
  char number[8];
  out += user;
  if (shows_agent(server, agent)) {
    out += '.';
    out.append(number, format_decimal(agent, number));
  }
  if (device != 0) {
    out += ':';
    out.append(number, format_decimal(device, number));
  }
  out += '@';
  out += server_text(server);
}

}  // namespace jid

// [SECTION] text forms

namespace {

void append_text_form(std::string& out, std::string_view user, JidServer server, std::uint8_t agent,
                      std::uint16_t device) {
  jid::JidBuffer buffer;
  if (const auto len = jid::write_into_buffer(buffer, user, server, agent, device)) {
    out.append(buffer.data(), *len);
    return;
  }
  jid::write_slow(out, user, server, agent, device);
}

CompactText compact_text_form(std::string_view user, JidServer server, std::uint8_t agent,
                              std::uint16_t device) {
  jid::JidBuffer buffer;
  if (const auto len = jid::write_into_buffer(buffer, user, server, agent, device)) {
    return CompactText(std::string_view(buffer.data(), *len));
  }
  std::string out;
  out.reserve(user.size() + 20);
  jid::write_slow(out, user, server, agent, device);
  return CompactText(std::move(out));
}

}  // namespace

std::string Jid::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

void Jid::append_to(std::string& out) const { append_text_form(out, user.view(), server, agent, device); }

CompactText Jid::to_compact_string() const { return compact_text_form(user.view(), server, agent, device); }

bool Jid::eq_str(std::string_view text) const noexcept {
  const auto server_str = jid::server_text(server);
  if (user.empty()) return text == server_str;
  const auto take = [&text](std::string_view piece) {
    if (!text.starts_with(piece)) return false;
    text.remove_prefix(piece.size());
    return true;
  };
  char number[8];
  if (!take(user.view())) return false;
  if (jid::shows_agent(server, agent) && !(take(".") && take({number, format_decimal(agent, number)}))) return false;
  if (device != 0 && !(take(":") && take({number, format_decimal(device, number)}))) return false;
  return take("@") && text == server_str;
}

Jid Jid::with_device(std::uint16_t new_device) const {
  Jid out = *this;
  out.device = new_device;
  return out;
}

std::weak_ordering Jid::compare_user_server(const Jid& a, const Jid& b) noexcept {
  if (const auto user = a.user.view() <=> b.user.view(); user != 0) return user;
  return static_cast<std::uint8_t>(a.server) <=> static_cast<std::uint8_t>(b.server);
}

std::weak_ordering Jid::compare(const Jid& a, const Jid& b) noexcept {
  if (const auto account = compare_user_server(a, b); account != 0) return account;
  if (const auto device = a.device <=> b.device; device != 0) return device;
  if (const auto integrator = a.integrator <=> b.integrator; integrator != 0) return integrator;
  // The server is common here: agents count only where the server shows them.
  if (!jid::shows_agent(a.server, 1)) return std::weak_ordering::equivalent;
  return a.agent <=> b.agent;
}

Jid Jid::to_bare() const {
  Jid out = *this;
  out.device = 0;
  out.agent = 0;
  return out;
}

std::string Jid::to_bare_string() const {
  const auto server_str = jid::server_text(server);
  std::string out;
  out.reserve(user.size() + server_str.size() + 1);
  if (!user.empty()) {
    out += user.view();
    out += '@';
  }
  out += server_str;
  return out;
}

std::shared_ptr<const std::string> Jid::to_bare_arc_str() const {
  jid::JidBuffer buffer;
  if (const auto len = jid::write_into_buffer(buffer, user.view(), server, 0, 0)) {
    return std::make_shared<const std::string>(buffer.data(), *len);
  }
  return std::make_shared<const std::string>(to_bare_string());
}

std::string JidRef::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

void JidRef::append_to(std::string& out) const { append_text_form(out, user.view(), server, agent, device); }

CompactText JidRef::to_compact_string() const { return compact_text_form(user.view(), server, agent, device); }

Jid JidRef::to_jid() const { return Jid{user.to_owned(), server, agent, device, integrator}; }

JidRef JidRef::of(const Jid& jid) noexcept {
  return JidRef{jid.user.is_static() ? TextRef::from_static(jid.user.view()) : TextRef::slice(jid.user.view()),
                jid.server, jid.agent, jid.device, jid.integrator};
}

// [SECTION] parsing

std::expected<Jid, JidError> Jid::parse(std::string_view text) {
  const auto at = text.find('@');
  if (at == std::string_view::npos || at == 0) {
    const auto server_str = at == std::string_view::npos ? text : text.substr(1);
    const auto server = jid::parse_server(server_str);
    if (!server) return std::unexpected(JidError::invalid_format("unknown server '" + std::string(server_str) + "'"));
    return Jid{CompactText(), *server, 0, 0, 0};
  }
  auto user_part = text.substr(0, at);
  const auto server_str = text.substr(at + 1);
  const auto server = jid::parse_server(server_str);

  if (server) {
    std::uint16_t device = 0;
    if (const auto colon = user_part.rfind(':'); colon != std::string_view::npos) {
      if (const auto parsed = parse_unsigned<65535>(user_part.substr(colon + 1))) {
        device = static_cast<std::uint16_t>(*parsed);
      }
      user_part = user_part.substr(0, colon);
    }
    std::uint8_t agent = 0;
    if (*server != JidServer::Lid) {
      if (const auto dot = user_part.rfind('.'); dot != std::string_view::npos) {
        if (const auto parsed = parse_unsigned<255>(user_part.substr(dot + 1))) {
          agent = static_cast<std::uint8_t>(*parsed);
          user_part = user_part.substr(0, dot);
        }
      }
    }
    return Jid{CompactText(user_part), *server, agent, device, 0};
  }

  // Unknown server: report a malformed user part first, then the server.
  if (const auto colon = user_part.rfind(':'); colon != std::string_view::npos) {
    ORVO_TRY_VOID_MAP(parse_unsigned<65535>(user_part.substr(colon + 1)), JidError::parse);
    user_part = user_part.substr(0, colon);
  }
  if (const auto dot = user_part.rfind('.'); dot != std::string_view::npos) {
    const auto parsed = parse_unsigned<65535>(user_part.substr(dot + 1));
    if (parsed && *parsed > 255) {
      return std::unexpected(JidError::invalid_format("Agent component out of range: " + std::to_string(*parsed)));
    }
  }
  return std::unexpected(JidError::invalid_format("unknown server: " + std::string(server_str)));
}

// [SECTION] log form

LogJid::LogJid(const Jid& jid) noexcept
    : user_(jid.user.view()), server_(jid.server), agent_(jid.agent), device_(jid.device) {}

LogJid::LogJid(const JidRef& jid) noexcept
    : user_(jid.user.view()), server_(jid.server), agent_(jid.agent), device_(jid.device) {}

namespace {

void append_hash_tag(std::string& out, std::string_view digits) {
  const auto hash = jid::log_hash(digits, log_hash_key());
  char buf[17];
  std::snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(hash));
  out += "pn#";
  out.append(buf, 16);
}

bool hides_whole_user(JidServer server) {
  return server == JidServer::Pn || server == JidServer::Hosted || server == JidServer::Zizadurez ||
         server == JidServer::Interop;
}

// Length of a leading digit run that ends at a '-' (0 when the user has none).
std::size_t group_phone_prefix(std::string_view user) {
  const auto dash = user.find('-');
  if (dash == std::string_view::npos || dash == 0) return 0;
  for (std::size_t i = 0; i < dash; ++i) {
    if (user[i] < '0' || user[i] > '9') return 0;
  }
  return dash;
}

}  // namespace

void LogJid::append_to(std::string& out) const {
  std::size_t prefix = 0;
  if (!user_.empty()) {
    if (hides_whole_user(server_)) {
      prefix = user_.size();
    } else if (server_ == JidServer::Group || server_ == JidServer::Broadcast) {
      prefix = group_phone_prefix(user_);
    }
  }
  if (prefix == 0) {
    append_text_form(out, user_, server_, agent_, device_);
    return;
  }
  append_hash_tag(out, user_.substr(0, prefix));
  out += user_.substr(prefix);
  char number[8];
  if (jid::shows_agent(server_, agent_)) {
    out += '.';
    out.append(number, format_decimal(agent_, number));
  }
  if (device_ != 0) {
    out += ':';
    out.append(number, format_decimal(device_, number));
  }
  out += '@';
  out += jid::server_text(server_);
}

std::string LogJid::to_string() const {
  std::string out;
  append_to(out);
  return out;
}

// [SECTION] stream output

std::ostream& operator<<(std::ostream& out, const Jid& jid) { return out << jid.to_string(); }
std::ostream& operator<<(std::ostream& out, const JidRef& jid) { return out << jid.to_string(); }
std::ostream& operator<<(std::ostream& out, const LogJid& jid) { return out << jid.to_string(); }
std::ostream& operator<<(std::ostream& out, const JidError& error) { return out << error.to_string(); }
std::ostream& operator<<(std::ostream& out, JidServer server) { return out << jid::server_name(server); }

}  // namespace ferrule::ferrobase::binary

std::size_t std::hash<ferrule::ferrobase::binary::Jid>::operator()(const ferrule::ferrobase::binary::Jid& jid) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(jid.user.view());
  const std::size_t fields = static_cast<std::size_t>(jid.server) | (std::size_t{jid.agent} << 8) |
                             (std::size_t{jid.device} << 16) | (std::size_t{jid.integrator} << 32);
  return h ^ (fields + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}
