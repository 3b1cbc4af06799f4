#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"

#include <spdlog/spdlog.h>

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstring>

#include "ferrule/ferrobase/libsignal/core/detail/fatal.h"
#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/libsignal/core/lazy_random.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/libsignal/protocol/storage/session_checkout.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::libsignal::protocol {
namespace {

/// The logger target of this file.
constexpr std::string_view kSessionCipherLogTarget = "ferrobase_libsignal::protocol::session_cipher";


/// The current state's peer identity, when the record has a readable one.
std::optional<PublicKey32> current_peer_identity(const SessionRecord& record) {
  if (!record.current()) return std::nullopt;
  auto key = record.current()->remote_identity_key();
  if (!key) return std::nullopt;
  return *key;
}

/// True when a state that is not the record's current one belongs to a peer
/// identity that has been replaced since: the stored identity (or, when none
/// is stored, the current state's) differs from `identity`. Such a state may
/// still decrypt a late message, but its identity must not be written back
/// and the state must not become current again.
Task<Result<bool>> superseded_identity(storage::IdentityKeyRecordStore& identities, ProtocolAddress address,
                                       std::optional<PublicKey32> current_identity, PublicKey32 identity) {
  ORVO_CO_TRY(stored, co_await identities.get_identity(address));
  const std::optional<PublicKey32>& reference = stored ? stored : current_identity;
  co_return reference.has_value() && !core::constant_time_equal(*reference, identity);
}

void log_superseded(const ProtocolAddress& address) {
  if (const auto log = ferrule::ferrobase::support::logger_for(kSessionCipherLogTarget); log->should_log(spdlog::level::debug))
    log->debug(
        "Message from {} decrypted with a previous session of an identity that has since been replaced; the stored "
        "identity and the current session stay",
        address.text());
}

}  // namespace

ByteView serialized(const EncryptedSessionMessage& message) {
  if (const auto* m = std::get_if<SignalMessage>(&message)) return m->serialized();
  return std::get<PreKeySignalMessage>(message).serialized();
}

Task<Result<EncryptedSessionMessage>> message_encrypt(Bytes plaintext, ProtocolAddress address,
                                                      storage::SessionRecordStore& sessions,
                                                      storage::IdentityKeyRecordStore& identities) {
  ORVO_CO_TRY(checked, co_await storage::checkout_existing_session(sessions, address));
  if (!checked) co_return std::unexpected(SignalError::session_not_found(address));
  storage::SessionCheckout& checkout = *checked;
  // The record stays inside the checkout (in this frame) across suspensions.
  SessionRecord& record = checkout.record_mut();
  if (!record.current()) co_return std::unexpected(SignalError::session_not_found(address));
  SessionState& state = *record.current_mut();

  ORVO_CO_TRY(chain, state.sender_chain_key());
  ORVO_CO_TRY(step, step_with_message_keys(chain));
  const MessageKeys keys = into_message_keys(step.first);
  const std::uint32_t counter = chain.index;
  ORVO_CO_TRY(ratchet_key, state.sender_ratchet_key());
  const std::uint32_t previous_counter = state.previous_counter();
  const std::uint32_t version = state.session_version();
  if (version >= 256) co_return std::unexpected(SignalError::invalid_session("version does not fit in u8"));
  ORVO_CO_TRY(local, state.local_identity_key());
  ORVO_CO_TRY(remote, state.remote_identity_key());
  if (!remote)
    co_return std::unexpected(SignalError::invalid_state(
        "message_encrypt", "no remote identity key for " + std::string(address.text())));
  const PublicKey32 remote_key = *remote;

  ORVO_CO_TRY(trusted, co_await storage::resolve_is_trusted_identity(identities, address, remote_key,
                                                                     storage::TrustDirection::Sending));
  if (!trusted) {
    ferrule::ferrobase::support::logger_for(kSessionCipherLogTarget)
        ->warn("Identity key {} is not trusted for remote address {}", core::to_hex(remote_key.data(), 32),
              address.text());
    co_return std::unexpected(SignalError::untrusted_identity(address));
  }

  ScratchBuffer& scratch = encrypt_scratch();
  scratch.recycle();
  scratch.bytes().clear();
  auto encrypted = crypto::crypto_provider().aes256_cbc_encrypt(keys.cipher_key.bytes, keys.iv.bytes, plaintext,
                                                                scratch.bytes());
  core::wipe(plaintext);
  if (!encrypted) {
    ferrule::ferrobase::support::logger_for(kSessionCipherLogTarget)->error("session state corrupt for {}", address.text());
    co_return std::unexpected(SignalError::invalid_session("invalid sender chain message keys"));
  }
  ORVO_CO_TRY(pending, state.pending_pre_key());
  auto created = SignalMessage::create(static_cast<std::uint8_t>(version), keys.mac_key.view(), ratchet_key, counter,
                                       previous_counter, scratch.bytes(), local, remote_key);
  scratch.shrink_if_large();
  ORVO_CO_TRY(message, std::move(created));
  std::optional<EncryptedSessionMessage> result;
  if (pending) {
    if (const auto log = ferrule::ferrobase::support::logger_for(kSessionCipherLogTarget); log->should_log(spdlog::level::debug))
      log->debug("Building PreKeyWhisperMessage for: {} with preKeyId: {}", address.text(),
                prekey_id_text(pending->pre_key_id));
    ORVO_CO_TRY(pre_key_message,
                PreKeySignalMessage::create(static_cast<std::uint8_t>(version), state.local_registration_id(),
                                            pending->pre_key_id, static_cast<std::uint32_t>(pending->signed_pre_key_id),
                                            pending->base_key, local, message));
    result.emplace(std::move(pre_key_message));
  } else {
    result.emplace(std::move(message));
  }

  ORVO_CO_TRY_VOID(co_await storage::resolve_save_identity(identities, address, remote_key));
  ORVO_CO_TRY_VOID(state.set_sender_chain_key(step.second));
  if (!record.reservation_disabled && counter >= record.reserved_index) {
    record.reserved_index = counter > 0xFFFFFFFFu - 64 ? 0xFFFFFFFFu : counter + 64;
    record.reservation_changed = true;
  }
  ORVO_CO_TRY_VOID(co_await checkout.commit());
  co_return std::move(*result);
}

Task<Result<DecryptResult>> decrypt_prekey_message_checked_out(SessionDecryptInput input, ProtocolAddress address,
                                                               storage::SessionRecordStore& sessions,
                                                               storage::IdentityKeyRecordStore& identities,
                                                               storage::PreKeyRecordStore& pre_keys,
                                                               storage::SignedPreKeyRecordStore& signed_pre_keys) {
  const PreKeySignalMessage* envelope = input.pre_key_message();
  if (envelope == nullptr) core::detail::fatal("owned PreKey decrypt input has a PreKey envelope");
  ORVO_CO_TRY(checkout, co_await storage::checkout_session_or_new(sessions, address));
  checkout.take_rollback_snapshot();

  auto run = [&]() -> Task<Result<DecryptResult>> {
    auto& record = checkout.record_mut();
    // A late pre-key message of a session that was archived when the peer's
    // identity was replaced: it may decrypt, but with its state left in the
    // archive and without writing the old identity back.
    std::array<std::uint8_t, 33> base_key{};
    base_key[0] = kKeyTypeDjb;
    std::memcpy(base_key.data() + 1, envelope->base_key().data(), 32);
    if (!record.current_state_matches(envelope->message_version(), base_key)) {
      ORVO_CO_TRY(archived, record.find_archived_state(envelope->message_version(), base_key));
      if (archived) {
        ORVO_CO_TRY(superseded, co_await superseded_identity(identities, address, current_peer_identity(record),
                                                             envelope->identity_key()));
        if (superseded) {
          ORVO_CO_TRY(trusted, co_await storage::resolve_is_trusted_identity(identities, address,
                                                                             envelope->identity_key(),
                                                                             storage::TrustDirection::Receiving));
          if (!trusted) co_return std::unexpected(SignalError::untrusted_identity(address));
          core::LazyRandom random;
          ORVO_CO_TRY(outcome,
                      decrypt_with_archived_state(record, *archived, input, MessageType::PreKey, address, random));
          log_superseded(address);
          DecryptResult result;
          result.plaintext = outcome.commit_keeping_current();
          co_return result;
        }
      }
    }

    auto established = co_await process_prekey(*envelope, address, record, signed_pre_keys, pre_keys, identities);
    if (!established) {
      if (const auto log = ferrule::ferrobase::support::logger_for(kSessionCipherLogTarget); log->should_log(spdlog::level::err)) {
        const std::vector<SignalError> errors{established.error()};
        log->error("{}", describe_decryption_failure(address, errors, record, envelope->message()));
      }
      co_return std::unexpected(established.error());
    }
    core::LazyRandom random;
    ORVO_CO_TRY(outcome, decrypt_with_session_record(record, input, MessageType::PreKey, address, random));
    ORVO_CO_TRY(changed, co_await storage::resolve_save_identity(identities, established->identity_address,
                                                                 established->identity_key));
    DecryptResult result;
    result.plaintext = outcome.commit();
    result.pre_key_id = established->pre_key_id;
    result.identity_changed = changed;
    co_return result;
  };

  auto result = co_await run();
  if (result) {
    ORVO_CO_TRY_VOID(co_await checkout.commit());
    co_return result;
  }
  ORVO_CO_TRY_VOID(co_await checkout.rollback());
  co_return result;
}

Task<Result<DecryptResult>> decrypt_signal_message_checked_out(SignalMessage message, ProtocolAddress address,
                                                               storage::SessionRecordStore& sessions,
                                                               storage::IdentityKeyRecordStore& identities) {
  ORVO_CO_TRY(checked, co_await storage::checkout_existing_session(sessions, address));
  if (!checked) co_return std::unexpected(SignalError::session_not_found(address));
  storage::SessionCheckout checkout = std::move(*checked);

  auto run = [&]() -> Task<Result<DecryptResult>> {
    auto& record = checkout.record_mut();
    if (!record.has_current_state() && record.archived_count() == 0) {
      ferrule::ferrobase::support::logger_for(kSessionCipherLogTarget)
          ->warn("Session record for {} exists but has no usable state (no current, 0 previous). Treating as "
                "SessionNotFound.",
                address.text());
      co_return std::unexpected(SignalError::session_not_found(address));
    }
    core::LazyRandom random;
    SessionDecryptInput input = SessionDecryptInput::borrowed(message);
    ORVO_CO_TRY(outcome, decrypt_with_session_record(record, input, MessageType::Whisper, address, random));
    auto remote = outcome.state().remote_identity_key();
    if (!remote) core::detail::fatal("invalid remote identity key");
    if (!*remote) core::detail::fatal("successfully decrypted; must have a remote identity key");
    const PublicKey32 key = **remote;
    DecryptResult result;
    if (!outcome.used_archived_state()) {
      ORVO_CO_TRY(trusted, co_await storage::resolve_is_trusted_identity(identities, address, key,
                                                                         storage::TrustDirection::Receiving));
      if (!trusted) {
        ferrule::ferrobase::support::logger_for(kSessionCipherLogTarget)
            ->warn("Identity key {} is not trusted for remote address {}", core::to_hex(key.data(), 32),
                  address.text());
        co_return std::unexpected(SignalError::untrusted_identity(address));
      }
    } else {
      // An archived state decrypted: no trust check, but its identity may
      // be one the peer has replaced since (a message sent before the peer
      // reinstalled). That identity is never written back.
      ORVO_CO_TRY(superseded, co_await superseded_identity(identities, address, current_peer_identity(record), key));
      if (superseded) {
        log_superseded(address);
        result.plaintext = outcome.commit_keeping_current();
        co_return result;
      }
      if (const auto log = ferrule::ferrobase::support::logger_for(kSessionCipherLogTarget); log->should_log(spdlog::level::debug))
        log->debug("Saving identity for {} - from previous session (skipping trust check)", address.text());
    }
    ORVO_CO_TRY(changed, co_await storage::resolve_save_identity(identities, address, key));
    result.plaintext = outcome.commit();
    result.identity_changed = changed;
    co_return result;
  };

  auto result = co_await run();
  ORVO_CO_TRY_VOID(co_await checkout.commit());
  co_return result;
}

Task<Result<bool>> restore_checked_out_session(storage::SessionRecordStore& sessions, ProtocolAddress address) {
  ORVO_CO_TRY(checked, co_await storage::checkout_existing_session(sessions, address));
  if (!checked) co_return true;
  storage::SessionCheckout checkout = std::move(*checked);
  const auto& record = checkout.record();
  bool flag = true;
  if (record.current()) {
    auto pending = record.current()->pending_pre_key();
    flag = pending && pending->has_value();
  }
  auto committed = co_await checkout.commit();
  if (!committed)
    co_return std::unexpected(SignalError::invalid_state("restoring checked-out session after pairwise retry pre-flight",
                                                         committed.error().message()));
  co_return flag;
}

}  // namespace ferrule::ferrobase::libsignal::protocol
