#include "ferrule/src/client/iq_ops/props_response.h"

#include <memory>
#include <utility>

#include "ferrule/ferrobase/binary/src/encoder.h"
#include "ferrule/ferrobase/binary/src/stream.h"
#include "ferrule/src/request/parse_error_response.h"

namespace ferrule::client::iq_ops {
namespace {

using ferrule::ferrobase::binary::NodeStream;
using ferrule::ferrobase::support::GeneralError;
using ferrule::request::IqError;

std::unexpected<IqError> parse_failure(GeneralError cause) {
  return std::unexpected(IqError::parse_error(std::move(cause)));
}

/// The reader's failure as a cause: its text (a codec failure's own text).
GeneralError cause_of(const ferrule::ferrobase::iq::props::PropsError& error) {
  return GeneralError::msg(error.message());
}

/// Reads the properties from `stream`, whose root <iq> is entered, then
/// the rest of the answer to its end. A value read before a later failure
/// is dropped.
PropsOutcome read_entered(NodeStream& stream, const std::optional<std::unordered_set<std::uint32_t>>& filter) {
  auto parsed = ferrule::ferrobase::iq::props::parse_props_stream(stream, filter);
  if (!parsed) return parse_failure(cause_of(parsed.error()));
  if (auto rest = stream.finish(); !rest) return parse_failure(GeneralError::from(std::move(rest).error()));
  return std::move(*parsed);
}

/// An answer decoded whole: the same classification as every request's
/// answer, then the same streaming read over the answer's own encoding.
PropsOutcome read_whole(NodePtr answer, const std::optional<std::unordered_set<std::uint32_t>>& filter) {
  if (!answer) return parse_failure(GeneralError::msg("decoded response has no root node"));
  if (auto verdict = ferrule::request::parse_error_response(*answer); !verdict) {
    return std::unexpected(IqError::from_response_error(std::move(verdict).error(), std::move(answer)));
  }
  auto encoded = ferrule::ferrobase::binary::encoder::marshal(*answer);
  if (!encoded) return parse_failure(GeneralError::from(std::move(encoded).error()));
  auto opened = NodeStream::create(ferrule::ferrobase::binary::SharedBytes(std::move(*encoded)));
  if (!opened) return parse_failure(GeneralError::from(std::move(opened).error()));
  NodeStream stream = std::move(*opened);
  auto root = stream.next();
  if (!root) return parse_failure(GeneralError::from(std::move(root).error()));
  if (!*root) return parse_failure(GeneralError::msg("decoded response has no root node"));
  return read_entered(stream, filter);
}

}  // namespace

PropsOutcome read_props_response(StreamedIqPayload payload,
                                 const std::optional<std::unordered_set<std::uint32_t>>& filter) {
  if (auto* stream = std::get_if<NodeStream>(&payload)) return read_entered(*stream, filter);
  return read_whole(std::get<NodePtr>(std::move(payload)), filter);
}

StreamedIqCallback props_response_handler(std::optional<std::unordered_set<std::uint32_t>> filter,
                                          ferrule::ferrobase::runtime::OneShotSender<PropsOutcome> sender) {
  return [filter = std::move(filter), sender = std::move(sender)](StreamedIqPayload payload, bool) mutable {
    auto outcome = read_props_response(std::move(payload), filter);
    // Nobody waits any more: the outcome is dropped without a report.
    (void)sender.send(std::move(outcome));
  };
}

}  // namespace ferrule::client::iq_ops
