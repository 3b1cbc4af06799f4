// parse_error_response.h - the classification of an IQ answer node: a
// result, a disconnect node, a server error or an answer of another type.
//
//   const auto verdict = parse_error_response(*answer);
//   if (!verdict) return IqError::from_response_error(verdict.error(), answer);
#ifndef FERRULE_SRC_REQUEST_PARSE_ERROR_RESPONSE_H
#define FERRULE_SRC_REQUEST_PARSE_ERROR_RESPONSE_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "ferrule/src/request/iq_response_error.h"

namespace ferrule::request {

/// Success for type "result". Otherwise, in this order: Disconnected for a
/// "stream:error" or "xmlstreamend" node; UnexpectedResponseType (none)
/// without a "type"; ServerError for type "error", read from the first
/// "error" child (without one: code 0, text "Malformed error response");
/// UnexpectedResponseType with the type for any other type. Never fails
/// on odd input: every node gets a verdict.
[[nodiscard]] std::expected<void, IqResponseError> parse_error_response(const Node& node);

/// The server error of an "error" child: "code" as an unsigned decimal
/// number ("+" allowed) cut to its low 16 bits (0 when absent or not a
/// number), "text" (empty when absent), "type" when present, "backoff" when
/// it is a number below 2^32.
[[nodiscard]] ServerErrorCode read_server_error(const Node& error_child);

/// `text` as an unsigned decimal number with an optional leading "+"; none
/// when it is empty, has any other character or exceeds 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) noexcept;

}  // namespace ferrule::request

#endif  // FERRULE_SRC_REQUEST_PARSE_ERROR_RESPONSE_H
