// key_index_check.cpp - checking a user's signed key-index list against the
// account's identity key and the last verified list.
#include "ferrule/src/client/device_registry/key_index_check.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/ferroschema/proto/device_identity.pb.h"
#include "ferrule/src/client/device_registry/user_keys.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::client::device_registry {

namespace {

constexpr std::uint8_t kAccountKeyTypeByte = 0x05;

/// The user's registry keys as texts, LID first.
Task<std::vector<std::string>> keys_of(const RegistryContext& registry, const Jid& user) {
  auto resolving = user_key_for_jid(registry.lid_pn, user);
  const auto key = co_await std::move(resolving);
  co_return key_texts(key);
}

}  // namespace

std::string_view to_text(KeyIndexVerdict verdict) noexcept {
  switch (verdict) {
    case KeyIndexVerdict::Verified:
      break;
    case KeyIndexVerdict::Missing:
      return "it names companion devices without a key-index list";
    case KeyIndexVerdict::Undecodable:
      return "its key-index list does not decode";
    case KeyIndexVerdict::Unverifiable:
      return "no account identity key is known to check its key-index list";
    case KeyIndexVerdict::BadSignature:
      return "its key-index list is not signed by the account";
    case KeyIndexVerdict::Stale:
      return "its key-index list is older than the last verified one";
  }
  return "";
}

std::optional<AccountKey> account_key_from(ferrule::ferrobase::binary::ByteView bytes) noexcept {
  if (bytes.size() == 33 && bytes.front() == kAccountKeyTypeByte) bytes = bytes.subspan(1);
  if (bytes.size() != 32) return std::nullopt;
  AccountKey key{};
  std::ranges::copy(bytes, key.begin());
  return key;
}

Task<std::optional<AccountKey>> account_identity_key(RegistryContext registry, Jid user) {
  if (registry.account_key) {
    auto lookup = registry.account_key(user.to_bare());
    co_return co_await std::move(lookup);
  }
  if (!registry.client) co_return std::nullopt;
  if (registry.client->is_own_jid(user.to_bare())) {
    const auto& persistence = registry.client->persistence();
    const auto device = persistence ? persistence->device_snapshot() : nullptr;
    if (!device || !device->account || !device->account->has_account_signature_key()) co_return std::nullopt;
    const auto& key = device->account->account_signature_key();
    co_return account_key_from({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  }
  const auto cache = registry.client->signal_cache();
  if (!cache || !registry.store) co_return std::nullopt;
  // The primary under the answered form first, then under each registry
  // key (LID and phone number), as sessions may sit under either.
  std::vector<Jid> primaries{user.to_bare().with_device(0)};
  auto resolving = keys_of(registry, user);
  const auto keys = co_await std::move(resolving);
  for (const auto& key : keys) {
    for (const auto server : {JidServer::Lid, JidServer::Pn}) {
      Jid form;
      form.user = ferrule::ferrobase::binary::CompactText(key);
      form.server = server;
      if (std::ranges::find(primaries, form) == primaries.end()) primaries.push_back(std::move(form));
    }
  }
  for (const auto& primary : primaries) {
    const auto address = std::string(ferrule::ferrobase::libsignal::protocol::with_jid(primary).text());
    auto lookup = cache->get_identity(*registry.store, address);
    auto identity = co_await std::move(lookup);
    if (!identity || !*identity || !**identity) continue;
    if (auto key = account_key_from(***identity)) co_return key;
  }
  co_return std::nullopt;
}

Task<CheckedKeyIndexList> check_key_index_list(RegistryContext registry, Jid user,
                                               ferrule::ferrobase::binary::Bytes signed_bytes) {
  CheckedKeyIndexList checked;
  checked.list = decode_key_index_list(signed_bytes);
  if (!checked.list) co_return checked;
  auto key_lookup = account_identity_key(registry, user);
  const auto account_key = co_await std::move(key_lookup);
  if (!account_key) {
    checked.verdict = KeyIndexVerdict::Unverifiable;
    co_return checked;
  }
  if (!checked.list->verify(*account_key)) {
    checked.verdict = KeyIndexVerdict::BadSignature;
    co_return checked;
  }
  auto resolving = keys_of(registry, user);
  const auto keys = co_await std::move(resolving);
  const std::string& canonical = keys.front();
  if (registry.key_index_marks) {
    if (registry.key_index_marks->is_stale(canonical, checked.list->timestamp)) {
      checked.verdict = KeyIndexVerdict::Stale;
      co_return checked;
    }
    registry.key_index_marks->note(canonical, checked.list->timestamp);
  }
  checked.verdict = KeyIndexVerdict::Verified;
  co_return checked;
}

}  // namespace ferrule::client::device_registry
