#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"

#include <algorithm>

namespace ferrule::ferrobase::libsignal::protocol {
namespace {

using ferrule::ferrobase::binary::JidServer;

bool agent_ignored(JidServer s) {
  return s == JidServer::Pn || s == JidServer::Lid || s == JidServer::Hosted || s == JidServer::HostedLid;
}

bool same_device(const Jid& a, const Jid& b) {
  return a.user == b.user && a.server == b.server && a.device == b.device;
}

bool same_pair(const Jid& x, const Jid& y, const Jid& a, const Jid& b) { return jid_equal(x, a) && jid_equal(y, b); }

}  // namespace

void write_protocol_address(const Jid& jid, core::ProtocolAddress& address) {
  const auto raw = static_cast<std::uint8_t>(jid.server);
  std::string_view domain;
  if (jid.server == JidServer::Pn)
    domain = ferrule::ferrobase::binary::jid::kLegacyUserServer;
  else if (raw != 10)
    domain = ferrule::ferrobase::binary::jid::server_text(jid.server);
  address.rewrite(std::string_view(jid.user), jid.device, domain);
}

core::ProtocolAddress with_jid(const Jid& jid) {
  core::ProtocolAddress address;
  write_protocol_address(jid, address);
  return address;
}

bool jid_equal(const Jid& a, const Jid& b) noexcept {
  if (a.user != b.user || a.server != b.server || a.device != b.device || a.integrator != b.integrator) return false;
  return agent_ignored(a.server) || a.agent == b.agent;
}

const Node* find_child_addressed_to(std::span<const Node> children, std::string_view tag, const Jid& jid) {
  for (const auto& child : children) {
    if (std::string_view(child.tag) != tag) continue;
    for (const auto& attr : child.attrs) {
      if (std::string_view(attr.key) != "jid") continue;
      if (const Jid* j = attr.value.jid()) {
        if (jid_equal(*j, jid)) return &child;
      } else if (const auto* text = attr.value.string()) {
        auto parsed = Jid::parse(std::string_view(*text));
        if (parsed && jid_equal(*parsed, jid)) return &child;
      }
      break;
    }
  }
  return nullptr;
}

const ListedDevice* first_unlisted_device(std::span<const ListedDevice> entries, const Jid& first,
                                          const std::optional<Jid>& second, const std::set<Jid>& listed) {
  for (const auto& e : entries) {
    if (!e.key_index) continue;
    if (same_device(e.jid, first)) continue;
    if (second && same_device(e.jid, *second)) continue;
    const bool in_set = std::any_of(listed.begin(), listed.end(), [&](const Jid& j) { return same_device(j, e.jid); });
    if (!in_set) return &e;
  }
  return nullptr;
}

bool has_call_pair(const CallPairList& entries, const Jid& a, const Jid& b) {
  for (const auto& e : entries)
    if (const auto* p = std::get_if<CallPair>(&e); p && same_pair(p->a, p->b, a, b)) return true;
  return false;
}

std::optional<std::uint32_t> last_call_pair_value(const CallPairList& entries, const Jid& a, const Jid& b) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (const auto* p = std::get_if<CallPairWithValue>(&*it); p && same_pair(p->a, p->b, a, b)) return p->value;
  return std::nullopt;
}

GroupQueryFlights::Joined GroupQueryFlights::join_or_lead(const Jid& group) {
  std::lock_guard g(mutex_);
  for (auto& [jid, entry] : flights_) {
    if (!jid_equal(jid, group)) continue;
    std::lock_guard e(entry->mutex);
    ++entry->joins;
    return Joined{entry, false};
  }
  auto entry = std::make_shared<Entry>();
  flights_.emplace_back(group, entry);
  return Joined{entry, true};
}

void GroupQueryFlights::finish(const Jid& group, const std::shared_ptr<Entry>& entry,
                               std::optional<std::string> failure) {
  {
    std::lock_guard g(mutex_);
    std::erase_if(flights_, [&](const auto& f) { return f.second == entry && jid_equal(f.first, group); });
  }
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard e(entry->mutex);
    entry->done = true;
    if (failure) entry->failure = "group query failed on a shared attempt: " + *failure;
    waiters.swap(entry->waiters);
  }
  for (auto& w : waiters) w();
}

}  // namespace ferrule::ferrobase::libsignal::protocol
