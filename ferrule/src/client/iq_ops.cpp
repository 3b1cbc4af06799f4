// iq_ops.cpp - the IQ request path of the client: register a waiter under
// a fresh id, write the request, and race the answer against the time
// limit and the end of the connection. The answer is handed over whole, or
// to a streaming handler that reads it from the frame itself.
#include <chrono>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/src/runtime/with_timeout.h"
#include "ferrule/ferrobase/support/spawn.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/request/client_error.h"
#include "ferrule/src/request/parse_error_response.h"

namespace ferrule::client {

namespace support = ferrule::ferrobase::support;
namespace runtime = ferrule::ferrobase::runtime;
using ferrule::ferrobase::runtime::OneShotReceiver;
using ferrule::ferrobase::runtime::OneShotSender;
using request::GeneralError;

namespace {

/// The answer when its type is "result", else the IqError it stands for.
IqResult classify(NodePtr answer) {
  auto verdict = request::parse_error_response(*answer);
  if (verdict) return answer;
  return std::unexpected(IqError::from_response_error(std::move(verdict).error(), std::move(answer)));
}


/// An IQ request's frame and time limit.
struct EncodedQuery {
  std::chrono::nanoseconds timeout;
  SharedBytes frame;
};

/// Encodes `query` under `id` once, before anything is registered: a
/// request that cannot be encoded fails here and sends nothing.
std::expected<EncodedQuery, IqError> encode_info_query(InfoQuery query, const std::string& id) {
  const auto timeout = query.effective_timeout();
  const Node node = ferrule::ferrobase::iq::build_iq_node(std::move(query), id);
  auto encoded = ferrule::ferrobase::binary::encoder::marshal(node);
  if (!encoded) return std::unexpected(IqError::encode_error(GeneralError::from(std::move(encoded).error())));
  return EncodedQuery{.timeout = timeout, .frame = SharedBytes(std::move(*encoded))};
}

}  // namespace

support::Task<IqResult> Client::send_iq(std::string id, IqBody body) {
  auto self = shared_from_this();
  if (auto* query = std::get_if<InfoQuery>(&body)) {
    InfoQuery request = std::move(*query);
    if (!request.id) request.id = std::move(id);
    co_return co_await self->send_info_query(std::move(request));
  }
  SharedBytes bytes = std::get<PreparedStanza>(std::move(body)).bytes;
  SendStep send = [self, bytes = std::move(bytes)]() mutable { return self->send_frame(std::move(bytes)); };
  co_return co_await self->wait_iq_response(std::move(id), ferrule::ferrobase::iq::kDefaultIqTimeout, std::move(send));
}

support::Task<IqResult> Client::send_info_query(InfoQuery query) {
  auto self = shared_from_this();
  std::string id = query.id ? *query.id : self->generate_request_id();
  auto encoded = encode_info_query(std::move(query), id);
  if (!encoded) co_return std::unexpected(std::move(encoded).error());
  SendStep send = [self, frame = std::move(encoded->frame)]() mutable { return self->send_frame(std::move(frame)); };
  co_return co_await self->wait_iq_response(std::move(id), encoded->timeout, std::move(send));
}

support::Task<std::expected<void, IqError>> Client::send_streamed_info_query(InfoQuery query,
                                                                             StreamedIqCallback handler) {
  auto self = shared_from_this();
  std::string id = query.id ? *query.id : self->generate_request_id();
  auto encoded = encode_info_query(std::move(query), id);
  if (!encoded) co_return std::unexpected(std::move(encoded).error());
  const auto timeout = encoded->timeout;
  SendStep send = [self, frame = std::move(encoded->frame)]() mutable { return self->send_frame(std::move(frame)); };

  const auto executor = co_await asio::this_coro::executor;
  auto [called_sender, called] = runtime::make_one_shot<bool>(executor);
  // The frame reader calls the waiter once; the hand-over below tells this
  // request that it happened.
  StreamedIqCallback waiter = [handler = std::move(handler), called_sender = std::move(called_sender)](
                                  StreamedIqPayload payload, bool complete) mutable {
    handler(std::move(payload), complete);
    (void)called_sender.send(true);
  };
  std::move_only_function<support::Task<support::WaitOutcome>()> wait_called = [called = &called] { return called->wait(); };
  auto request = self->exchange(std::move(id), ResponseWaiter::streaming(std::move(waiter)), std::move(send), {},
                                std::move(wait_called));
  auto [ended_first, request_result] = co_await self->race_connection(timeout, std::move(request));
  if (called.take()) co_return std::expected<void, IqError>{};
  if (ended_first) co_return std::unexpected(IqError::not_connected());
  if (!request_result) co_return std::unexpected(IqError::timeout());
  if (!*request_result) co_return std::unexpected(std::move(*request_result).error());
  co_return std::unexpected(IqError::internal_channel_closed());
}

support::Task<std::expected<void, IqError>> Client::exchange(
    std::string id, ResponseWaiter waiter, SendStep send, Hold hold,
    std::move_only_function<support::Task<support::WaitOutcome>()> wait_answer) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto self = shared_from_this();
  if (!self->is_running()) co_return std::unexpected(IqError::not_connected());
  std::uint64_t sequence = 0;
  {
    const std::lock_guard lock(self->waiters_->mutex);
    sequence = self->waiters_->waiters.try_insert(id, std::move(waiter));
  }
  if (sequence == 0) co_return std::unexpected(IqError::duplicate_request_id(std::move(id)));
  WaiterGuard guard(self->waiters_, id, sequence);
  if (!self->is_running()) co_return std::unexpected(IqError::not_connected());

  // The write is shielded from cancellation so that a time limit or the
  // end of the connection never cuts a frame in half; a cancellation that
  // came meanwhile is looked at right after it.
  const auto executor = co_await asio::this_coro::executor;
  auto write = send();
  auto sent = co_await asio::co_spawn(executor, std::move(write),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
  hold.reset();
  if (!sent) co_return std::unexpected(request::iq_error_from_send_failure(std::move(sent).error()));
  const auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return std::unexpected(IqError::timeout());

  auto waiting = wait_answer();
  const auto outcome = co_await std::move(waiting);
  static_cast<void>(outcome);
  // Leaving releases the guard: a no-op when the reader took the entry.
  co_return std::expected<void, IqError>{};
}

support::Task<std::pair<bool, std::optional<std::expected<void, IqError>>>> Client::race_connection(
    Duration timeout, support::Task<std::expected<void, IqError>> request) {
  auto self = shared_from_this();
  // The token is taken first: a connection that ends from here on ends
  // this wait too (a token cancelled already ends it at once).
  const auto token = self->connection_stop_signal();
  const auto executor = co_await asio::this_coro::executor;
  auto limited = runtime::with_timeout(self->runtime_, timeout, std::move(request));
  auto ended = token->cancelled();
  auto [order, request_error, request_result, ended_error, ended_outcome] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(limited), asio::deferred),
                                                       asio::co_spawn(executor, std::move(ended), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (request_error) support::on_stray_exception("IQ request", request_error);
  if (ended_error) support::on_stray_exception("IQ connection watch", ended_error);
  static_cast<void>(ended_outcome);
  std::optional<std::expected<void, IqError>> result;
  if (request_result) result.emplace(std::move(*request_result));
  co_return std::pair<bool, std::optional<std::expected<void, IqError>>>(order[0] == 1, std::move(result));
}

support::Task<IqResult> Client::wait_iq_response(std::string id, Duration timeout, SendStep send, Hold hold) {
  co_await asio::this_coro::throw_if_cancelled(false);
  auto self = shared_from_this();
  const auto executor = co_await asio::this_coro::executor;
  auto [sender, receiver] = runtime::make_one_shot<NodePtr>(executor);
  std::move_only_function<support::Task<support::WaitOutcome>()> wait_answer = [receiver = &receiver] { return receiver->wait(); };
  auto request = self->exchange(std::move(id), ResponseWaiter::response(std::move(sender)), std::move(send),
                                std::move(hold), std::move(wait_answer));
  auto [ended_first, request_result] = co_await self->race_connection(timeout, std::move(request));

  // An answer that has been handed over wins, even when the time limit or
  // the end of the connection came in the same turn.
  if (auto answer = receiver.take()) co_return classify(std::move(*answer));
  if (ended_first) co_return std::unexpected(IqError::not_connected());
  if (!request_result) co_return std::unexpected(IqError::timeout());
  if (!*request_result) co_return std::unexpected(std::move(*request_result).error());
  // The channel closed without an answer: the waiter was dropped.
  co_return std::unexpected(IqError::internal_channel_closed());
}

}  // namespace ferrule::client
