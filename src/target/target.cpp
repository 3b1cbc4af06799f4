#include "src/target/target.h"

#include <array>
#include <cstdint>

#include "ferrule/ferrobase/binary/src/jid.h"

namespace orvo::target {

namespace {

constexpr std::string_view kUserServer = ferrule::ferrobase::binary::jid::kUserServer;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one code point at `i`; nothing when the bytes there are not a
// complete, valid UTF-8 sequence. `length` is how many bytes form the valid
// prefix of the sequence (at least 1), which a lossy decoder skips.
std::optional<char32_t> decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto c = static_cast<unsigned char>(text[i]);
  length = 1;
  if (c < 0x80) return c;
  std::size_t need = 0;
  char32_t value = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    value = c & 0x0F;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    value = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return std::nullopt;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= text.size()) return std::nullopt;
    const auto n = static_cast<unsigned char>(text[i + k]);
    if (n < (k == 1 ? low : 0x80) || n > (k == 1 ? high : 0xBF)) return std::nullopt;
    value = (value << 6) | (n & 0x3F);
    length = k + 1;
  }
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_short_link_host(std::string_view host) { return host == kShortLinkHost || host == kShortLinkHostWww; }
bool is_send_host(std::string_view host) { return host == kApiHost || host == kWebHost; }

std::string_view trim_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// The host (lower case) and the rest after its "/", for "http(s)://" links
// written in lower case.
struct WebLink {
  std::string host;
  std::string_view rest;
};
std::optional<WebLink> web_link(std::string_view path) {
  std::string_view after;
  if (path.starts_with("https://")) after = path.substr(8);
  else if (path.starts_with("http://")) after = path.substr(7);
  else return std::nullopt;
  const auto slash = after.find('/');
  WebLink link;
  link.host = ascii_lower(after.substr(0, slash));
  link.rest = slash == std::string_view::npos ? std::string_view{} : after.substr(slash + 1);
  return link;
}

std::optional<std::string> phone_query(std::string_view query) {
  const auto value = query_value(query, "phone");
  if (!value) return std::nullopt;
  return normalize_phone(*value);
}

std::optional<std::string> scheme_rest(std::string_view lower_path) {
  for (const std::string_view scheme : {"zaravuzu-send:", "zaravuzu:"}) {
    if (lower_path.starts_with(scheme)) return std::string(lower_path.substr(scheme.size()));
  }
  return std::nullopt;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    const auto c = decode_at(text, start, length);
    if (!c || !is_white_space(*c)) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t length = 0;
    const auto c = decode_at(text, begin, length);
    if (!c || begin + length != end || !is_white_space(*c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::pair<std::string_view, std::string_view> split_link(std::string_view text) {
  text = text.substr(0, text.find('#'));
  const auto question = text.find('?');
  if (question == std::string_view::npos) return {text, {}};
  return {text.substr(0, question), text.substr(question + 1)};
}

std::optional<std::string_view> query_value(std::string_view query, std::string_view name) {
  while (true) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    const auto equals = piece.find('=');
    if (equals != std::string_view::npos && piece.substr(0, equals) == name) return piece.substr(equals + 1);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = 0;
    if (decode_at(bytes, i, length)) {
      out.append(bytes, i, length);
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += length;
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool keep = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (keep) {
      out += c;
      continue;
    }
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

std::optional<std::string> normalize_phone(std::string_view text) {
  const auto decoded = percent_decode(text);
  if (decoded.empty()) return std::nullopt;
  std::string digits;
  for (const char c : decoded) {
    if (c >= '0' && c <= '9') {
      digits += c;
      continue;
    }
    if (c == ' ' || c == '(' || c == ')' || c == '+' || c == '-' || c == '.') continue;
    return std::nullopt;
  }
  if (digits.size() < 6 || digits.size() > 15) return std::nullopt;
  return digits;
}

std::optional<std::string> phone_of_user_jid(std::string_view jid) {
  const auto at = jid.find('@');
  if (at == std::string_view::npos || jid.substr(at + 1) != kUserServer) return std::nullopt;
  const auto user = jid.substr(0, at);
  if (user.size() < 6 || user.size() > 15) return std::nullopt;
  for (const char c : user) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(user);
}

std::optional<Target> parse(std::string_view text) {
  // The trimmed text, split into the path and the query of a link.
  const auto trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  const auto [path, query] = split_link(trimmed);
  const auto lower = ascii_lower(path);
  const auto link = web_link(path);  // "https://" and "http://" count only in lower case

  // The phone number: from the query of a scheme or send link, from the last
  // segment of a short link, or from the whole text.
  std::optional<std::string> number;
  if (scheme_rest(lower)) {
    number = phone_query(query);
  } else if (link) {
    if (is_short_link_host(link->host)) {
      auto rest = link->rest;
      while (rest.ends_with('/')) rest.remove_suffix(1);
      const auto segment = rest.substr(rest.rfind('/') == std::string_view::npos ? 0 : rest.rfind('/') + 1);
      if (!segment.empty()) number = normalize_phone(segment);
      if (!number) number = phone_query(query);
    } else if (is_send_host(link->host)) {
      number = phone_query(query);
    }
  } else if (lower.starts_with(std::string(kShortLinkHost) + "/")) {
    number = normalize_phone(path.substr(kShortLinkHost.size() + 1));
  } else {
    number = normalize_phone(path);
  }

  const auto decoded_text = [&]() -> std::optional<std::string> {
    const auto value = query_value(query, "text");
    if (!value) return std::nullopt;
    auto decoded = percent_decode(*value);
    if (is_blank(decoded)) return std::nullopt;
    return decoded;
  };

  // A number names a chat; the link's text goes into its composer.
  if (number) return Chat{*number + "@" + std::string(kUserServer), decoded_text()};

  // Without a number: a share link with a text asks which chat it goes to.
  if (path.empty() || query_value(query, "phone")) return std::nullopt;
  bool is_share_form = false;
  if (const auto rest = scheme_rest(lower)) {
    const auto inner = trim_slashes(*rest);
    is_share_form = inner.empty() || inner == "send";
  } else if (link && is_send_host(link->host)) {
    is_share_form = trim_slashes(link->rest) == "send";
  } else if (link && is_short_link_host(link->host)) {
    is_share_form = trim_slashes(link->rest).empty();
  }
  if (!is_share_form) return std::nullopt;
  auto shared = decoded_text();
  if (!shared) return std::nullopt;
  return Share{std::move(*shared)};
}

}  // namespace orvo::target
