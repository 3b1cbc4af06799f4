#include "ferrule/src/message/receive/decrypt/session_batch.h"

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "ferrule/ferrobase/libsignal/core/address_redaction.h"
#include "ferrule/ferrobase/libsignal/protocol/jid_lookups.h"
#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"
#include "ferrule/ferrobase/src/store/signal_cache.h"
#include "ferrule/src/cache/client_cache_config.h"
#include "ferrule/src/client/client.h"
#include "ferrule/src/client/signal_store/signal_store_adapter.h"
#include "ferrule/src/message/bot_jid.h"
#include "ferrule/src/message/message_source.h"
#include "ferrule/src/message/receive/decrypt/pass_support.h"
#include "ferrule/src/message/receive/decrypt/undecryptable.h"

namespace ferrule::message::receive::decrypt {

namespace protocol = ferrule::ferrobase::libsignal::protocol;
using ferrule::client::signal_store::SignalStoreAdapter;
using ferrule::ferrobase::binary::JidServer;
using ferrule::ferrobase::libsignal::core::SignalErrorKind;
using ferrule::ferrobase::support::AsyncHold;
using ferrule::retry::RetryReason;

namespace {

using Parsed = std::variant<protocol::PreKeySignalMessage, protocol::SignalMessage>;
using EngineResult = std::expected<protocol::DecryptResult, SignalError>;

/// Parses the child's envelope afresh: every attempt works on its own
/// parsed copy, so a retry never meets an envelope an earlier attempt used up.
std::expected<Parsed, SignalError> parse_child(const EncNodeEntry& entry) {
  if (entry.enc_type == EncType::Pkmsg) {
    auto parsed = protocol::PreKeySignalMessage::from_bytes(entry.ciphertext.span());
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return Parsed(std::move(*parsed));
  }
  auto parsed = protocol::SignalMessage::from_bytes(entry.ciphertext.span());
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return Parsed(std::move(*parsed));
}

Task<EngineResult> run_engine(SignalStoreAdapter& stores, protocol::storage::IdentityKeyRecordStore& identities,
                              const protocol::ProtocolAddress& address, Parsed message) {
  if (auto* pre_key = std::get_if<protocol::PreKeySignalMessage>(&message)) {
    auto decrypting = protocol::decrypt_prekey_message_checked_out(
        protocol::SessionDecryptInput::owned(std::move(*pre_key)), address, stores, identities, stores, stores);
    co_return co_await std::move(decrypting);
  }
  auto decrypting = protocol::decrypt_signal_message_checked_out(std::get<protocol::SignalMessage>(std::move(message)),
                                                                 address, stores, identities);
  co_return co_await std::move(decrypting);
}

/// The working state of one pass.
struct Pass {
  ClientPtr client;
  std::shared_ptr<const DecryptHooks> hooks;
  InfoPtr info;
  StanzaPtr stanza;
  Jid sender;
  bool loud = true;
  protocol::ProtocolAddress address;
  ferrule::cache::LockObject lock;
  std::optional<AsyncHold> guard;
  std::unique_ptr<SignalStoreAdapter> stores;
  std::unique_ptr<protocol::storage::IdentityKeyRecordStore> identity_override;
  protocol::storage::IdentityKeyRecordStore* identities = nullptr;
  std::vector<plaintext::DecryptedChild> entries;
  SessionBatchOutcome out;
  bool identity_follow_up_started = false;
};

Task<EngineResult> decrypt_child(Pass& pass, const EncNodeEntry& entry) {
  auto parsed = parse_child(entry);
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  auto decrypting = run_engine(*pass.stores, *pass.identities, pass.address, std::move(*parsed));
  co_return co_await std::move(decrypting);
}

Task<void> record_prekey(Pass& pass, const protocol::DecryptResult& result) {
  if (!result.pre_key_id) co_return;
  auto recording = pass.stores->record_consumed_prekey(pass.address, *result.pre_key_id);
  co_await std::move(recording);
}

/// The success of a first attempt (or of the retry after an identity change).
Task<void> accept(Pass& pass, const EncNodeEntry& entry, protocol::DecryptResult result) {
  auto recording = record_prekey(pass, result);
  co_await std::move(recording);
  if (result.identity_changed && !pass.identity_follow_up_started) {
    pass.identity_follow_up_started = true;
    if (pass.hooks->identity_changed) pass.hooks->identity_changed(pass.client, pass.sender);
  }
  pass.out.decrypted = true;
  pass.entries.push_back(make_child(std::move(result.plaintext), entry, pass.info));
}

Task<void> request_retry(Pass& pass, RetryReason reason) {
  auto retrying = on_undecryptable(pass.client, pass.hooks, pass.info, pass.stanza, reason, pass.loud);
  co_await std::move(retrying);
  pass.out.undecryptable_reported = true;
}

Task<void> report_once(Pass& pass) {
  auto dispatching = dispatch_undecryptable_once(pass.client, pass.info, pass.loud);
  const bool dispatched = co_await std::move(dispatching);
  pass.out.undecryptable_reported = pass.out.undecryptable_reported || dispatched;
}

void nack(Pass& pass, MessageFailureReason::Kind kind) {
  if (pass.hooks->spawn_nack) pass.hooks->spawn_nack(pass.client, pass.info, pass.stanza, MessageFailureReason(kind));
}

struct MigrationResult {
  MigrationRetryOutcome outcome = MigrationRetryOutcome::NotApplied;
  DecryptFailureReason reason = DecryptFailureReason::SessionError;
};

/// The phone-number-to-LID migration and a second decryption. Entered and
/// left with the session lock held; the lock is free while the migration
/// runs (it takes the locks of the addresses it moves).
Task<MigrationResult> retry_after_pn_lid_migration(Pass& pass, const EncNodeEntry& entry) {
  if (pass.sender.server != JidServer::Lid) co_return MigrationResult{};
  if (!pass.hooks->phone_for_lid || !pass.hooks->migrate_pn_state_to_lid) co_return MigrationResult{};
  const std::string lid_user(pass.sender.user.view());
  auto looking = pass.hooks->phone_for_lid(lid_user);
  auto phone = co_await std::move(looking);
  if (!phone) co_return MigrationResult{};

  pass.guard.reset();
  auto migrating = pass.hooks->migrate_pn_state_to_lid(lid_user, *phone);
  const bool migrated = co_await std::move(migrating);
  auto relocking = pass.lock->lock();
  pass.guard.emplace(co_await std::move(relocking));
  if (!migrated) {
    receive_log()->debug("[msg:{}] No PN state to migrate for {}; skipping migration retry decrypt", pass.info->id,
                         shown(pass.info->source.sender));
    co_return MigrationResult{};
  }

  auto decrypting = decrypt_child(pass, entry);
  auto result = co_await std::move(decrypting);
  if (result) {
    receive_log()->info("[msg:{}] Decrypted after PN→LID session migration for {}", pass.info->id,
                        shown(pass.info->source.sender));
    auto recording = record_prekey(pass, *result);
    co_await std::move(recording);
    pass.entries.push_back(make_child(std::move(result->plaintext), entry, pass.info));
    co_return MigrationResult{.outcome = MigrationRetryOutcome::Decrypted};
  }
  const auto& error = result.error();
  if (error.kind() == SignalErrorKind::DuplicatedMessage) {
    receive_log()->debug("[msg:{}] Already processed (chain {}, counter {}) after migration", pass.info->id,
                         error.first_number(), error.second_number());
    co_return MigrationResult{.outcome = MigrationRetryOutcome::AlreadyProcessed};
  }
  receive_log()->warn("[msg:{}] Decryption still failed after PN→LID migration: {}", pass.info->id, error.message());
  co_return MigrationResult{.outcome = MigrationRetryOutcome::StillFailing,
                            .reason = failure_reason_from_error(error, DecryptFailureReason::SessionError)};
}

/// A bot account: on the bot server, or one of the service's bot numbers.
bool is_bot_account(const Jid& jid) {
  if (jid.server == JidServer::Bot) return true;
  if (jid.server != JidServer::Pn) return false;
  const std::string_view user = jid.user.view();
  return user.starts_with("1313555") || user.starts_with("131655500");
}

void maybe_reissue_tctoken(Pass& pass) {
  const Jid& sender = pass.info->source.sender;
  if (sender.device != 0 || ferrule::message::is_status_broadcast(sender) || is_bot_account(sender)) return;
  if (pass.hooks->reissue_tctoken) pass.hooks->reissue_tctoken(pass.client, sender);
}

/// Accepts a changed identity of the sender and decrypts the child again.
Task<void> recover_untrusted_identity(Pass& pass, const EncNodeEntry& entry, const SignalError& error) {
  const std::string_view type = classify::to_text(entry.enc_type);
  const auto identity = error.address().value_or(pass.address);
  const std::string shown_identity = ferrule::ferrobase::libsignal::core::redacted(identity);
  receive_log()->warn(
      "[msg:{}] Received message from untrusted identity: {}. This typically means the sender re-installed "
      "ZaravUzu or changed their device. Clearing old identity to trust new key (keeping session for in-flight "
      "messages).",
      pass.info->id, shown_identity);
  auto deleting = pass.client->signal_cache()->delete_identity(std::string(identity.text()));
  co_await std::move(deleting);

  // The staged batch's Signal state lives in the cache that is about to be
  // flushed: it is committed first, and nothing is flushed when that fails.
  if (pass.hooks->commit_staged_now) {
    auto committing = pass.hooks->commit_staged_now(pass.client);
    const auto committed = co_await std::move(committing);
    if (committed && !*committed) {
      receive_log()->warn(
          "Deferring identity-change flush for {}: the drain batch commit failed and its entries must stay "
          "unflushed",
          shown_identity);
      pass.out.failed = true;
      publish_decrypt_failure(pass.client, *pass.hooks, type, pass.info, entry.position,
                              DecryptFailureReason::InternalError);
      co_return;
    }
  }
  if (pass.hooks->flush_signal_cache) {
    auto flushing = pass.hooks->flush_signal_cache(pass.client);
    auto flushed = co_await std::move(flushing);
    if (!flushed) {
      receive_log()->warn("Failed to flush identity deletion for {}: {}", shown_identity, flushed.error());
      pass.out.failed = true;
      publish_decrypt_failure(pass.client, *pass.hooks, type, pass.info, entry.position,
                              DecryptFailureReason::InternalError);
      co_return;
    }
  }
  receive_log()->info("Cleared old identity for {} from cache and backend", shown_identity);
  receive_log()->info("[msg:{}] Retrying message decryption for {} after clearing untrusted identity", pass.info->id,
                      shown_identity);

  auto decrypting = decrypt_child(pass, entry);
  auto result = co_await std::move(decrypting);
  if (result) {
    receive_log()->debug("[msg:{}] Successfully decrypted message from {} after handling untrusted identity",
                         pass.info->id, shown_identity);
    auto accepting = accept(pass, entry, std::move(*result));
    co_await std::move(accepting);
  } else if (result.error().kind() == SignalErrorKind::DuplicatedMessage) {
    receive_log()->debug(
        "Message from {} was already processed (chain {}, counter {}) - detected during untrusted identity retry. "
        "This is normal during reconnection.",
        shown_identity, result.error().first_number(), result.error().second_number());
    pass.out.duplicate = true;
  } else if (result.error().kind() == SignalErrorKind::InvalidPreKeyId) {
    auto migrating = retry_after_pn_lid_migration(pass, entry);
    const auto migration = co_await std::move(migrating);
    if (migration.outcome == MigrationRetryOutcome::Decrypted) {
      pass.out.decrypted = true;
    } else if (migration.outcome == MigrationRetryOutcome::AlreadyProcessed) {
      pass.out.duplicate = true;
    } else {
      receive_log()->debug("[msg:{}] InvalidPreKeyId after identity change for {}. Sending retry receipt with fresh keys.",
                           pass.info->id, shown_identity);
      pass.out.failed = true;
      publish_decrypt_failure(pass.client, *pass.hooks, type, pass.info, entry.position,
                              migration.outcome == MigrationRetryOutcome::StillFailing
                                  ? migration.reason
                                  : DecryptFailureReason::InvalidPreKey);
      auto retrying = request_retry(pass, RetryReason::InvalidKeyId);
      co_await std::move(retrying);
    }
  } else {
    receive_log()->error("[msg:{}] Decryption failed even after clearing untrusted identity for {}: {}", pass.info->id,
                         shown_identity, result.error().message());
    pass.out.failed = true;
    publish_decrypt_failure(pass.client, *pass.hooks, type, pass.info, entry.position,
                            failure_reason_from_error(result.error(), DecryptFailureReason::UntrustedIdentity));
    auto retrying = request_retry(pass, RetryReason::InvalidKey);
    co_await std::move(retrying);
  }
  maybe_reissue_tctoken(pass);
}

/// The retry reason of an error that is answered with a retry receipt.
std::optional<RetryReason> retried_reason(SignalErrorKind kind) {
  switch (kind) {
    case SignalErrorKind::InvalidPreKeyId:
    case SignalErrorKind::InvalidSignedPreKeyId:
      return RetryReason::InvalidKeyId;
    case SignalErrorKind::SessionNotFound:
      return RetryReason::NoSession;
    case SignalErrorKind::InvalidMessage:
      return RetryReason::InvalidMessage;
    case SignalErrorKind::BadMac:
      return RetryReason::BadMac;
    default:
      return std::nullopt;
  }
}

bool tries_migration(SignalErrorKind kind) {
  return kind == SignalErrorKind::InvalidPreKeyId || kind == SignalErrorKind::SessionNotFound ||
         kind == SignalErrorKind::InvalidMessage || kind == SignalErrorKind::BadMac;
}

DecryptFailureReason row_reason(SignalErrorKind kind) {
  switch (kind) {
    case SignalErrorKind::InvalidPreKeyId:
    case SignalErrorKind::InvalidSignedPreKeyId:
      return DecryptFailureReason::InvalidPreKey;
    case SignalErrorKind::SessionNotFound:
      return DecryptFailureReason::NoSession;
    case SignalErrorKind::InvalidMessage:
      return DecryptFailureReason::InvalidMessage;
    default:
      return DecryptFailureReason::BadMac;
  }
}

void log_retried_failure(const Pass& pass, std::string_view type, SignalErrorKind kind) {
  const auto& id = pass.info->id;
  const std::string from = shown(pass.info->source.sender);
  switch (kind) {
    case SignalErrorKind::InvalidPreKeyId:
      receive_log()->debug(
          "[msg:{}] Decryption failed for {} message from {} due to InvalidPreKeyId. Sender is using a prekey we "
          "don't have (likely session established while offline). Sending retry receipt with fresh prekeys.",
          id, type, from);
      return;
    case SignalErrorKind::InvalidSignedPreKeyId:
      receive_log()->debug(
          "[msg:{}] Decryption failed for {} message from {} due to InvalidSignedPreKeyId. Sender used a signed "
          "prekey we've rotated out. Sending retry receipt with fresh prekeys.",
          id, type, from);
      return;
    case SignalErrorKind::SessionNotFound:
      receive_log()->debug(
          "[msg:{}] No session found for {} message from {}. Sending retry receipt to request session "
          "establishment.",
          id, type, from);
      return;
    default:
      log_loud(pass.loud, fmt::format("[msg:{}] Decryption failed for {} message from {} due to {}. Sending retry "
                                      "receipt.",
                                      id, type, from,
                                      kind == SignalErrorKind::BadMac ? "BadMac" : "InvalidMessage"));
      return;
  }
}

/// The reaction to the failed first attempt on one child.
Task<void> handle_failure(Pass& pass, const EncNodeEntry& entry, const SignalError& error, bool parse_error) {
  const std::string_view type = classify::to_text(entry.enc_type);
  const auto kind = error.kind();
  if (parse_error) {
    receive_log()->error("[msg:{}] Failed to parse {} Signal envelope from {}: {}. Sending nack.", pass.info->id, type,
                         shown(pass.info->source.sender), error.message());
    pass.out.failed = true;
    publish_decrypt_failure(pass.client, *pass.hooks, type, pass.info, entry.position,
                            DecryptFailureReason::InvalidCiphertext);
    auto reporting = report_once(pass);
    co_await std::move(reporting);
    nack(pass, MessageFailureReason::Kind::ParsingError);
    co_return;
  }
  if (kind == SignalErrorKind::UntrustedIdentity) {
    auto recovering = recover_untrusted_identity(pass, entry, error);
    co_await std::move(recovering);
    co_return;
  }
  if (kind == SignalErrorKind::DuplicatedMessage) {
    receive_log()->debug(
        "Skipping already-processed message from {} (chain {}, counter {}). This is normal during reconnection.",
        shown(pass.info->source.sender), error.first_number(), error.second_number());
    pass.out.duplicate = true;
    co_return;
  }
  const auto retry = retried_reason(kind);
  if (retry) {
    auto reason = row_reason(kind);
    if (tries_migration(kind)) {
      auto migrating = retry_after_pn_lid_migration(pass, entry);
      const auto migration = co_await std::move(migrating);
      if (migration.outcome == MigrationRetryOutcome::Decrypted) {
        pass.out.decrypted = true;
        co_return;
      }
      if (migration.outcome == MigrationRetryOutcome::AlreadyProcessed) {
        pass.out.duplicate = true;
        co_return;
      }
      if (migration.outcome == MigrationRetryOutcome::StillFailing) reason = migration.reason;
    }
    log_retried_failure(pass, type, kind);
    pass.out.failed = true;
    publish_decrypt_failure(pass.client, *pass.hooks, type, pass.info, entry.position, reason);
    auto retrying = request_retry(pass, *retry);
    co_await std::move(retrying);
    co_return;
  }
  receive_log()->error("[msg:{}] Batch session decrypt failed (type: {}) from {}: {}. Sending nack.", pass.info->id,
                       type, shown(pass.info->source.sender), error.message());
  pass.out.failed = true;
  publish_decrypt_failure(pass.client, *pass.hooks, type, pass.info, entry.position,
                          failure_reason_from_error(error, DecryptFailureReason::SessionError));
  auto reporting = report_once(pass);
  co_await std::move(reporting);
  nack(pass, MessageFailureReason::Kind::UnhandledError);
}

Task<void> run_plaintexts(Pass& pass) {
  for (auto& child : pass.entries) {
    const auto position = child.position;
    const std::string enc_type = child.enc_type;
    if (!pass.hooks->handle_plaintext) continue;
    auto handling = pass.hooks->handle_plaintext(pass.client, std::move(child));
    auto handled = co_await std::move(handling);
    if (handled) {
      pass.out.plaintext_dispatched = pass.out.plaintext_dispatched || handled->plaintext_dispatched;
      pass.out.skdm_only = pass.out.skdm_only || handled->skdm_only;
      continue;
    }
    receive_log()->warn("[msg:{}] Failed processing plaintext from {}: {}", pass.info->id,
                        shown(pass.info->source.sender), handled.error().message());
    pass.out.plaintext_failed = true;
    pass.out.failed = true;
    publish_decrypt_failure(pass.client, *pass.hooks, enc_type, pass.info, position,
                            DecryptFailureReason::ProcessingFailed);
    auto reporting = report_once(pass);
    co_await std::move(reporting);
    nack(pass, MessageFailureReason::Kind::InvalidProtobuf);
  }
  pass.entries.clear();
}

}  // namespace

Task<SessionBatchOutcome> decrypt_session_batch(ClientPtr client, std::shared_ptr<const DecryptHooks> hooks,
                                                InfoPtr info, StanzaPtr stanza, Jid sender,
                                                std::vector<classify::EncNodeEntry> children, bool loud) {
  if (children.empty()) co_return SessionBatchOutcome{};
  auto address = protocol::with_jid(sender);
  Pass pass{.client = std::move(client),
            .hooks = std::move(hooks),
            .info = std::move(info),
            .stanza = std::move(stanza),
            .sender = std::move(sender),
            .loud = loud,
            .address = std::move(address)};
  const std::string address_text(pass.address.text());
  {
    // The client's one table of address locks, shared with the sends and
    // the retry repair (a client without caches has a table of its own).
    const ferrule::cache::SessionLockTable table = pass.client->signal_address_locks();
    auto finding = ferrule::cache::lock_object(table, address_text);
    pass.lock = co_await std::move(finding);
  }
  auto locking = pass.lock->lock();
  pass.guard.emplace(co_await std::move(locking));
  pass.stores = std::make_unique<SignalStoreAdapter>(pass.client->persistence(), pass.client->signal_cache());
  if (pass.hooks->identity_store) pass.identity_override = pass.hooks->identity_store(*pass.stores);
  pass.identities = pass.identity_override ? pass.identity_override.get() : pass.stores.get();

  for (const auto& entry : children) {
    auto parsed = parse_child(entry);
    if (!parsed) {
      auto failing = handle_failure(pass, entry, parsed.error(), true);
      co_await std::move(failing);
      continue;
    }
    auto decrypting = run_engine(*pass.stores, *pass.identities, pass.address, std::move(*parsed));
    auto result = co_await std::move(decrypting);
    if (result) {
      auto accepting = accept(pass, entry, std::move(*result));
      co_await std::move(accepting);
      continue;
    }
    auto failing = handle_failure(pass, entry, result.error(), false);
    co_await std::move(failing);
  }
  pass.guard.reset();

  auto handling = run_plaintexts(pass);
  co_await std::move(handling);
  co_return pass.out;
}

}  // namespace ferrule::message::receive::decrypt
