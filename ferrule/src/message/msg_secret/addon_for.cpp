// addon_for.cpp - the author-address fallbacks of add-on decryption.
#include "ferrule/src/message/msg_secret/addon_for.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ferrule/ferroschema/proto/message.pb.h"

namespace ferrule::message::msg_secret {

namespace {

namespace addons = ferrule::message::addons;

/// Reactions and comments: up to four pairs, bare duplicates skipped.
addons::AddonResult<void> af_reaction_pairs(const AddonRequest& request, const AddonAttempt& attempt) {
  auto first = attempt(request.target_sender, request.addon_sender);
  if (first) return first;
  addons::AddonError accumulated = std::move(first.error());
  std::vector<std::pair<Jid, Jid>> tried{{request.target_sender.to_bare(), request.addon_sender.to_bare()}};
  const std::optional<Jid> target{request.target_sender};
  const std::optional<Jid> addon{request.addon_sender};
  const std::pair<const std::optional<Jid>*, const std::optional<Jid>*> candidates[] = {
      {&request.target_alt, &addon}, {&target, &request.addon_alt}, {&request.target_alt, &request.addon_alt}};
  for (const auto& [target_jid, addon_jid] : candidates) {
    if (!*target_jid || !*addon_jid) continue;
    std::pair<Jid, Jid> bare{(*target_jid)->to_bare(), (*addon_jid)->to_bare()};
    if (std::find(tried.begin(), tried.end(), bare) != tried.end()) continue;
    auto next = attempt(**target_jid, **addon_jid);
    if (next) return next;
    accumulated = addons::AddonError{next.error().kind,
                                     fmt::format("{}; fallback: {}", accumulated.text, next.error().text)};
    tried.push_back(std::move(bare));
  }
  return std::unexpected(std::move(accumulated));
}

/// The other kinds: the pair as given, then one fallback pair.
addons::AddonResult<void> af_secret_pairs(const AddonRequest& request, const AddonAttempt& attempt) {
  auto primary = attempt(request.target_sender, request.addon_sender);
  if (primary) return primary;
  const Jid& target = request.target_alt ? *request.target_alt : request.target_sender;
  const Jid& addon = request.addon_alt ? *request.addon_alt : request.addon_sender;
  if (target.to_bare_string() == request.target_sender.to_bare_string() &&
      addon.to_bare_string() == request.addon_sender.to_bare_string()) {
    return primary;
  }
  auto fallback = attempt(target, addon);
  if (fallback) return fallback;
  return std::unexpected(addons::AddonError{
      fallback.error().kind, fmt::format("secret-encrypted decrypt failed: primary={}; fallback={}",
                                         primary.error().text, fallback.error().text)});
}

}  // namespace

addons::AddonResult<void> try_addon_senders(const AddonRequest& request, const AddonAttempt& attempt) {
  if (request.kind == AddonKind::EncReaction || request.kind == AddonKind::EncComment) {
    return af_reaction_pairs(request, attempt);
  }
  return af_secret_pairs(request, attempt);
}

addons::AddonResult<void> decrypt_addon_for(const AddonRequest& request, ferroschema::Message& out) {
  return try_addon_senders(request, [&](const Jid& target_sender, const Jid& addon_sender) {
    return decrypt_addon_kind(request.payload, request.iv, request.secret, request.kind, request.target_id,
                              target_sender, addon_sender, out);
  });
}

}  // namespace ferrule::message::msg_secret
