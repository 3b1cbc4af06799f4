// usync_query_check.cpp - the checks a usync query passes before it is
// built: its protocol list, then each user's inputs against each other and
// against the protocols asked.
#include <algorithm>
#include <array>
#include <utility>

#include "ferrule/ferrobase/src/iq/usync/usync_query.h"

namespace ferrule::ferrobase::iq::usync {
namespace query_check {
namespace {

using binary::JidServer;
using Kind = UsyncQueryError::Kind;
using Tag = UsyncProtocolResultTag;

/// The result-section kind of a protocol: the same name, another numbering.
UsyncProtocolKind kind_of(Tag tag) noexcept {
  const auto kind = protocol_kind_from_str(to_text(tag));
  return kind ? *kind : UsyncProtocolKind::Feature;
}

std::expected<void, UsyncQueryError> check_protocols(const std::vector<UsyncProtocol>& protocols) {
  std::array<bool, 11> seen{};
  for (const auto& protocol : protocols) {
    if (protocol.tag == Tag::Feature && protocol.features.empty()) {
      return std::unexpected(UsyncQueryError::plain(Kind::EmptyFeatureSet));
    }
    auto& slot = seen.at(static_cast<std::size_t>(protocol.tag));
    if (slot) return std::unexpected(UsyncQueryError::duplicate(kind_of(protocol.tag)));
    slot = true;
  }
  return {};
}

/// A JID that names a person: a user part, no agent, and a server of people.
bool is_user_jid(const Jid& jid) noexcept {
  if (jid.user.view().empty() || jid.agent != 0) return false;
  switch (jid.server) {
    case JidServer::Pn:
    case JidServer::Lid:
    case JidServer::Hosted:
    case JidServer::HostedLid:
    case JidServer::Zizadurez:
    case JidServer::Interop:
    case JidServer::Bot:
      return true;
    case JidServer::Group:
    case JidServer::Broadcast:
    case JidServer::Newsletter:
    case JidServer::Call:
      break;
  }
  return false;
}

/// "+" and 1 to 15 decimal digits, the first not 0.
bool is_phone(std::string_view phone) noexcept {
  if (phone.size() < 2 || phone.size() > 16 || phone.front() != '+' || phone[1] == '0') return false;
  return std::ranges::all_of(phone.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

/// What a query asks, by protocol.
struct Asked {
  std::array<bool, 11> tags{};
  [[nodiscard]] bool has(Tag tag) const noexcept { return tags.at(static_cast<std::size_t>(tag)); }
};

std::expected<void, UsyncQueryError> check_user(const UsyncUser& user, std::size_t index, const Asked& asked) {
  const auto fail = [index](Kind kind) { return std::unexpected(UsyncQueryError::at(kind, index)); };
  if (!user.jid && !user.pn_jid && !user.phone && !user.username) return fail(Kind::MissingUserIdentity);
  if (user.jid && !is_user_jid(*user.jid)) {
    return std::unexpected(UsyncQueryError::invalid_user_jid(index, user.jid->to_string()));
  }
  if (user.pn_jid) {
    if (!is_user_jid(*user.pn_jid)) {
      return std::unexpected(UsyncQueryError::invalid_user_jid(index, user.pn_jid->to_string()));
    }
    if (user.pn_jid->server != JidServer::Pn && user.pn_jid->server != JidServer::Hosted) {
      return fail(Kind::InvalidPnJid);
    }
  }
  if (user.phone) {
    if (user.phone->empty()) return fail(Kind::EmptyPhone);
    if (!is_phone(*user.phone)) return fail(Kind::InvalidPhone);
  }
  if (user.username && user.username->empty()) return fail(Kind::EmptyUsername);
  if (!user.username && user.pin) return fail(Kind::UsernamePinWithoutUsername);
  if (user.known_lid && (user.known_lid->user.view().empty() || (user.known_lid->server != JidServer::Lid &&
                                                                 user.known_lid->server != JidServer::HostedLid))) {
    return fail(Kind::InvalidKnownLid);
  }
  if (user.device_sync && user.device_sync->device_hash && user.device_sync->device_hash->empty()) {
    return fail(Kind::EmptyDeviceHash);
  }
  const int contact_inputs = int(user.phone.has_value()) + int(user.username.has_value()) +
                             int(user.contact_type.has_value());
  if (contact_inputs > 1) return fail(Kind::ConflictingContactInputs);
  if (contact_inputs == 1 && !asked.has(Tag::Contact)) return fail(Kind::ContactInputWithoutProtocol);
  if (user.device_sync && user.device_sync->has_any() && !asked.has(Tag::Devices)) {
    return fail(Kind::DeviceSyncWithoutProtocol);
  }
  if (user.tc_token && !asked.has(Tag::Status)) return fail(Kind::TcTokenWithoutProtocol);
  if (user.persona_id && !asked.has(Tag::Bot)) return fail(Kind::PersonaIdWithoutProtocol);
  const bool lid_sent_with_username = asked.has(Tag::Contact) && user.username.has_value();
  if (user.known_lid && !asked.has(Tag::Lid) && !lid_sent_with_username) return fail(Kind::KnownLidWithoutProtocol);
  return {};
}

}  // namespace
}  // namespace query_check

std::expected<UsyncQuery, UsyncQueryError> UsyncQuery::create(UsyncMode mode, UsyncContext context,
                                                              std::vector<UsyncProtocol> protocols,
                                                              std::vector<UsyncUser> users) {
  if (protocols.empty()) return std::unexpected(UsyncQueryError::plain(UsyncQueryError::Kind::EmptyProtocols));
  if (users.empty()) return std::unexpected(UsyncQueryError::plain(UsyncQueryError::Kind::EmptyUsers));
  if (auto checked = query_check::check_protocols(protocols); !checked) return std::unexpected(std::move(checked).error());
  query_check::Asked asked;
  for (const auto& protocol : protocols) asked.tags.at(static_cast<std::size_t>(protocol.tag)) = true;
  for (std::size_t index = 0; index < users.size(); ++index) {
    if (auto checked = query_check::check_user(users[index], index, asked); !checked) {
      return std::unexpected(std::move(checked).error());
    }
  }
  return UsyncQuery{.protocols = std::move(protocols), .users = std::move(users), .mode = mode, .context = context};
}

std::expected<InfoQuery, UsyncQueryError> build_checked_query_node(const UsyncQuery& query, std::string_view sid) {
  if (sid.empty()) return std::unexpected(UsyncQueryError::plain(UsyncQueryError::Kind::EmptySid));
  return build_query_node(query, sid);
}

}  // namespace ferrule::ferrobase::iq::usync
