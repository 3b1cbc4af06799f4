// listener_streams.h - the per-stream halves of the listener.
//
// The HTTP side (reading the first request, plain answers) and the chat
// WebSocket side are templates over the stream, and Beast's instantiations
// of them are what compiling the listener costs. They are spread over units
// of similar cost, so they build in parallel and are cached apart:
//
//   listener_http_plain.cpp     serve_http<PlainStream>
//   listener_http_tls.cpp       serve_http<TlsStream>, serve_tls
//   listener_chat_session.cpp   serve_chat<PlainStream>, serve_chat<TlsStream>
//   listener_chat_accept_*.cpp, the chat channel's WebSocket operations
//   listener_chat_read.cpp,     (listener_chat_channel.h)
//   listener_chat_write.cpp,
//   listener_chat_reset.cpp
//
// The body of serve_http is in listener_http_impl.h, which only its two
// units include.
#ifndef TESTKIT_LOCALSERVICE_DETAIL_LISTENER_STREAMS_H
#define TESTKIT_LOCALSERVICE_DETAIL_LISTENER_STREAMS_H

#include <chrono>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "ferrule/ferrobase/support/async_fwd.h"

namespace testkit::localservice::detail {

struct ServiceCore;

using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<PlainStream>;
/// A request as the listener reads it.
using ListenerRequest = boost::beast::http::request<boost::beast::http::string_body>;

/// Completion of the listener's awaited operations: (error, results...).
inline constexpr auto kListenerTuple = asio::as_tuple(asio::use_awaitable);
/// Time a connection may take for its TLS handshake and first request, for
/// the chat WebSocket's handshake and for a TLS goodbye: a stalled peer
/// cannot hold the service's sockets.
inline constexpr std::chrono::seconds kSetupLimit{30};

/// Reads the first request from `stream`. A chat upgrade goes to
/// serve_chat; any other request is journalled and answered from the core's
/// routes (404 when none matches), then the connection closes.
template <class Stream>
[[nodiscard]] ferrule::ferrobase::support::Task<void> serve_http(std::shared_ptr<ServiceCore> core, Stream stream);

/// Accepts the chat WebSocket upgrade `request` on `stream` and runs a chat
/// session on it until the session ends.
template <class Stream>
[[nodiscard]] ferrule::ferrobase::support::Task<void> serve_chat(std::shared_ptr<ServiceCore> core, Stream stream,
                                                                 ListenerRequest request);

/// Runs the server's TLS handshake on `socket` with `context`, then
/// serve_http on the TLS stream.
[[nodiscard]] ferrule::ferrobase::support::Task<void> serve_tls(std::shared_ptr<ServiceCore> core,
                                                               asio::ip::tcp::socket socket,
                                                               std::shared_ptr<asio::ssl::context> context);

extern template ferrule::ferrobase::support::Task<void> serve_http<PlainStream>(std::shared_ptr<ServiceCore>,
                                                                                PlainStream);
extern template ferrule::ferrobase::support::Task<void> serve_http<TlsStream>(std::shared_ptr<ServiceCore>,
                                                                              TlsStream);
extern template ferrule::ferrobase::support::Task<void> serve_chat<PlainStream>(std::shared_ptr<ServiceCore>,
                                                                                PlainStream, ListenerRequest);
extern template ferrule::ferrobase::support::Task<void> serve_chat<TlsStream>(std::shared_ptr<ServiceCore>,
                                                                              TlsStream, ListenerRequest);

}  // namespace testkit::localservice::detail

#endif  // TESTKIT_LOCALSERVICE_DETAIL_LISTENER_STREAMS_H
