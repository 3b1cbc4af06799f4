// iq_error.h - how an IQ request of the protocol client can end other than
// with its answer. Every request (send_iq, the typed requests) returns the
// answer node or one of these:
//
//   auto answer = co_await client->send_iq(id, std::move(query));
//   if (!answer && answer.error().kind() == IqError::Kind::ServerError)
//     retry_after(answer.error().server_error()->backoff);
//
// The wrapped errors of Socket, EncryptSend, ClientState, Unclassified,
// EncodeError and ParseError are not repeated in the text; they are the
// cause (cause()), so a caller that walks the chain finds them typed.
#ifndef FERRULE_SRC_REQUEST_IQ_ERROR_H
#define FERRULE_SRC_REQUEST_IQ_ERROR_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/src/socket/send_error.h"
#include "ferrule/ferrobase/src/socket/socket_error.h"
#include "ferrule/ferrobase/support/error_chain.h"
#include "ferrule/src/request/iq_response_error.h"
#include "ferrule/src/request/server_error_code.h"

namespace ferrule::request {

class ClientError;
using ferrule::ferrobase::socket::EncryptSendError;
using ferrule::ferrobase::socket::SocketError;
using ferrule::ferrobase::support::BoxedError;
using ferrule::ferrobase::support::ErrorObject;
using ferrule::ferrobase::support::GeneralError;

class IqError {
 public:
  /// In declaration order.
  enum class Kind : std::uint8_t {
    Timeout,
    NotConnected,
    Socket,
    EncryptSend,
    ClientState,
    Disconnected,
    ServerError,
    UnexpectedResponseType,
    InternalChannelClosed,
    Unclassified,
    DuplicateRequestId,
    EncodeError,
    ParseError,
  };

  [[nodiscard]] static IqError timeout() { return IqError(Kind::Timeout); }
  [[nodiscard]] static IqError not_connected() { return IqError(Kind::NotConnected); }
  /// Writing to the framed socket failed.
  [[nodiscard]] static IqError socket(SocketError error);
  /// The same, with the socket's error already boxed (shared as it is).
  [[nodiscard]] static IqError socket_boxed(BoxedError socket_error);
  [[nodiscard]] static IqError encrypt_send(EncryptSendError error);
  [[nodiscard]] static IqError client_state(ClientError error);
  [[nodiscard]] static IqError disconnected(Node node);
  /// The server answered with an error; `response` is the whole answer.
  [[nodiscard]] static IqError server_error(ServerErrorCode error, std::shared_ptr<const Node> response);
  [[nodiscard]] static IqError unexpected_response_type(std::optional<std::string> got);
  [[nodiscard]] static IqError internal_channel_closed() { return IqError(Kind::InternalChannelClosed); }
  /// A reply-level error passed on whole.
  [[nodiscard]] static IqError unclassified(IqResponseError error);
  [[nodiscard]] static IqError duplicate_request_id(std::string id);
  [[nodiscard]] static IqError encode_error(GeneralError error);
  [[nodiscard]] static IqError parse_error(GeneralError error);
  /// The reply-level error as the variant of the same name; a server error
  /// gets `response` as its answer node.
  [[nodiscard]] static IqError from_response_error(IqResponseError error, std::shared_ptr<const Node> response);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// Socket: the socket's error; else null.
  [[nodiscard]] const SocketError* socket_error() const noexcept;
  /// EncryptSend: the pipeline's error; else null.
  [[nodiscard]] const EncryptSendError* encrypt_send_error() const noexcept;
  /// ClientState: the client's error; else null.
  [[nodiscard]] const ClientError* client_error() const noexcept;
  /// Disconnected: the disconnect node; else null.
  [[nodiscard]] const Node* disconnect_node() const noexcept {
    return kind_ == Kind::Disconnected ? node_.get() : nullptr;
  }
  /// ServerError: code, text, type and back-off; else null.
  [[nodiscard]] const ServerErrorCode* server_error() const noexcept { return server_ ? &*server_ : nullptr; }
  /// ServerError: the whole answer node; else null.
  [[nodiscard]] const std::shared_ptr<const Node>* response() const noexcept {
    return kind_ == Kind::ServerError ? &node_ : nullptr;
  }
  /// UnexpectedResponseType: the answer's type (none when it had none); else null.
  [[nodiscard]] const std::optional<std::string>* got() const noexcept {
    return kind_ == Kind::UnexpectedResponseType ? &text_ : nullptr;
  }
  /// Unclassified: the reply-level error; else null.
  [[nodiscard]] const IqResponseError* unclassified_error() const noexcept;
  /// DuplicateRequestId: the id; else null.
  [[nodiscard]] const std::string* request_id() const noexcept {
    return kind_ == Kind::DuplicateRequestId ? &*text_ : nullptr;
  }
  /// EncodeError and ParseError: the general error; else null.
  [[nodiscard]] const GeneralError* general_error() const noexcept { return general_ ? &*general_ : nullptr; }

  /// The display text (wrapped errors are not repeated in it).
  [[nodiscard]] std::string message() const;
  /// The variant name and its fields; a server error's answer shows as its
  /// tag in angle brackets.
  [[nodiscard]] std::string debug_string(bool pretty = false) const;
  /// The wrapped error, or null (see the header comment).
  [[nodiscard]] const ErrorObject* cause() const noexcept;

 private:
  explicit IqError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  /// Socket, EncryptSend, ClientState, Unclassified; EncodeError and
  /// ParseError hold their general error's head here.
  BoxedError inner_;
  /// Disconnected: the node; ServerError: the answer.
  std::shared_ptr<const Node> node_;
  std::optional<ServerErrorCode> server_;
  /// UnexpectedResponseType: the type; DuplicateRequestId: the id.
  std::optional<std::string> text_;
  std::optional<GeneralError> general_;
};

/// The variant name of `kind`: "Timeout", "ClientState", ...
[[nodiscard]] std::string_view kind_name(IqError::Kind kind) noexcept;

}  // namespace ferrule::request

#endif  // FERRULE_SRC_REQUEST_IQ_ERROR_H
