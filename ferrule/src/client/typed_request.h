// typed_request.h - requests that know how to build themselves and how to
// read their answer, run by execute_iq:
//
//   auto metadata = co_await execute_iq(client, GroupInfoRequest{.group = group});
//   if (!metadata) log("{}", metadata.error().message());   // an IqError
//
// A typed request is a value with
//   InfoQuery build(std::string_view id) const;           // id and time limit left absent
// and, when its answer carries data,
//   std::expected<R, E> parse(const Node& answer) const;  // E has message()
// execute_iq takes a fresh id, sends the request under it (waiting the
// default 75 seconds) and reads the answer; a reading failure becomes
// IqError::ParseError with the reader's error as its cause. Nothing is
// retried or logged here.
#ifndef FERRULE_SRC_CLIENT_TYPED_REQUEST_H
#define FERRULE_SRC_CLIENT_TYPED_REQUEST_H

#include <concepts>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ferrule/src/client/client.h"

namespace ferrule::client {

/// A request that builds its own InfoQuery.
template <class Spec>
concept TypedIqRequest = requires(const Spec& spec, std::string_view id) {
  { spec.build(id) } -> std::same_as<InfoQuery>;
};

/// A typed request that reads its answer into a value.
template <class Spec>
concept ParsingIqRequest = TypedIqRequest<Spec> && requires(const Spec& spec, const Node& answer) {
  { spec.parse(answer).has_value() } -> std::convertible_to<bool>;
};

/// What execute_iq gives back for `Spec`: the parsed value, or nothing.
template <class Spec>
struct TypedIqResult {
  using type = void;
};
template <ParsingIqRequest Spec>
struct TypedIqResult<Spec> {
  using type = typename decltype(std::declval<const Spec&>().parse(std::declval<const Node&>()))::value_type;
};

/// Runs `spec` on `client`: its value, or the request's IqError.
template <TypedIqRequest Spec>
[[nodiscard]] ferrule::ferrobase::support::Task<std::expected<typename TypedIqResult<Spec>::type, IqError>>
execute_iq(std::shared_ptr<Client> client, Spec spec) {
  std::string id = client->generate_request_id();
  InfoQuery query = spec.build(id);
  auto answer = co_await client->send_iq(std::move(id), std::move(query));
  if (!answer) co_return std::unexpected(std::move(answer).error());
  if constexpr (ParsingIqRequest<Spec>) {
    auto parsed = spec.parse(**answer);
    if (!parsed) {
      co_return std::unexpected(IqError::parse_error(request::GeneralError::from(std::move(parsed).error())));
    }
    co_return std::move(*parsed);
  } else {
    co_return std::expected<void, IqError>{};
  }
}

}  // namespace ferrule::client

#endif  // FERRULE_SRC_CLIENT_TYPED_REQUEST_H
