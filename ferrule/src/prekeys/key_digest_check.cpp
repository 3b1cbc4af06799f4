// key_digest_check.cpp - the server key digest check.
#include "ferrule/src/prekeys/key_digest_check.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <spdlog/logger.h>

#include "ferrule/ferrobase/binary/src/node_builder.h"
#include "ferrule/ferrobase/libsignal/core/error.h"
#include "ferrule/ferrobase/libsignal/crypto/hash.h"
#include "ferrule/ferrobase/src/iq/info_query.h"
#include "ferrule/ferrobase/src/prekeys/bundle_digest.h"
#include "ferrule/ferrobase/src/prekeys/key_digest.h"
#include "ferrule/ferrobase/src/store_backend/store_backend.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/prekeys/prekeys_log.h"
#include "ferrule/src/request/iq_error.h"
#include "ferrule/src/store/persistence_manager/persistence_manager.h"

namespace ferrule::prekeys {

namespace {

using ferrule::request::IqError;

using detail::prekeys_log;

std::string hex(std::span<const std::uint8_t> bytes) {
  return ferrule::ferrobase::libsignal::core::to_hex(bytes.data(), bytes.size());
}

enum class Compare : std::uint8_t { Done, Reupload };

/// What the check decided while it held the lock.
Task<Compare> request_and_compare(std::shared_ptr<ferrule::client::Client> client) {
  namespace builder = ferrule::ferrobase::binary;
  auto query = ferrule::ferrobase::iq::new_get(
      "encrypt", ferrule::ferrobase::iq::server_jid(),
      builder::NodeContent(std::vector<builder::Node>{builder::NodeBuilder("digest").build()}));
  auto send = client->send_info_query(std::move(query));
  auto answer = co_await std::move(send);
  if (!answer) {
    const auto& error = answer.error();
    if (error.kind() == IqError::Kind::ParseError) {
      prekeys_log()->debug("digestKey: unparseable digest response ({}), skipping", error.message());
      co_return Compare::Done;
    }
    const auto* server = error.server_error();
    const std::uint16_t code = server != nullptr ? server->code : 0;
    if (server != nullptr && code == 404) {
      prekeys_log()->warn("digestKey: no record found for current user, re-uploading");
      co_return Compare::Reupload;
    }
    if (server != nullptr && code == 406) {
      prekeys_log()->warn("digestKey: malformed request");
    } else if (server != nullptr && code == 503) {
      prekeys_log()->warn("digestKey: service unavailable");
    } else if (client->is_running() && !client->expected_disconnect()) {
      prekeys_log()->warn("digestKey: server error: {}", error.debug_string());
    }
    co_return Compare::Done;
  }
  auto digest = ferrule::ferrobase::prekeys::parse_key_digest(**answer);
  if (!digest) {
    prekeys_log()->debug("digestKey: unparseable digest response ({}), skipping", digest.error().message());
    co_return Compare::Done;
  }

  const auto& pm = client->persistence();
  if (!pm) co_return Compare::Done;
  const auto device = pm->device_snapshot();
  if (digest->registration_id != device->registration_id) {
    prekeys_log()->warn("digestKey: registration ID mismatch (server={}, local={}), skipping", digest->registration_id,
                device->registration_id);
    co_return Compare::Done;
  }
  auto load = pm->backend()->get_prekeys_batch(digest->prekey_ids);
  auto loaded = co_await std::move(load);
  if (!loaded) {
    prekeys_log()->warn("digestKey: failed to batch-load prekeys: {}, skipping", loaded.error().debug_string());
    co_return Compare::Done;
  }
  std::unordered_map<std::uint32_t, std::vector<std::uint8_t>> records;
  for (auto& entry : *loaded) records.emplace(entry.id, std::move(entry.record));
  const std::unordered_set<std::uint32_t> distinct(digest->prekey_ids.begin(), digest->prekey_ids.end());
  if (records.size() < distinct.size()) {
    prekeys_log()->warn("digestKey: missing {} local prekeys, skipping", distinct.size() - records.size());
    co_return Compare::Done;
  }
  // Views into the loaded records, which stay alive until the digest is made.
  std::vector<std::span<const std::uint8_t>> publics;
  publics.reserve(digest->prekey_ids.size());
  for (const auto id : digest->prekey_ids) {
    const auto found = records.find(id);
    if (found == records.end()) {
      prekeys_log()->warn("digestKey: missing local prekey {}, skipping", id);
      co_return Compare::Done;
    }
    const auto public_key = ferrule::ferrobase::prekeys::record_public_key(found->second);
    if (!public_key) {
      prekeys_log()->warn("digestKey: prekey {} has no public key, skipping", id);
      for (auto& [unused, record] : records) ferrule::ferrobase::libsignal::core::wipe(record);
      co_return Compare::Done;
    }
    publics.push_back(*public_key);
  }
  const auto local = ferrule::ferrobase::prekeys::bundle_digest(
      device->identity_key.public_key, device->signed_pre_key.public_key, device->signed_pre_key_signature, publics);
  publics.clear();
  for (auto& [id, record] : records) ferrule::ferrobase::libsignal::core::wipe(record);
  if (local.size() != digest->hash.size() || !std::equal(local.begin(), local.end(), digest->hash.begin())) {
    prekeys_log()->warn("digestKey: hash mismatch (server={}, local={}), skipping", hex(digest->hash), hex(local));
  } else {
    prekeys_log()->debug("digestKey: key bundle validation successful");
  }
  co_return Compare::Done;
}

}  // namespace

Task<VoidResult> validate_key_digest(std::shared_ptr<ferrule::client::Client> client, PrekeySettings settings) {
  Compare decision = Compare::Done;
  {
    auto locking = lock_prekeys(client->runtime(), settings.lock, kUploadLockWait);
    auto hold = co_await std::move(locking);
    if (!hold) co_return std::unexpected(lock_timeout_error());
    auto compare = request_and_compare(client);
    decision = co_await std::move(compare);
  }  // released before a re-upload, which takes it per attempt
  if (decision == Compare::Reupload) {
    auto reupload = upload_with_retry(std::move(client), std::move(settings));
    co_return co_await std::move(reupload);
  }
  co_return VoidResult{};
}

}  // namespace ferrule::prekeys
