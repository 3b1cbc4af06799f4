// parse_error_response.cpp - classification of IQ answers.
#include "ferrule/src/request/parse_error_response.h"
#include "ferrule/ferrobase/binary/src/node_lookup.h"

#include <charconv>
#include <limits>
#include <string>

namespace ferrule::request {

namespace {

constexpr std::string_view kMalformedErrorText = "Malformed error response";

std::optional<std::string> attr_text(const Node& node, std::string_view key) {
  const auto value = node.attr_str(key);
  if (!value) return std::nullopt;
  return value->str();
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

ServerErrorCode read_server_error(const Node& error_child) {
  ServerErrorCode error;
  if (const auto code = attr_text(error_child, "code")) {
    // A code beyond 16 bits is unreadable, not cut: its low bits would name
    // another error (65,965 would read as 429 and start a rate-limit back-off).
    const auto value = parse_unsigned_decimal(*code).value_or(0);
    error.code = value <= std::numeric_limits<std::uint16_t>::max() ? static_cast<std::uint16_t>(value) : 0;
  }
  error.text = attr_text(error_child, "text").value_or(std::string());
  error.error_type = attr_text(error_child, "type");
  if (const auto backoff = attr_text(error_child, "backoff")) {
    const auto seconds = parse_unsigned_decimal(*backoff);
    if (seconds && *seconds <= std::numeric_limits<std::uint32_t>::max()) {
      error.backoff = static_cast<std::uint32_t>(*seconds);
    }
  }
  return error;
}

std::expected<void, IqResponseError> parse_error_response(const Node& node) {
  const auto tag = node.tag.view();
  if (tag == "stream:error" || tag == "xmlstreamend") return std::unexpected(IqResponseError::disconnected(node));
  const auto type = attr_text(node, "type");
  if (!type) return std::unexpected(IqResponseError::unexpected_response_type(std::nullopt));
  if (*type == "result") return {};
  if (*type != "error") return std::unexpected(IqResponseError::unexpected_response_type(type));
  const Node* error_child = child_by_tag(node, "error");
  if (error_child == nullptr) {
    return std::unexpected(IqResponseError::server_error(ServerErrorCode{.code = 0,
                                                                         .text = std::string(kMalformedErrorText),
                                                                         .error_type = std::nullopt,
                                                                         .backoff = std::nullopt}));
  }
  return std::unexpected(IqResponseError::server_error(read_server_error(*error_child)));
}

}  // namespace ferrule::request
