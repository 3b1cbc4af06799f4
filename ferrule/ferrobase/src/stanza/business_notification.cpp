#include "ferrule/ferrobase/src/stanza/business_notification.h"

#include <limits>

#include "ferrule/ferrobase/binary/src/attr_parser.h"

namespace ferrule::ferrobase::stanza::business {
namespace {

using binary::NodeRef;
using Kind = BusinessChange::Kind;

constexpr auto bn_kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

BusinessNotificationError bn_fail(std::string text) { return BusinessNotificationError(std::move(text)); }

std::optional<std::string> bn_attr(const NodeRef& node, std::string_view key) {
  const auto* value = node.attr(key);
  if (value == nullptr) return std::nullopt;
  return std::string(value->to_cow_str().view());
}

/// The attribute read as a JID; none when absent or not a JID.
std::optional<binary::Jid> bn_jid(const NodeRef& node, std::string_view key) {
  const auto* value = node.attr(key);
  return value == nullptr ? std::nullopt : value->to_jid();
}

/// An unsigned decimal below 2^63; none when absent, malformed or too large.
std::optional<std::int64_t> bn_time(const NodeRef& node, std::string_view key) {
  const auto text = bn_attr(node, key);
  if (!text) return std::nullopt;
  const auto value = binary::parse_decimal_u64(*text);
  if (!value || *value > bn_kI64Max) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

/// A RemoveJid/RemoveHash style change of `node`, or none when it has
/// neither a readable "jid" nor a "hash".
std::optional<BusinessChange> bn_jid_or_hash(const NodeRef& node, Kind with_jid, Kind with_hash) {
  BusinessChange change;
  if (auto jid = bn_jid(node, "jid")) {
    change.kind = with_jid;
    change.jid = std::move(*jid);
    return change;
  }
  if (auto hash = bn_attr(node, "hash")) {
    change.kind = with_hash;
    change.hash = std::move(*hash);
    return change;
  }
  return std::nullopt;
}

std::optional<BusinessChange> bn_catalog(const NodeRef& catalog) {
  const auto* children = catalog.children();
  if (children == nullptr) return std::nullopt;
  std::vector<std::string> products;
  std::vector<std::string> collections;
  for (const auto& child : *children) {
    if (child.tag.view() == "product") {
      const auto* grandchildren = child.children();
      if (grandchildren == nullptr || grandchildren->empty() || products.size() == kMaxBusinessListEntries) continue;
      const auto* id = child.child_by_tag("id");
      if (id == nullptr || !id->content) continue;
      if (const auto* text = std::get_if<binary::TextRef>(&*id->content)) products.emplace_back(text->view());
    } else if (child.tag.view() == "collection") {
      if (collections.size() == kMaxBusinessListEntries) continue;
      if (auto id = bn_attr(child, "id")) collections.push_back(std::move(*id));
    }
  }
  BusinessChange change;
  if (!products.empty()) {
    change.kind = Kind::Product;
    change.ids = std::move(products);
    return change;
  }
  if (!collections.empty()) {
    change.kind = Kind::Collection;
    change.ids = std::move(collections);
    return change;
  }
  return std::nullopt;
}

BusinessChange bn_subscriptions(const NodeRef& node) {
  BusinessChange change;
  const auto* children = node.children();
  if (children == nullptr) return change;
  for (const auto& child : *children) {
    if (change.subscriptions.size() == kMaxBusinessListEntries) break;
    if (child.tag.view() != "subscription") continue;
    auto id = bn_attr(child, "id");
    auto status = bn_attr(child, "status");
    if (!id || !status) continue;
    change.subscriptions.push_back(BusinessSubscription{std::move(*id), std::move(*status),
                                                        bn_time(child, "subscription_end_time"),
                                                        bn_time(child, "subscription_creation_time")});
  }
  if (!change.subscriptions.empty()) change.kind = Kind::Subscriptions;
  return change;
}

BusinessChange bn_change(const NodeRef& stanza) {
  const auto* children = stanza.children();
  if (children == nullptr || children->empty()) return {};
  if (const auto* remove = stanza.child_by_tag("remove")) {
    if (auto change = bn_jid_or_hash(*remove, Kind::RemoveJid, Kind::RemoveHash)) return std::move(*change);
  }
  if (const auto* verified = stanza.child_by_tag("verified_name")) {
    if (auto change = bn_jid_or_hash(*verified, Kind::VerifiedNameJid, Kind::VerifiedNameHash)) {
      change->verified_name = VerifiedName::from_node(*verified);
      return std::move(*change);
    }
  }
  if (const auto* profile = stanza.child_by_tag("profile")) {
    BusinessChange change;
    if (auto hash = bn_attr(*profile, "hash")) {
      change.kind = Kind::ProfileHash;
      change.hash = std::move(*hash);
    } else {
      change.kind = Kind::Profile;
    }
    return change;
  }
  if (const auto* catalog = stanza.child_by_tag("product_catalog")) {
    if (auto change = bn_catalog(*catalog)) return std::move(*change);
  }
  if (const auto* subscriptions = stanza.child_by_tag("subscriptions")) return bn_subscriptions(*subscriptions);
  return {};
}

}  // namespace

std::string_view type_text(BusinessChange::Kind kind) noexcept {
  switch (kind) {
    case Kind::RemoveJid: return "remove_jid";
    case Kind::RemoveHash: return "remove_hash";
    case Kind::VerifiedNameJid: return "verified_name_jid";
    case Kind::VerifiedNameHash: return "verified_name_hash";
    case Kind::Profile: return "profile";
    case Kind::ProfileHash: return "profile_hash";
    case Kind::Product: return "product";
    case Kind::Collection: return "collection";
    case Kind::Subscriptions: return "subscriptions";
    case Kind::Unknown: return "unknown";
  }
  return "unknown";
}

std::expected<BusinessNotification, BusinessNotificationError> parse_notification(const NodeRef& stanza) {
  if (stanza.tag.view() != "notification") {
    return std::unexpected(bn_fail("expected <notification>, got <" + std::string(stanza.tag.view()) + ">"));
  }
  if (bn_attr(stanza, "type") != "business") return std::unexpected(bn_fail("expected type='business'"));
  auto from = bn_jid(stanza, "from");
  if (!from) return std::unexpected(bn_fail("notification missing required 'from' attribute"));
  BusinessNotification out;
  out.from = std::move(*from);
  out.id = bn_attr(stanza, "id").value_or(std::string());
  if (const auto t = bn_attr(stanza, "t")) {
    if (const auto value = binary::parse_decimal_u64(*t)) {
      if (*value > bn_kI64Max) {
        return std::unexpected(bn_fail("notification timestamp " + std::to_string(*value) + " exceeds i64::MAX"));
      }
      out.timestamp = static_cast<std::int64_t>(*value);
    }
  }
  out.change = bn_change(stanza);
  return out;
}

}  // namespace ferrule::ferrobase::stanza::business
