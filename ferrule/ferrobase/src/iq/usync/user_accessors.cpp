// user_accessors.cpp - reading one user's results and the result section's
// protocol warnings.
#include "ferrule/ferrobase/src/iq/usync/user_accessors.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "ferrule/ferrobase/support/logger.h"

namespace ferrule::ferrobase::iq::usync {

std::optional<std::expected<std::optional<Jid>, UsyncErrorInfo>> user_lid(const UsyncUserResult& user) {
  using Answer = std::expected<std::optional<Jid>, UsyncErrorInfo>;
  const auto* result = user.first(UsyncProtocolResultTag::Lid);
  if (result == nullptr) return std::nullopt;
  if (result->error) return Answer(std::unexpected(*result->error));
  const auto* lid = result->get<UsyncLidResult>();
  return Answer(lid != nullptr ? lid->lid : std::nullopt);
}

std::optional<std::string> contact_username(const UsyncUserResult& user) {
  const auto* result = user.first(UsyncProtocolResultTag::Contact);
  if (result == nullptr || result->error) return std::nullopt;
  const auto* contact = result->get<UsyncContactResult>();
  if (contact == nullptr || !contact->username || contact->username->empty()) return std::nullopt;
  return contact->username;
}

std::optional<std::expected<std::optional<stanza::VerifiedName>, UsyncErrorInfo>> user_business(
    const UsyncUserResult& user) {
  using Answer = std::expected<std::optional<stanza::VerifiedName>, UsyncErrorInfo>;
  const auto* result = user.first(UsyncProtocolResultTag::Business);
  if (result == nullptr) return std::nullopt;
  if (result->error) return Answer(std::unexpected(*result->error));
  const auto* business = result->get<UsyncBusinessResult>();
  return Answer(business != nullptr ? business->verified_name : std::nullopt);
}

UsernameLookup user_username(const UsyncUserResult& user) {
  const auto* result = user.first(UsyncProtocolResultTag::Username);
  if (result == nullptr) return UsernameLookup{.username = contact_username(user), .error = std::nullopt};
  if (result->error) return UsernameLookup{.username = contact_username(user), .error = result->error};
  const auto* username = result->get<UsyncUsernameResult>();
  if (username == nullptr || !username->username || username->username->empty()) return UsernameLookup{};
  return UsernameLookup{.username = username->username, .error = std::nullopt};
}

std::optional<std::string> protocol_warning(std::span<const UsyncProtocolSummary> summaries, UsyncProtocolKind kind) {
  const auto found = std::ranges::find(summaries, kind, &UsyncProtocolSummary::kind);
  if (found == summaries.end() || !found->error) return std::nullopt;
  return protocol_error_text(to_text(kind), *found->error) + "; continuing with returned users";
}

void log_protocol_warning(std::span<const UsyncProtocolSummary> summaries, UsyncProtocolKind kind) {
  const auto log = support::logger_for("ferrobase::iq::usync");
  if (!log->should_log(spdlog::level::warn)) return;
  if (auto warning = protocol_warning(summaries, kind)) log->warn("{}", *warning);
}

}  // namespace ferrule::ferrobase::iq::usync
