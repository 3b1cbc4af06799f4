#include "ferrule/src/client/sender_keys/own_key_rotation.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "ferrule/ferrobase/libsignal/store/sender_key_name.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/cache/lock_tables.h"
#include "ferrule/src/sender_key_device_cache/skdm_target_cache.h"

namespace ferrule::client::sender_keys {

using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::store_backend::StoreResult;
using ferrule::ferrobase::store_backend::StoreTask;
using ferrule::ferrobase::support::Task;
using ferrule::sender_key_device_cache::ResetError;

namespace {

std::shared_ptr<spdlog::logger> log() { return ferrule::ferrobase::support::logger_for("ferrule::client::sender_keys"); }

std::string shown(std::string_view text) {
  return fmt::format("id#{:016x}", ferrule::ferrobase::binary::jid::log_pseudonym(text));
}

/// The two address forms a member can be named in.
enum class AddressForm : std::uint8_t { PhoneNumber, Lid, Other };

AddressForm form_of(JidServer server) noexcept {
  switch (server) {
    case JidServer::Pn:
    case JidServer::Hosted:
      return AddressForm::PhoneNumber;
    case JidServer::Lid:
    case JidServer::HostedLid:
      return AddressForm::Lid;
    default:
      return AddressForm::Other;
  }
}

/// The users that name the removed members, in both address forms where the
/// pair is known, and the forms some removed member could not be
/// translated out of.
struct RemovedIdentities {
  std::unordered_set<std::string> users;
  bool unknown_pn_counterpart = false;   // a phone-number user whose LID is unknown
  bool unknown_lid_counterpart = false;  // a LID user whose phone number is unknown
};

Task<RemovedIdentities> identities_of(const CounterpartLookup& counterpart, std::vector<RemovedMember> removed) {
  RemovedIdentities out;
  for (RemovedMember& member : removed) {
    out.users.insert(member.jid.user.str());
    const AddressForm form = form_of(member.jid.server);
    if (form == AddressForm::Other) continue;
    const bool is_lid = form == AddressForm::Lid;
    // The change itself may name the member's phone number next to its LID.
    if (member.phone_number && !member.phone_number->user.empty()) {
      out.users.insert(member.phone_number->user.str());
      if (is_lid) continue;
    }
    std::optional<std::string> other;
    if (counterpart) {
      auto looking = counterpart(member.jid.user.str(), is_lid);
      other = co_await std::move(looking);
    }
    if (other && !other->empty()) {
      out.users.insert(std::move(*other));
    } else if (is_lid) {
      out.unknown_lid_counterpart = true;
    } else {
      out.unknown_pn_counterpart = true;
    }
  }
  co_return out;
}

/// Whether the rows show that a removed member holds the key, or leave it
/// open: a holder row in a form that a removed member could not be
/// translated into.
bool removal_needs_rotation(const std::vector<ferrule::ferrobase::store_backend::SenderKeyDeviceStatus>& rows,
                            const RemovedIdentities& removed) {
  bool undecidable = false;
  for (const auto& row : rows) {
    if (!row.has_key) continue;
    const auto jid = Jid::parse(row.device_jid);
    if (!jid) continue;
    if (removed.users.contains(jid->user.str())) return true;
    const AddressForm form = form_of(jid->server);
    if ((form == AddressForm::Lid && removed.unknown_pn_counterpart) ||
        (form == AddressForm::PhoneNumber && removed.unknown_lid_counterpart)) {
      undecidable = true;
    }
  }
  if (undecidable) {
    log()->warn(
        "rotate_sender_key_on_participant_remove: a removed member's other address form is unknown and keys are "
        "tracked under that form — rotating conservatively");
  }
  return undecidable;
}

const ferrule::sender_key_device_cache::SenderKeyDeviceCache* device_cache_of(const SenderKeyHost& host) {
  if (!host.caches || !host.caches->sender_keys) return nullptr;
  return &host.caches->sender_keys->sender_key_devices();
}

/// A cache that never holds anything, for hosts without sender-key caches.
const ferrule::sender_key_device_cache::SenderKeyDeviceCache& empty_device_cache() {
  static const ferrule::sender_key_device_cache::SenderKeyDeviceCache kEmpty(ferrule::cache::CacheLimit{0, std::nullopt});
  return kEmpty;
}

Task<ferrule::cache::HeldLock> lock_chat(const SenderKeyHost& host, Jid group) {
  auto locking = ferrule::cache::lock_entry(host.caches->chat_locks, std::move(group));
  co_return co_await std::move(locking);
}

}  // namespace

StoreTask<void> mark_devices(SenderKeyHost host, std::string group, std::vector<Jid> devices, bool has_key,
                             bool skip_own) {
  std::optional<ferrule::sender_key_device_cache::OwnUsers> own;
  if (skip_own) {
    own.emplace();
    const OwnAccount account = host.own_account ? host.own_account() : OwnAccount{};
    if (account.lid) own->lid_user = account.lid->user.str();
    if (account.pn) own->pn_user = account.pn->user.str();
  }
  const auto* cache = device_cache_of(host);
  auto marking = ferrule::sender_key_device_cache::mark_devices(host.rows, cache ? *cache : empty_device_cache(),
                                                                 std::move(group), std::move(devices), has_key,
                                                                 std::move(own));
  co_return co_await std::move(marking);
}

Task<std::expected<void, ResetError>> reset_sender_key_device_tracking(SenderKeyHost host, std::string group) {
  const auto* cache = device_cache_of(host);
  auto resetting = ferrule::sender_key_device_cache::reset_sender_key_device_tracking(
      host.rows, cache ? *cache : empty_device_cache(), std::move(group));
  co_return co_await std::move(resetting);
}

Task<void> rotate_own_sender_key_state(SenderKeyHost host, Jid group) {
  const OwnAccount account = host.own_account ? host.own_account() : OwnAccount{};
  if (host.delete_sender_key) {
    for (const auto* own : {&account.lid, &account.pn}) {
      if (!*own) continue;
      auto name = ferrule::ferrobase::libsignal::store::SenderKeyName::for_sender_jid(group, **own);
      auto deleting = host.delete_sender_key(name.text());
      co_await std::move(deleting);
    }
  }
  const std::string group_text = group.to_string();
  auto resetting = reset_sender_key_device_tracking(host, group_text);
  auto reset = co_await std::move(resetting);
  if (!reset) log()->warn("rotate_own_sender_key_state: reset failed for {}: {}", shown(group_text), reset.error());
}

Task<void> rotate_sender_key_on_participant_remove(SenderKeyHost host, Jid group,
                                                  std::vector<RemovedMember> removed) {
  if (removed.empty()) co_return;
  const std::string group_text = group.to_string();
  // The pairs are looked up before the chat lock is taken: a look-up may
  // read the store.
  auto identifying = identities_of(host.counterpart, std::move(removed));
  const RemovedIdentities identities = co_await std::move(identifying);
  {
    auto locking = lock_chat(host, group);
    ferrule::cache::HeldLock held = co_await std::move(locking);
    auto reading = host.rows->get_sender_key_devices(group_text);
    auto rows = co_await std::move(reading);
    bool rotate = true;
    if (!rows) {
      log()->warn("rotate_sender_key_on_participant_remove: read failed for {}: {} — rotating conservatively",
                  shown(group_text), rows.error().to_string());
    } else {
      rotate = removal_needs_rotation(*rows, identities);
    }
    if (!rotate) co_return;
    auto rotating = rotate_own_sender_key_state(host, group);
    co_await std::move(rotating);
  }
  if (host.make_durable) {
    auto flushing = host.make_durable(kRemoveFlushLabel);
    co_await std::move(flushing);
  }
}

Task<void> force_rotate_own_sender_key(SenderKeyHost host, Jid group) {
  {
    auto locking = lock_chat(host, group);
    ferrule::cache::HeldLock held = co_await std::move(locking);
    auto rotating = rotate_own_sender_key_state(host, group);
    co_await std::move(rotating);
  }
  if (host.make_durable) {
    auto flushing = host.make_durable(kForceFlushLabel);
    co_await std::move(flushing);
  }
}

}  // namespace ferrule::client::sender_keys
