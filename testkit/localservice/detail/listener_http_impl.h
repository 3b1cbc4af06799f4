// listener_http_impl.h - the body of serve_http: the first request of a
// connection and the plain HTTP answers. Included only by the units that
// instantiate it for one stream type each (see listener_streams.h).
#ifndef TESTKIT_LOCALSERVICE_DETAIL_LISTENER_HTTP_IMPL_H
#define TESTKIT_LOCALSERVICE_DETAIL_LISTENER_HTTP_IMPL_H

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "testkit/localservice/detail/listener.h"
#include "testkit/localservice/detail/listener_streams.h"
#include "testkit/localservice/detail/service_core.h"

namespace testkit::localservice::detail {

namespace listener_http {

/// Limit on a request's body: only small requests are expected.
inline constexpr std::uint32_t kRequestBodyLimit = 64 * 1024;

/// The reason phrase of `status`.
[[nodiscard]] inline std::string_view reason_of(unsigned status) {
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return reason.empty() ? std::string_view("Unknown") : std::string_view(reason.data(), reason.size());
}

/// The answer to a path nothing is served at.
[[nodiscard]] inline HttpResponse not_found() {
  HttpResponse response;
  response.status = 404;
  response.content_type = "text/plain";
  return response;
}

/// The request line and its fields, as the journal records them.
[[nodiscard]] inline std::string request_text(const ListenerRequest& request) {
  std::string text = std::string(request.method_string()) + " " + std::string(request.target());
  for (const auto& field : request) text += "\n  " + std::string(field.name_string()) + ": " + std::string(field.value());
  return text;
}

/// Writes `response` to `*stream_ptr`, as its delivery says, then closes.
/// The stream belongs to the caller's frame, which awaits this.
template <class Stream>
ferrule::ferrobase::support::Task<void> answer(std::shared_ptr<ServiceCore> core, Stream* stream_ptr,
                                               HttpResponse response) {
  auto& stream = *stream_ptr;
  const auto& body = response.body;
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason_of(response.status)) +
                     "\r\nContent-Type: " + response.content_type + "\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  boost::beast::get_lowest_layer(stream).expires_never();
  auto [head_error, head_size] = co_await asio::async_write(stream, asio::buffer(head), kListenerTuple);
  if (head_error) co_return;
  const std::size_t limit = std::min(body.size(), response.delivery.truncate_after.value_or(body.size()));
  const std::size_t chunk = response.delivery.chunk == 0 ? std::max<std::size_t>(limit, 1) : response.delivery.chunk;
  for (std::size_t offset = 0; offset < limit; offset += chunk) {
    if (offset > 0 && response.delivery.pause > std::chrono::steady_clock::duration::zero()) {
      const auto outcome = co_await core->clock->wait_for(response.delivery.pause);
      if (outcome != ferrule::ferrobase::support::WaitOutcome::Reached) co_return;
    }
    const auto size = std::min(chunk, limit - offset);
    auto [error, written] =
        co_await asio::async_write(stream, asio::buffer(body.data() + offset, size), kListenerTuple);
    if (error) co_return;
  }
  if (limit < body.size()) co_return;  // truncated: the connection just ends
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    boost::beast::get_lowest_layer(stream).expires_after(kSetupLimit);
    const auto [error] = co_await stream.async_shutdown(kListenerTuple);
    (void)error;
  } else {
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
}

}  // namespace listener_http

template <class Stream>
ferrule::ferrobase::support::Task<void> serve_http(std::shared_ptr<ServiceCore> core, Stream stream) {
  boost::beast::flat_buffer buffer;
  boost::beast::http::request_parser<boost::beast::http::string_body> parser;
  parser.body_limit(listener_http::kRequestBodyLimit);
  boost::beast::get_lowest_layer(stream).expires_after(kSetupLimit);
  const auto [error, size] = co_await boost::beast::http::async_read(stream, buffer, parser, kListenerTuple);
  if (error) co_return;
  auto request = parser.release();
  if (boost::beast::websocket::is_upgrade(request)) {
    if (request.target() != kChatPath) {
      // A named response: GCC 12 destroys an aggregate temporary that is
      // handed to a coroutine inside a co_await expression twice.
      auto response = listener_http::not_found();
      co_await listener_http::answer(core, &stream, std::move(response));
      co_return;
    }
    // The WebSocket takes the rest of the stream; nothing of the body was read.
    co_await serve_chat(std::move(core), std::move(stream), std::move(request));
    co_return;
  }
  core->journal.record(0, EntryKind::HttpRequest, listener_http::request_text(request));
  const auto* route = core->routes.find(request.target());
  auto response = route != nullptr ? *route : listener_http::not_found();
  co_await listener_http::answer(core, &stream, std::move(response));
}

}  // namespace testkit::localservice::detail

#endif  // TESTKIT_LOCALSERVICE_DETAIL_LISTENER_HTTP_IMPL_H
