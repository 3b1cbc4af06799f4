#include "ferrule/ferrobase/src/history_sync/lid_pn_pairs.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/src/history_sync/detail/scan_log.h"
#include "ferrule/ferrobase/support/siphash.h"

namespace ferrule::ferrobase::history_sync {

namespace {

using binary::Jid;
using binary::JidServer;

// The user part before any ":" (a device the parser left in the user).
std::string_view user_before_colon(std::string_view user) { return user.substr(0, user.find(':')); }

// Hashes texts with a key drawn for each table, so a blob cannot choose
// texts that all land in one bucket.
class KeyedTextHash {
 public:
  explicit KeyedTextHash(support::SipKey key) noexcept : key_(key) {}
  std::size_t operator()(std::string_view text) const noexcept { return support::sip_hash<1, 3>(text, key_); }

 private:
  support::SipKey key_;
};

support::SipKey random_key() {
  std::random_device device;
  const auto word = [&] { return (std::uint64_t{device()} << 32) | device(); };
  return support::SipKey{word(), word()};
}

using IndexByText = std::unordered_map<std::string_view, std::size_t, KeyedTextHash>;

}  // namespace

std::optional<LidPnEntry> lid_pn_entry_from_jids(std::string_view pn_jid, std::string_view lid_jid,
                                                 bool from_conversation) {
  const auto pn = Jid::parse(pn_jid);
  const auto lid = Jid::parse(lid_jid);
  if (!pn || !lid) return std::nullopt;
  if (pn->server != JidServer::Pn && pn->server != JidServer::Hosted) return std::nullopt;
  if (lid->server != JidServer::Lid && lid->server != JidServer::HostedLid) return std::nullopt;
  const std::string_view pn_user = user_before_colon(pn->user);
  const std::string_view lid_user = user_before_colon(lid->user);
  if (pn_user.empty() || lid_user.empty()) return std::nullopt;
  return LidPnEntry{binary::CompactText(lid_user), binary::CompactText(pn_user), from_conversation};
}

std::optional<LidPnEntry> parse_pn_lid_mapping(ByteView entry) {
  std::optional<std::string_view> pn;
  std::optional<std::string_view> lid;
  WireCursor cursor(entry);
  WireField field;
  while (true) {
    const WireStep step = cursor.next(field);
    if (step == WireStep::End) break;
    if (step != WireStep::Field) {
      detail::warn_if_unknown_wire_type(step, field);
      return std::nullopt;
    }
    if ((field.number == 1 || field.number == 2) && field.wire_type == kWireLen) {
      const auto text = utf8_text(field.value);
      if (!text) return std::nullopt;
      (field.number == 1 ? pn : lid) = *text;
    }
  }
  if (!pn || !lid) return std::nullopt;
  return lid_pn_entry_from_jids(*pn, *lid, false);
}

void resolve_lid_pn_conflicts(std::vector<LidPnEntry>& entries) {
  const support::SipKey key = random_key();
  IndexByText by_lid(entries.size(), KeyedTextHash(key));
  IndexByText by_pn(entries.size(), KeyedTextHash(key));
  std::vector<bool> dropped(entries.size(), false);
  std::vector<std::size_t> matches;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LidPnEntry& entry = entries[i];
    matches.clear();
    if (const auto it = by_lid.find(entry.lid); it != by_lid.end()) matches.push_back(it->second);
    if (const auto it = by_pn.find(entry.pn); it != by_pn.end() && (matches.empty() || matches[0] != it->second)) {
      matches.push_back(it->second);
    }
    const auto keep = [&] {
      by_lid[entry.lid] = i;
      by_pn[entry.pn] = i;
    };
    if (matches.empty()) {
      keep();
      continue;
    }
    const bool beats_matches =
        !entry.from_conversation &&
        std::all_of(matches.begin(), matches.end(), [&](std::size_t m) { return entries[m].from_conversation; });
    if (!beats_matches) {
      dropped[i] = true;
      continue;
    }
    for (const std::size_t m : matches) {
      dropped[m] = true;
      by_lid.erase(std::string_view(entries[m].lid));
      by_pn.erase(std::string_view(entries[m].pn));
    }
    keep();
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (dropped[i]) continue;
    if (out != i) entries[out] = std::move(entries[i]);
    ++out;
  }
  entries.resize(out);
}

}  // namespace ferrule::ferrobase::history_sync
