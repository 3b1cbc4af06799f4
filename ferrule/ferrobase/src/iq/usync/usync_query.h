// usync_query.h - the usync query that callers fill in (which protocols,
// for which users, in which mode and context) and the <usync> request built
// from it.
//
//   UsyncQuery query{.protocols = {UsyncProtocol::of(UsyncProtocolResultTag::Devices)},
//                    .users = {...}, .mode = UsyncMode::Query, .context = UsyncContext::Message};
//   InfoQuery request = build_query_node(query, sid);
#ifndef FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_QUERY_H
#define FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_QUERY_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/iq/usync/usync_query_error.h"
#include "ferrule/ferrobase/src/iq/usync/usync_vocabulary.h"

namespace ferrule::ferrobase::iq::usync {

/// Written as "mode": "query", "full", "delta".
enum class UsyncMode : std::uint8_t { Query, Full, Delta };
/// Written as "context": "interactive", "background", "message", "voip".
enum class UsyncContext : std::uint8_t { Interactive, Background, Message, Voip };

[[nodiscard]] std::string_view to_text(UsyncMode mode) noexcept;
[[nodiscard]] std::string_view to_text(UsyncContext context) noexcept;

/// One protocol asked for. Only the contact protocol reads
/// `contact_lid_addressing`, only the feature protocol reads `features`.
struct UsyncProtocol {
  UsyncProtocolResultTag tag = UsyncProtocolResultTag::Devices;
  /// contact: ask for LID addressing (addressing_mode="lid").
  bool contact_lid_addressing = false;
  /// feature: the feature names asked for, in order.
  std::vector<UsyncFeature> features;

  /// A protocol without payload.
  [[nodiscard]] static UsyncProtocol of(UsyncProtocolResultTag tag) { return UsyncProtocol{.tag = tag}; }

  friend bool operator==(const UsyncProtocol&, const UsyncProtocol&) = default;
};

/// The device-list state a user is sent with; each field is written only
/// when present.
struct UsyncDeviceSync {
  std::optional<std::int64_t> ts;
  std::optional<std::int64_t> expected_ts;
  std::optional<std::string> device_hash;

  [[nodiscard]] bool has_any() const noexcept { return ts || expected_ts || device_hash; }
  friend bool operator==(const UsyncDeviceSync&, const UsyncDeviceSync&) = default;
};

/// One queried user; every field is optional and independent.
struct UsyncUser {
  std::optional<UsyncDeviceSync> device_sync;
  /// The status protocol's trusted-contact token (a <tctoken> child).
  std::optional<binary::Bytes> tc_token;
  std::optional<Jid> jid;
  std::optional<Jid> pn_jid;
  std::optional<Jid> known_lid;
  std::optional<std::string> phone;
  std::optional<std::string> persona_id;
  std::optional<std::string> username;
  std::optional<std::string> pin;
  std::optional<std::string> contact_type;

  friend bool operator==(const UsyncUser&, const UsyncUser&) = default;
};

/// A user with every field absent.
[[nodiscard]] inline UsyncUser empty_user() { return UsyncUser{}; }

/// What to ask, of whom, how. The direct builders of this folder fill one
/// in themselves; a query put together from outside input goes through
/// create().
struct UsyncQuery {
  std::vector<UsyncProtocol> protocols;
  std::vector<UsyncUser> users;
  UsyncMode mode = UsyncMode::Query;
  UsyncContext context = UsyncContext::Interactive;

  /// The query, after checking it: at least one protocol and one user, each
  /// protocol kind once (a feature protocol with at least one feature), and
  /// per user in order an identity, user JIDs, a phone "+" and 1 to 15
  /// digits not starting with 0, a non-empty username (and a pin only with
  /// one), a LID known_lid, a non-empty device hash, at most one contact
  /// input, and every input backed by the protocol that sends it. Returns
  /// the first failure in that order.
  [[nodiscard]] static std::expected<UsyncQuery, UsyncQueryError> create(UsyncMode mode, UsyncContext context,
                                                                         std::vector<UsyncProtocol> protocols,
                                                                         std::vector<UsyncUser> users);
};

/// The children of one user's <user> element: per protocol of `protocols`,
/// in order, at most one node.
[[nodiscard]] std::vector<Node> user_protocol_children(const std::vector<UsyncProtocol>& protocols,
                                                       const UsyncUser& user);

/// The usync request of `query` under `sid`: a "get" in namespace "usync"
/// to the server, whose content is one <usync sid mode context index="0"
/// last="true"> with <query> (one child per protocol) and <list> (one
/// <user> per user, "jid" then "pn_jid" as JID values). Never fails and does
/// not re-check the query.
[[nodiscard]] InfoQuery build_query_node(const UsyncQuery& query, std::string_view sid);

/// build_query_node for a query made with UsyncQuery::create: an empty
/// `sid` is refused with EmptySid.
[[nodiscard]] std::expected<InfoQuery, UsyncQueryError> build_checked_query_node(const UsyncQuery& query,
                                                                                 std::string_view sid);

}  // namespace ferrule::ferrobase::iq::usync

#endif  // FERRULE_FERROBASE_SRC_IQ_USYNC_USYNC_QUERY_H
