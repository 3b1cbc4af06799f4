// info_query.h - one IQ request as a caller describes it before it is sent:
// namespace, get or set, addressee, optional target, content, id and time
// limit. The builders of every exchange produce these with new_get/new_set;
// the client's IQ path turns one into an <iq> node with build_iq_node, sends
// it and waits for the answer.
//
//   auto query = iq::new_get("usync", iq::server_jid(), std::vector<Node>{...});
//   query.timeout = std::chrono::seconds(10);
#ifndef FERRULE_FERROBASE_SRC_IQ_INFO_QUERY_H
#define FERRULE_FERROBASE_SRC_IQ_INFO_QUERY_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::iq {

using binary::Jid;
using binary::Node;
using binary::NodeContent;

/// Whether a request reads ("get") or changes ("set") something.
enum class IqType : std::uint8_t { Get, Set };

/// "get" or "set".
[[nodiscard]] std::string_view iq_type_text(IqType type) noexcept;

/// How long a request waits for its answer when it names no time limit.
inline constexpr std::chrono::seconds kDefaultIqTimeout{75};

/// One IQ request. Owns its addresses, content and id; it is moved into the
/// send and not used after it.
struct InfoQuery {
  /// Written as "xmlns" (for example "w:g2", "usync", "privacy").
  std::string namespace_;
  IqType type = IqType::Get;
  /// Written as "to": the server itself for most requests, the group for
  /// group requests.
  Jid to;
  /// Written as "target" only when present with a non-empty user.
  std::optional<Jid> target;
  std::optional<NodeContent> content;
  /// Absent: the sender takes a fresh id.
  std::optional<std::string> id;
  /// Absent: kDefaultIqTimeout.
  std::optional<std::chrono::nanoseconds> timeout;

  /// This request with its target replaced by `new_target`.
  [[nodiscard]] InfoQuery with_target(Jid new_target) &&;

  /// The time limit in force: `timeout`, or kDefaultIqTimeout.
  [[nodiscard]] std::chrono::nanoseconds effective_timeout() const noexcept;

  friend bool operator==(const InfoQuery&, const InfoQuery&) = default;
};

/// A "get" request; id, time limit and target absent.
[[nodiscard]] InfoQuery new_get(std::string_view namespace_, Jid to, std::optional<NodeContent> content);
/// A "set" request; id, time limit and target absent.
[[nodiscard]] InfoQuery new_set(std::string_view namespace_, Jid to, std::optional<NodeContent> content);

/// The service's own address (empty user on the user server): where most
/// requests go.
[[nodiscard]] Jid server_jid();

/// The <iq> node of `query` under `id`: attributes "id", "xmlns", "type",
/// "to", then "target" when the target has a user; the query's content.
/// The query's own id is ignored here; the caller decides which id wins.
/// Takes the query's content.
[[nodiscard]] Node build_iq_node(InfoQuery query, std::string_view id);

}  // namespace ferrule::ferrobase::iq

#endif  // FERRULE_FERROBASE_SRC_IQ_INFO_QUERY_H
