// stream_error_rule.h - which rule a <stream:error> stanza falls under,
// decided from the stanza alone: a session conflict, one of the six known
// status codes, a malformed-stream report, a pending transport ack, or
// nothing known.
//
//   const auto rule = classify_stream_error(stanza);
//   if (rule.rule == StreamErrorRule::RateLimited) ...
#ifndef FERRULE_SRC_HANDLERS_STREAM_ERROR_STREAM_ERROR_RULE_H
#define FERRULE_SRC_HANDLERS_STREAM_ERROR_STREAM_ERROR_RULE_H

#include <cstdint>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::handlers::stream_error {

enum class StreamErrorRule : std::uint8_t {
  Conflict,        ///< a <conflict type> child with a non-empty type
  ServerClosing,   ///< 515: the server closes the stream (after pairing)
  DeviceRemoved,   ///< 516: the device was removed
  Unauthorized,    ///< 401
  Replaced,        ///< 409: another session replaced this one
  RateLimited,     ///< 429
  Unavailable,     ///< 503
  NotWellFormed,   ///< an <xml-not-well-formed/> child
  AckOwed,         ///< an <ack> child: the server waits for a transport ack
  Unknown,         ///< none of the above
};

/// The rule's name ("Conflict", "RateLimited", ...).
[[nodiscard]] std::string_view debug_name(StreamErrorRule rule) noexcept;

struct StreamErrorClassification {
  StreamErrorRule rule = StreamErrorRule::Unknown;
  /// The "code" attribute as text; empty when absent.
  std::string code;
  /// The conflict's type (Conflict only).
  std::string conflict_type;
  /// The <ack> child's "id" and "class" (AckOwed only; empty when absent).
  std::string ack_id;
  std::string ack_class;

  /// The numeric status of the six coded rules (515, 516, 401, 409, 429,
  /// 503); 0 for the others.
  [[nodiscard]] std::uint16_t status() const noexcept;
};

/// The conflict rule first (a conflict child without a type, or with an
/// empty one, is ignored); then the code, compared as exact three-character
/// text; then the children ("xml-not-well-formed" before "ack").
[[nodiscard]] StreamErrorClassification classify_stream_error(const ferrule::ferrobase::binary::Node& stanza);

}  // namespace ferrule::handlers::stream_error

#endif  // FERRULE_SRC_HANDLERS_STREAM_ERROR_STREAM_ERROR_RULE_H
