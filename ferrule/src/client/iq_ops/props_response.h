// props_response.h - the handler of the A/B properties answer, registered
// with its IQ request as a streaming waiter: it reads the answer where the
// request machinery hands it over (the frame's decoder, or the whole node
// when the frame was decoded in full), one node at a time, and hands the
// one result to the waiting fetch.
//
//   auto [sender, receiver] = make_one_shot<PropsOutcome>(executor);
//   waiters.try_insert(id, ResponseWaiter::streaming(props_response_handler(std::nullopt, std::move(sender))));
//   ... co_await receiver.wait(); auto outcome = receiver.take();   // none: the request ended unanswered
#ifndef FERRULE_SRC_CLIENT_IQ_OPS_PROPS_RESPONSE_H
#define FERRULE_SRC_CLIENT_IQ_OPS_PROPS_RESPONSE_H

#include <cstdint>
#include <expected>
#include <optional>
#include <unordered_set>

#include "ferrule/ferrobase/src/iq/props/props.h"
#include "ferrule/ferrobase/src/runtime/one_shot.h"
#include "ferrule/src/client/response_waiters.h"
#include "ferrule/src/request/iq_error.h"

namespace ferrule::client::iq_ops {

/// The parsed answer, or why there is none.
using PropsOutcome = std::expected<ferrule::ferrobase::iq::props::PropsResponse, ferrule::request::IqError>;

/// The answer of a streamed payload: an error answer gives the IqError any
/// request gets for it; otherwise the properties (those in `filter` when
/// given) are read and the rest of the answer checked to its end. A read
/// that fails gives the IqError "failed to parse IQ response" with the
/// failure as its cause.
[[nodiscard]] PropsOutcome read_props_response(StreamedIqPayload payload,
                                               const std::optional<std::unordered_set<std::uint32_t>>& filter);

/// The one-shot handler: reads its payload with read_props_response and
/// sends the outcome (dropped silently when nobody waits any more). A
/// handler released without being called closes the channel empty.
[[nodiscard]] StreamedIqCallback props_response_handler(
    std::optional<std::unordered_set<std::uint32_t>> filter,
    ferrule::ferrobase::runtime::OneShotSender<PropsOutcome> sender);

}  // namespace ferrule::client::iq_ops

#endif  // FERRULE_SRC_CLIENT_IQ_OPS_PROPS_RESPONSE_H
