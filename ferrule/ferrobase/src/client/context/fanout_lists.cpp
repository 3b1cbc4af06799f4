#include "ferrule/ferrobase/src/client/context/fanout_lists.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "ferrule/ferrobase/binary/src/node_builder.h"

namespace ferrule::ferrobase::client::context {
namespace {

using binary::JidServer;
using binary::Node;

/// The raw code that names the legacy user domain's empty server text.
constexpr std::uint8_t fl_kNoDomainCode = 10;

bool fl_agent_ignored(JidServer server) noexcept {
  return server == JidServer::Pn || server == JidServer::Lid || server == JidServer::Hosted ||
         server == JidServer::HostedLid;
}

std::uint8_t fl_effective_agent(const Jid& jid) noexcept { return fl_agent_ignored(jid.server) ? 0 : jid.agent; }

auto fl_full_key(const Jid& jid) noexcept {
  return std::make_tuple(jid.user.view(), static_cast<std::uint8_t>(jid.server), jid.device, jid.integrator,
                         fl_effective_agent(jid));
}

auto fl_user_key(const Jid& jid) noexcept {
  return std::make_tuple(jid.user.view(), static_cast<std::uint8_t>(jid.server));
}

std::string_view fl_order_domain(JidServer server) noexcept {
  if (server == JidServer::Pn) return binary::jid::kLegacyUserServer;
  if (static_cast<std::uint8_t>(server) == fl_kNoDomainCode) return {};
  return binary::jid::server_text(server);
}

bool fl_same_user_and_device(const Jid& a, const Jid& b) noexcept {
  return a.user.view() == b.user.view() && a.device == b.device;
}

/// The user texts listed by the "jid" attributes of `children`.
std::unordered_set<std::string> fl_listed_users(const std::vector<Node>& children) {
  std::unordered_set<std::string> users;
  for (const auto& child : children) {
    const auto* value = child.attrs.find("jid");
    if (value == nullptr) continue;
    if (const auto* jid = value->jid()) {
      users.emplace(jid->user.view());
    } else if (auto parsed = Jid::parse(value->string()->view())) {
      users.emplace(parsed->user.view());
    }
  }
  return users;
}

}  // namespace

// [SECTION] predicates and orders

bool is_hosted_device(const Jid& jid) noexcept {
  return jid.server == JidServer::Hosted || jid.server == JidServer::HostedLid || jid.device == kHostedDeviceNumber;
}

bool same_address(const Jid& a, const Jid& b) noexcept { return fl_full_key(a) == fl_full_key(b); }

std::weak_ordering server_order(const Jid& a, const Jid& b) noexcept {
  if (const auto c = fl_order_domain(a.server) <=> fl_order_domain(b.server); c != 0) return c;
  if (const auto c = a.user.view() <=> b.user.view(); c != 0) return c;
  return a.device <=> b.device;
}

// [SECTION] list operations

void jid_list::sort_dedup(std::vector<Jid>& list) {
  std::ranges::stable_sort(list, [](const Jid& a, const Jid& b) { return fl_full_key(a) < fl_full_key(b); });
  const auto tail = std::ranges::unique(list, [](const Jid& a, const Jid& b) { return same_address(a, b); });
  list.erase(tail.begin(), tail.end());
}

void jid_list::sort_dedup_users(std::vector<Jid>& list) {
  std::ranges::stable_sort(list, [](const Jid& a, const Jid& b) { return fl_user_key(a) < fl_user_key(b); });
  const auto tail =
      std::ranges::unique(list, [](const Jid& a, const Jid& b) { return fl_user_key(a) == fl_user_key(b); });
  list.erase(tail.begin(), tail.end());
}

void device_list::remove_self_and_hosted(std::vector<Jid>& list, const Jid& own) {
  std::erase_if(list, [&](const Jid& jid) { return is_hosted_device(jid) || fl_same_user_and_device(jid, own); });
}

void device_list::retain_matching(std::vector<Jid>& list, std::span<const Jid> allowed) {
  if (list.size() == allowed.size()) return;
  std::erase_if(list, [&](const Jid& jid) {
    if (jid.device != 0) return false;
    return std::ranges::none_of(allowed, [&](const Jid& a) { return same_address(jid, a); });
  });
}

std::vector<Jid> collect_distinct_devices(std::span<const Jid> devices, const Jid& own) {
  std::vector<Jid> out;
  out.reserve(devices.size() + 1);
  bool has_own = false;
  for (const auto& device : devices) {
    if (is_hosted_device(device)) continue;
    has_own = has_own || fl_same_user_and_device(device, own);
    out.push_back(device);
  }
  if (!has_own) out.push_back(own);
  jid_list::sort_dedup(out);
  return out;
}

std::vector<std::string> select_device_list(bool enabled, std::span<const Jid> current, std::span<const Jid> fallback,
                                            std::span<const Jid> known, const GroupInfo& group) {
  if (!enabled) return {};
  const bool use_current = !current.empty();
  const auto reported = use_current ? current : fallback;
  const auto against = use_current ? std::span<const Jid>() : known;
  std::set<std::string, std::less<>> users;
  for (const auto& entry : reported) {
    if (std::ranges::any_of(against, [&](const Jid& k) { return same_address(entry, k); })) continue;
    users.emplace(entry.user.view());
    if (group.is_lid_addressed() && entry.server == JidServer::Lid) {
      if (const Jid* pn = lookup(group, entry.user.view())) users.emplace(pn->user.view());
    }
  }
  return {users.begin(), users.end()};
}

Node merge_participants(Node stanza, std::span<const Jid> recipients) {
  std::vector<Node> additions;
  additions.reserve(recipients.size());
  for (const auto& recipient : recipients) {
    additions.push_back(binary::NodeBuilder("to").attr_jid("jid", recipient.to_bare()).build());
  }
  auto* children = stanza.content ? std::get_if<std::vector<Node>>(&*stanza.content) : nullptr;
  if (children == nullptr) {
    std::vector<Node> only;
    only.push_back(binary::NodeBuilder("participants").children(std::move(additions)).build());
    stanza.content = std::move(only);
    return stanza;
  }
  const auto existing = std::ranges::find_if(*children, [](const Node& c) { return c.tag.view() == "participants"; });
  if (existing == children->end()) {
    children->insert(children->begin(), binary::NodeBuilder("participants").children(std::move(additions)).build());
    return stanza;
  }
  auto* listed = existing->content ? std::get_if<std::vector<Node>>(&*existing->content) : nullptr;
  if (listed == nullptr) {
    existing->content = std::move(additions);
    return stanza;
  }
  const auto users = fl_listed_users(*listed);
  for (auto& addition : additions) {
    const auto* jid = addition.attrs.find("jid")->jid();
    if (users.contains(std::string(jid->user.view()))) continue;
    listed->push_back(std::move(addition));
  }
  return stanza;
}

}  // namespace ferrule::ferrobase::client::context
