#include "testkit/localservice/tests/support/wire_client.h"

#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "ferrule/ferrobase/binary/src/decoder.h"
#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/zlib_pool.h"
#include "ferrule/ferrobase/noise/src/handshake.h"
#include "ferrule/ferrobase/src/socket/noise_socket.h"
#include "ferrule/ferrobase/support/try.h"
#include "ferrule/transports/websocket/src/tls_config.h"
#include "ferrule/transports/websocket/src/websocket_transport.h"

namespace testkit::localservice::e2e {

using ferrule::ferrobase::binary::SharedBytes;
using ferrule::ferrobase::support::Task;
namespace noise = ferrule::ferrobase::noise;
namespace transport = ferrule::ferrobase::transport;

struct WireClient::Pool {
  asio::thread_pool blocking{1};
  std::shared_ptr<ferrule::transports::websocket::WebSocketTransportFactory> factory;
};

namespace {

std::unexpected<std::string> fail(std::string text) {
  return std::unexpected(std::move(text));
}

}  // namespace

WireClient::WireClient(transport::TransportConnection connection)
    : connection_(std::move(connection)), pool_(std::make_unique<Pool>()) {}

WireClient::~WireClient() {
  socket_.reset();
  pool_->blocking.join();
}

Task<std::expected<std::unique_ptr<WireClient>, std::string>> WireClient::connect(std::string url,
                                                                                  std::optional<std::string> ca_pem) {
  ferrule::transports::websocket::TlsTrust trust;
  if (ca_pem) trust.extra_roots_pem.push_back(*ca_pem);
  ferrule::transports::websocket::WebSocketTransportConfig config;
  config.tls_config = ferrule::transports::websocket::make_tls_client_config(trust);
  config.url = std::move(url);
  auto factory = std::make_shared<ferrule::transports::websocket::WebSocketTransportFactory>(std::move(config));
  auto connection = co_await factory->create_transport();
  if (!connection) co_return fail(connection.error().message);
  auto first = co_await connection->events.receive();
  if (!first || !std::holds_alternative<transport::Connected>(*first)) co_return fail("no Connected event first");
  auto client = std::unique_ptr<WireClient>(new WireClient(std::move(*connection)));
  client->pool_->factory = std::move(factory);
  co_return client;
}

Task<std::expected<SharedBytes, std::string>> WireClient::receive_frame() {
  for (;;) {
    if (auto frame = decoder_.next_frame()) co_return std::move(*frame);
    if (closed_) co_return fail("connection closed: " + close_reason_);
    auto event = co_await connection_.events.receive();
    if (!event) {
      closed_ = true;
      close_reason_ = "event stream ended";
      continue;
    }
    if (auto* data = std::get_if<transport::DataReceived>(&*event)) {
      decoder_.push(data->data);
      continue;
    }
    if (auto* gone = std::get_if<transport::Disconnected>(&*event)) {
      closed_ = true;
      close_reason_ = transport::to_string(gone->reason);
    }
  }
}

Task<std::expected<void, std::string>> WireClient::send_first(Bytes client_hello) {
  const auto intro = noise::framing::build_intro(std::nullopt);
  auto frame = noise::framing::encode_frame(client_hello, intro.bytes);
  if (!frame) co_return fail(frame.error().message());
  auto sent = co_await connection_.transport->send(SharedBytes(std::move(*frame)));
  if (!sent) co_return fail(sent.error().message);
  co_return std::expected<void, std::string>{};
}

void WireClient::install(noise::TransportKeys keys, asio::any_io_executor executor) {
  keys_ = keys;
  socket_ = std::make_unique<ferrule::ferrobase::socket::NoiseSocket>(
      ferrule::ferrobase::socket::NoiseSocketRuntime{std::move(executor), pool_->blocking.get_executor()},
      connection_.transport, keys.send, keys.receive);
}

Task<std::expected<std::unique_ptr<WireClient>, std::string>> WireClient::connect_xx(
    std::string url, std::optional<std::string> ca_pem, noise::NoiseKeyPair static_pair, Bytes payload,
    noise::TrustAnchor anchor, const ferrule::ferrobase::support::Clock* clock) {
  auto wire = co_await connect(std::move(url), std::move(ca_pem));
  if (!wire) co_return std::unexpected(wire.error());
  auto handshake = (*wire)->handshake_xx(static_pair, std::move(payload), std::move(anchor), clock);
  auto done = co_await std::move(handshake);
  if (!done) co_return std::unexpected(done.error());
  co_return std::move(*wire);
}

Task<std::expected<HandshakeSummary, std::string>> WireClient::handshake_xx(noise::NoiseKeyPair static_pair,
                                                                            Bytes payload,
                                                                            noise::TrustAnchor anchor,
                                                                            const ferrule::ferrobase::support::Clock* clock) {
  auto xx = noise::XxHandshake::create(static_pair, std::move(payload), noise::kPrologue, anchor);
  ORVO_CO_TRY_VOID(co_await send_first(xx.client_hello()));
  ORVO_CO_TRY(server_hello, co_await receive_frame());
  auto finish = xx.read_server_hello(server_hello, *clock);
  if (!finish) co_return fail(finish.error().message());
  auto finish_frame = noise::framing::encode_frame(*finish);
  if (!finish_frame) co_return fail(finish_frame.error().message());
  auto sent = co_await connection_.transport->send(SharedBytes(std::move(*finish_frame)));
  if (!sent) co_return fail(sent.error().message);
  auto result = std::move(xx).finish();
  if (!result) co_return fail(result.error().message());
  install(result->keys, co_await asio::this_coro::executor);
  HandshakeSummary summary;
  summary.pattern = "XX";
  summary.cert = result->cert;
  co_return summary;
}

Task<std::expected<HandshakeSummary, std::string>> WireClient::handshake_ik(noise::NoiseKeyPair static_pair,
                                                                            noise::Key32 server_key, Bytes payload,
                                                                            noise::TrustAnchor anchor,
                                                                            const ferrule::ferrobase::support::Clock* clock) {
  auto ik = noise::IkHandshake::create(static_pair, server_key, std::move(payload), noise::kPrologue);
  auto hello = ik.client_hello();
  if (!hello) co_return fail(hello.error().message());
  ORVO_CO_TRY_VOID(co_await send_first(std::move(*hello)));
  ORVO_CO_TRY(server_hello, co_await receive_frame());
  auto outcome = std::move(ik).read_server_hello(server_hello);
  if (!outcome) co_return fail(outcome.error().message());
  HandshakeSummary summary;
  if (auto* complete = std::get_if<noise::IkComplete>(&*outcome)) {
    install(complete->keys, co_await asio::this_coro::executor);
    summary.pattern = "IK";
    co_return summary;
  }
  auto& seed = std::get<noise::IkFallback>(*outcome).seed;
  auto fallback = noise::XxFallbackHandshake::create(std::move(seed), noise::kPrologue, anchor);
  auto finish = fallback.read_server_hello(*clock);
  if (!finish) co_return fail(finish.error().message());
  auto finish_frame = noise::framing::encode_frame(*finish);
  if (!finish_frame) co_return fail(finish_frame.error().message());
  auto sent = co_await connection_.transport->send(SharedBytes(std::move(*finish_frame)));
  if (!sent) co_return fail(sent.error().message);
  auto result = std::move(fallback).finish();
  if (!result) co_return fail(result.error().message());
  install(result->keys, co_await asio::this_coro::executor);
  summary.pattern = "XXfallback";
  summary.cert = result->cert;
  co_return summary;
}

Task<std::expected<void, std::string>> WireClient::send_node(Node node) {
  if (!socket_) co_return fail("no handshake yet");
  auto marshalled = ferrule::ferrobase::binary::encoder::marshal(node);
  if (!marshalled) co_return fail(marshalled.error().to_string());
  auto sent = co_await socket_->send_frame(SharedBytes(std::move(*marshalled)));
  if (!sent) co_return fail(sent.error().message() + ": " + sent.error().source_text());
  co_return std::expected<void, std::string>{};
}

Task<std::expected<void, std::string>> WireClient::send_sealed(Bytes plaintext, bool tamper) {
  if (!keys_) co_return fail("no handshake yet");
  auto sealed = noise::seal_with_counter(*keys_->send, raw_send_counter_++, plaintext);
  if (!sealed) co_return fail(sealed.error().message());
  if (tamper) sealed->back() ^= 0x01;
  auto frame = noise::framing::encode_frame(*sealed);
  if (!frame) co_return fail(frame.error().message());
  co_return co_await send_raw(std::move(*frame));
}

Task<std::expected<void, std::string>> WireClient::send_raw(Bytes bytes) {
  auto sent = co_await connection_.transport->send(SharedBytes(std::move(bytes)));
  if (!sent) co_return fail(sent.error().message);
  co_return std::expected<void, std::string>{};
}

Task<std::expected<Node, std::string>> WireClient::receive_node() {
  if (!keys_) co_return fail("no handshake yet");
  ORVO_CO_TRY(frame, co_await receive_frame());
  const auto counter = receive_counter_++;
  auto plaintext = noise::open_with_counter(*keys_->receive, counter, frame);
  if (!plaintext) co_return fail("frame " + std::to_string(counter) + " does not open: " + plaintext.error().message());
  const SharedBytes opened(std::move(*plaintext));
  auto unpacked = ferrule::ferrobase::binary::unpack_frame(opened);
  if (!unpacked) co_return fail(unpacked.error().to_string());
  auto node = ferrule::ferrobase::binary::unmarshal_ref(unpacked->span());
  if (!node) co_return fail(node.error().to_string());
  co_return node->to_owned();
}

Task<std::string> WireClient::wait_closed() {
  while (!closed_) {
    auto event = co_await connection_.events.receive();
    if (!event) {
      closed_ = true;
      close_reason_ = "event stream ended";
      break;
    }
    if (auto* gone = std::get_if<transport::Disconnected>(&*event)) {
      closed_ = true;
      close_reason_ = transport::to_string(gone->reason);
    }
  }
  co_return close_reason_;
}

Task<void> WireClient::disconnect() {
  socket_.reset();
  co_await connection_.transport->disconnect();
}

}  // namespace testkit::localservice::e2e
