// iq_response_error.h - what can go wrong while one IQ request waits for
// its answer, as the stanza layer sees it: no answer in time, no
// connection, a disconnect node, a server error, an answer of an
// unexpected type, or a closed answer channel. The client's own IqError
// (iq_error.h) has a variant of the same name for each, and can carry one
// of these whole (IqError::Unclassified).
#ifndef FERRULE_SRC_REQUEST_IQ_RESPONSE_ERROR_H
#define FERRULE_SRC_REQUEST_IQ_RESPONSE_ERROR_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/src/request/server_error_code.h"

namespace ferrule::request {

using ferrule::ferrobase::binary::Node;

class IqResponseError {
 public:
  /// In declaration order.
  enum class Kind : std::uint8_t {
    Timeout,
    NotConnected,
    Disconnected,
    ServerError,
    UnexpectedResponseType,
    InternalChannelClosed,
  };

  [[nodiscard]] static IqResponseError timeout() { return IqResponseError(Kind::Timeout); }
  [[nodiscard]] static IqResponseError not_connected() { return IqResponseError(Kind::NotConnected); }
  /// A "stream:error" or "xmlstreamend" node that arrived under the id.
  [[nodiscard]] static IqResponseError disconnected(Node node);
  [[nodiscard]] static IqResponseError server_error(ServerErrorCode error);
  /// The answer's type, or none when it has no "type".
  [[nodiscard]] static IqResponseError unexpected_response_type(std::optional<std::string> got);
  [[nodiscard]] static IqResponseError internal_channel_closed() { return IqResponseError(Kind::InternalChannelClosed); }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The disconnect node (Disconnected only), else null.
  [[nodiscard]] const Node* disconnect_node() const noexcept { return node_.get(); }
  /// The server's error (ServerError only), else null.
  [[nodiscard]] const ServerErrorCode* server_error() const noexcept {
    return server_ ? &*server_ : nullptr;
  }
  /// The answer's type (UnexpectedResponseType only; its inner value is
  /// none when the answer had no type), else null.
  [[nodiscard]] const std::optional<std::string>* got() const noexcept {
    return kind_ == Kind::UnexpectedResponseType ? &got_ : nullptr;
  }

  /// The display text, e.g. "received unexpected IQ response type: Some(\"get\")".
  [[nodiscard]] std::string message() const;
  /// The variant name and its fields, e.g. `Disconnected(Node { .. })`.
  [[nodiscard]] std::string debug_string(bool pretty = false) const;

  friend bool operator==(const IqResponseError& a, const IqResponseError& b);

 private:
  explicit IqResponseError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  std::shared_ptr<const Node> node_;
  std::optional<ServerErrorCode> server_;
  std::optional<std::string> got_;
};

/// The failure of waiting for one IQ answer; the same type as the stanza
/// layer's reply error.
using IqWaitError = IqResponseError;

/// The variant name of `kind`: "Timeout", "ServerError", ...
[[nodiscard]] std::string_view kind_name(IqResponseError::Kind kind) noexcept;

namespace detail {
/// "received disconnect node during IQ wait: " and the node's debug form.
[[nodiscard]] std::string disconnected_text(const Node& node);
/// "received unexpected IQ response type: " and None or Some("type").
[[nodiscard]] std::string unexpected_type_text(const std::optional<std::string>& got);
}  // namespace detail

}  // namespace ferrule::request

#endif  // FERRULE_SRC_REQUEST_IQ_RESPONSE_ERROR_H
