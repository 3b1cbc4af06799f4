#include "ferrule/ferrobase/libsignal/protocol/session_cipher.h"

#include <boost/asio/awaitable.hpp>

#include "ferrule/ferrobase/libsignal/core/detail/log.h"
#include "ferrule/ferrobase/libsignal/core/lazy_random.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/libsignal/protocol/storage/session_checkout.h"

namespace ferrobase_libsignal::protocol {
namespace {

using core::detail::kSessionCipherLog;
using core::detail::logger;

}  // namespace

ByteView serialized(const EncryptedSessionMessage& message) {
  if (const auto* m = std::get_if<SignalMessage>(&message)) return m->serialized();
  return std::get<PreKeySignalMessage>(message).serialized();
}

Task<Result<EncryptedSessionMessage>> message_encrypt(Bytes plaintext, ProtocolAddress address,
                                                      storage::SessionRecordStore& sessions,
                                                      storage::IdentityKeyRecordStore& identities) {
  auto checked = co_await storage::checkout_existing_session(sessions, address);
  if (!checked) co_return std::unexpected(checked.error());
  if (!*checked) co_return std::unexpected(SignalError::session_not_found(address));
  storage::SessionCheckout& checkout = **checked;
  auto& record = checkout.record_mut();
  if (!record.current()) co_return std::unexpected(SignalError::session_not_found(address));
  auto& state = *record.current_mut();

  auto chain = state.sender_chain_key();
  if (!chain) co_return std::unexpected(chain.error());
  auto step = step_with_message_keys(*chain);
  if (!step) co_return std::unexpected(step.error());
  const MessageKeys keys = into_message_keys(step->first);
  const std::uint32_t counter = chain->index;
  auto ratchet_key = state.sender_ratchet_key();
  if (!ratchet_key) co_return std::unexpected(ratchet_key.error());
  const std::uint32_t previous_counter = state.previous_counter();
  const std::uint32_t version = state.session_version();
  if (version >= 256) co_return std::unexpected(SignalError::invalid_session("version does not fit in u8"));
  auto local = state.local_identity_key();
  if (!local) co_return std::unexpected(local.error());
  auto remote = state.remote_identity_key();
  if (!remote) co_return std::unexpected(remote.error());
  if (!*remote)
    co_return std::unexpected(SignalError::invalid_state(
        "message_encrypt", "no remote identity key for " + std::string(address.text())));
  const PublicKey32 remote_key = **remote;

  auto trusted = co_await storage::resolve_is_trusted_identity(identities, address, remote_key,
                                                               storage::TrustDirection::Sending);
  if (!trusted) co_return std::unexpected(trusted.error());
  if (!*trusted) {
    logger(kSessionCipherLog)
        .warn("Identity key {} is not trusted for remote address {}", core::to_hex(remote_key.data(), 32),
              address.text());
    co_return std::unexpected(SignalError::untrusted_identity(address));
  }

  // The checkout's record may have been borrowed across the suspension;
  // re-read the state reference from the record we still hold exclusively.
  auto& current = *checkout.record_mut().current_mut();
  ScratchBuffer& scratch = encrypt_scratch();
  scratch.recycle();
  scratch.bytes().clear();
  auto encrypted = crypto::crypto_provider().aes256_cbc_encrypt(keys.cipher_key.bytes, keys.iv.bytes, plaintext,
                                                                scratch.bytes());
  core::wipe(plaintext);
  if (!encrypted) {
    logger(kSessionCipherLog).error("session state corrupt for {}", address.text());
    co_return std::unexpected(SignalError::invalid_session("invalid sender chain message keys"));
  }
  auto pending = current.pending_pre_key();
  if (!pending) co_return std::unexpected(pending.error());
  auto message = SignalMessage::create(static_cast<std::uint8_t>(version), keys.mac_key.view(), *ratchet_key, counter,
                                       previous_counter, scratch.bytes(), *local, remote_key);
  scratch.shrink_if_large();
  if (!message) co_return std::unexpected(message.error());
  std::optional<EncryptedSessionMessage> result;
  if (*pending) {
    if (auto& log = logger(kSessionCipherLog); log.should_log(spdlog::level::debug))
      log.debug("Building PreKeyWhisperMessage for: {} with preKeyId: {}", address.text(),
                prekey_id_text((*pending)->pre_key_id));
    result.emplace(PreKeySignalMessage::create(static_cast<std::uint8_t>(version), current.local_registration_id(),
                                               (*pending)->pre_key_id,
                                               static_cast<std::uint32_t>((*pending)->signed_pre_key_id),
                                               (*pending)->base_key, *local, *message));
  } else {
    result.emplace(std::move(*message));
  }

  auto saved = co_await storage::resolve_save_identity(identities, address, remote_key);
  if (!saved) co_return std::unexpected(saved.error());
  auto& after = checkout.record_mut();
  auto set = after.current_mut()->set_sender_chain_key(step->second);
  if (!set) co_return std::unexpected(set.error());
  if (!after.reservation_disabled && counter >= after.reserved_index) {
    after.reserved_index = counter > 0xFFFFFFFFu - 64 ? 0xFFFFFFFFu : counter + 64;
    after.reservation_changed = true;
  }
  auto committed = co_await checkout.commit();
  if (!committed) co_return std::unexpected(committed.error());
  co_return std::move(*result);
}

Task<Result<DecryptResult>> decrypt_prekey_message_checked_out(SessionDecryptInput input, ProtocolAddress address,
                                                               storage::SessionRecordStore& sessions,
                                                               storage::IdentityKeyRecordStore& identities,
                                                               storage::PreKeyRecordStore& pre_keys,
                                                               storage::SignedPreKeyRecordStore& signed_pre_keys) {
  const PreKeySignalMessage* envelope = input.pre_key_message();
  if (envelope == nullptr) core::detail::fatal("owned PreKey decrypt input has a PreKey envelope");
  auto checked = co_await storage::checkout_session_or_new(sessions, address);
  if (!checked) co_return std::unexpected(checked.error());
  storage::SessionCheckout checkout = std::move(*checked);
  checkout.take_rollback_snapshot();

  auto run = [&]() -> Task<Result<DecryptResult>> {
    auto& record = checkout.record_mut();
    auto established = co_await process_prekey(*envelope, address, record, signed_pre_keys, pre_keys, identities);
    if (!established) {
      if (auto& log = logger(kSessionCipherLog); log.should_log(spdlog::level::err)) {
        const std::vector<SignalError> errors{established.error()};
        log.error("{}", describe_decryption_failure(address, errors, record, envelope->message()));
      }
      co_return std::unexpected(established.error());
    }
    core::LazyRandom random;
    auto outcome = decrypt_with_session_record(record, input, MessageType::PreKey, address, random);
    if (!outcome) co_return std::unexpected(outcome.error());
    auto saved =
        co_await storage::resolve_save_identity(identities, established->identity_address, established->identity_key);
    if (!saved) co_return std::unexpected(saved.error());
    DecryptResult result;
    result.plaintext = outcome->commit();
    result.pre_key_id = established->pre_key_id;
    result.identity_changed = established->matched_existing_session ? false : *saved;
    co_return result;
  };

  auto result = co_await run();
  if (result) {
    auto committed = co_await checkout.commit();
    if (!committed) co_return std::unexpected(committed.error());
    co_return result;
  }
  auto rolled = co_await checkout.rollback();
  if (!rolled) co_return std::unexpected(rolled.error());
  co_return result;
}

Task<Result<DecryptResult>> decrypt_signal_message_checked_out(SignalMessage message, ProtocolAddress address,
                                                               storage::SessionRecordStore& sessions,
                                                               storage::IdentityKeyRecordStore& identities) {
  auto checked = co_await storage::checkout_existing_session(sessions, address);
  if (!checked) co_return std::unexpected(checked.error());
  if (!*checked) co_return std::unexpected(SignalError::session_not_found(address));
  storage::SessionCheckout checkout = std::move(**checked);

  auto run = [&]() -> Task<Result<DecryptResult>> {
    auto& record = checkout.record_mut();
    if (!record.has_current_state() && record.archived_count() == 0) {
      logger(kSessionCipherLog)
          .warn("Session record for {} exists but has no usable state (no current, 0 previous). Treating as "
                "SessionNotFound.",
                address.text());
      co_return std::unexpected(SignalError::session_not_found(address));
    }
    core::LazyRandom random;
    SessionDecryptInput input = SessionDecryptInput::borrowed(message);
    auto outcome = decrypt_with_session_record(record, input, MessageType::Whisper, address, random);
    if (!outcome) co_return std::unexpected(outcome.error());
    auto remote = outcome->state().remote_identity_key();
    if (!remote) core::detail::fatal("invalid remote identity key");
    if (!*remote) core::detail::fatal("successfully decrypted; must have a remote identity key");
    const PublicKey32 key = **remote;
    const bool archived = outcome->used_archived_state();
    if (!archived) {
      auto trusted = co_await storage::resolve_is_trusted_identity(identities, address, key,
                                                                   storage::TrustDirection::Receiving);
      if (!trusted) co_return std::unexpected(trusted.error());
      if (!*trusted) {
        logger(kSessionCipherLog)
            .warn("Identity key {} is not trusted for remote address {}", core::to_hex(key.data(), 32),
                  address.text());
        co_return std::unexpected(SignalError::untrusted_identity(address));
      }
    } else if (auto& log = logger(kSessionCipherLog); log.should_log(spdlog::level::debug)) {
      log.debug("Saving identity for {} - from previous session (skipping trust check)", address.text());
    }
    auto saved = co_await storage::resolve_save_identity(identities, address, key);
    if (!saved) co_return std::unexpected(saved.error());
    DecryptResult result;
    result.plaintext = outcome->commit();
    result.identity_changed = archived ? false : *saved;
    co_return result;
  };

  auto result = co_await run();
  auto committed = co_await checkout.commit();
  if (!committed) co_return std::unexpected(committed.error());
  co_return result;
}

Task<Result<bool>> restore_checked_out_session(storage::SessionRecordStore& sessions, ProtocolAddress address) {
  auto checked = co_await storage::checkout_existing_session(sessions, address);
  if (!checked) co_return std::unexpected(checked.error());
  if (!*checked) co_return true;
  storage::SessionCheckout checkout = std::move(**checked);
  const auto& record = checkout.record();
  bool flag = true;
  if (record.current()) {
    auto pending = record.current()->pending_pre_key();
    flag = pending && pending->has_value();
  }
  auto committed = co_await checkout.commit();
  if (!committed) {
    auto error = committed.error();
    co_return std::unexpected(SignalError::invalid_state(
        "restoring checked-out session after pairwise retry pre-flight", error.message()));
  }
  co_return flag;
}

}  // namespace ferrobase_libsignal::protocol
