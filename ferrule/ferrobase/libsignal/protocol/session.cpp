#include "ferrule/ferrobase/libsignal/protocol/session.h"

#include <spdlog/spdlog.h>

#include <boost/asio/awaitable.hpp>

#include <cstring>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/crypto/detail/edwards_y.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/libsignal/protocol/detail/text_bytes.h"
#include "ferrule/ferrobase/libsignal/protocol/storage/session_checkout.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::libsignal::protocol {
namespace {

/// The logger target of this file.
constexpr std::string_view kSessionLogTarget = "ferrobase_libsignal::protocol::session";

using state::SessionState;

constexpr std::uint32_t kCurrentVersion = 3;

/// 32 bytes of 0xFF followed by the agreements, each appended in order.
class SecretInput {
 public:
  SecretInput() { bytes_.fill(0xFF); }
  ~SecretInput() { core::secure_wipe(bytes_.data(), bytes_.size()); }
  /// Appends X25519(ours, theirs); KeyAgreementFailed when the provider fails.
  [[nodiscard]] Result<void> append_agreement(const Key32& ours, const PublicKey32& theirs) {
    ORVO_TRY(agreement, key_agreement(ours, theirs));
    std::memcpy(bytes_.data() + len_, agreement.data(), 32);
    len_ += 32;
    return {};
  }
  [[nodiscard]] ByteView view() const { return ByteView(bytes_.data(), len_); }

 private:
  std::array<std::uint8_t, 160> bytes_{};
  std::size_t len_ = 32;
};

}  // namespace

std::string prekey_id_text(std::optional<std::uint32_t> id) {
  return id ? std::to_string(*id) : std::string("<none>");
}

InitialKeys derive_initial_keys(ByteView secret_input) {
  const auto prk = hkdf_extract(std::nullopt, secret_input);
  std::uint8_t okm[96];
  hkdf_expand(prk, detail::text_bytes("WhisperText"), okm, sizeof(okm));
  InitialKeys keys;
  std::memcpy(keys.root_key.data(), okm, 32);
  std::memcpy(keys.chain_key.key.data(), okm + 32, 32);
  keys.chain_key.index = 0;
  core::secure_wipe(okm, sizeof(okm));
  return keys;
}

Result<Key32> key_agreement(const Key32& our_private, const PublicKey32& their_public) {
  auto r = crypto::crypto_provider().calculate_agreement(our_private.bytes, their_public);
  if (!r) return std::unexpected(SignalError::key_agreement_failed(r.error()));
  Key32 out(*r);
  core::secure_wipe(r->data(), r->size());
  return out;
}

Task<Result<void>> process_prekey_bundle(ProtocolAddress address, storage::SessionRecordStore& sessions,
                                         storage::IdentityKeyRecordStore& identities, PreKeyBundle bundle,
                                         core::RandomSource& random) {
  ORVO_CO_TRY(trusted, co_await storage::resolve_is_trusted_identity(identities, address, bundle.identity_key,
                                                                     storage::TrustDirection::Sending));
  if (!trusted) co_return std::unexpected(SignalError::untrusted_identity(address));

  std::array<std::uint8_t, 33> signed_message{};
  signed_message[0] = kKeyTypeDjb;
  std::memcpy(signed_message.data() + 1, bundle.signed_pre_key_public.data(), 32);
  const crypto::CurvePublicKey identity(bundle.identity_key);
  if (!crypto::verify_signature(identity, signed_message, bundle.signed_pre_key_signature))
    co_return std::unexpected(SignalError::signature_validation_failed());

  ORVO_CO_TRY(checkout, co_await storage::checkout_session_or_new(sessions, address));

  auto build = [&](const store::IdentityKeyPair& own, const Key32& base_private, const PublicKey32& base_public,
                   const Key32& ratchet_private, const PublicKey32& ratchet_public) -> Result<SessionState> {
    SecretInput secret;
    ORVO_TRY_VOID(secret.append_agreement(own.private_key, bundle.signed_pre_key_public));
    ORVO_TRY_VOID(secret.append_agreement(base_private, bundle.identity_key));
    ORVO_TRY_VOID(secret.append_agreement(base_private, bundle.signed_pre_key_public));
    if (bundle.pre_key_public) ORVO_TRY_VOID(secret.append_agreement(base_private, *bundle.pre_key_public));
    const InitialKeys initial = derive_initial_keys(secret.view());
    ORVO_TRY(sending, root_key_step(initial.root_key, bundle.signed_pre_key_public, ratchet_private));
    SessionState state = SessionState::create(kCurrentVersion, own.public_key, bundle.identity_key, sending.first,
                                              base_public);
    state.add_receiver_chain(bundle.signed_pre_key_public, initial.chain_key);
    state.set_sender_chain(ratchet_public, ratchet_private, sending.second);
    return state;
  };

  auto run = [&]() -> Task<Result<void>> {
    const Key32 base_private = crypto::generate_private_key(random);
    const PublicKey32 base_public = derive_public_key(base_private);
    ORVO_CO_TRY(own, co_await identities.get_identity_key_pair());
    const Key32 ratchet_private = crypto::generate_private_key(random);
    const PublicKey32 ratchet_public = derive_public_key(ratchet_private);
    ORVO_CO_TRY(state, build(own, base_private, base_public, ratchet_private, ratchet_public));
    if (const auto log = ferrule::ferrobase::support::logger_for(kSessionLogTarget); log->should_log(spdlog::level::debug))
      log->debug("set_unacknowledged_pre_key_message for: {} with preKeyId: {}", address.text(),
                prekey_id_text(bundle.pre_key_id));
    state.set_unacknowledged_pre_key_message(bundle.pre_key_id, static_cast<std::int32_t>(bundle.signed_pre_key_id),
                                             base_public);
    ORVO_CO_TRY(local_id, co_await identities.get_local_registration_id());
    state.set_local_registration_id(local_id);
    state.set_remote_registration_id(bundle.registration_id);
    ORVO_CO_TRY_VOID(co_await storage::resolve_save_identity(identities, address, bundle.identity_key));
    checkout.record_mut().install_new_state(std::move(state));
    co_return Result<void>{};
  };

  auto outcome = co_await run();
  if (outcome || checkout.had_record()) {
    ORVO_CO_TRY_VOID(co_await checkout.commit());
    co_return outcome;
  }
  checkout.release_if_new();
  co_return outcome;
}

Task<Result<ProcessPreKeyResult>> process_prekey(const PreKeySignalMessage& message, ProtocolAddress address,
                                                 state::SessionRecord& record,
                                                 storage::SignedPreKeyRecordStore& signed_pre_keys,
                                                 storage::PreKeyRecordStore& pre_keys,
                                                 storage::IdentityKeyRecordStore& identities) {
  // X25519 ignores bit 255 and reduces modulo p, so a base key outside
  // [0, p) would be a second name of a session already built from the
  // canonical key: a replayed message under it would build that session
  // again and decrypt a second time. No honest sender writes one.
  if (!crypto::detail::is_canonical_u(message.base_key()))
    co_return std::unexpected(SignalError::invalid_message(core::MessageType::PreKey, "base key is not canonical"));
  ORVO_CO_TRY(trusted, co_await storage::resolve_is_trusted_identity(identities, address, message.identity_key(),
                                                                     storage::TrustDirection::Receiving));
  if (!trusted) co_return std::unexpected(SignalError::untrusted_identity(address));

  std::array<std::uint8_t, 33> base_serialized{};
  base_serialized[0] = kKeyTypeDjb;
  std::memcpy(base_serialized.data() + 1, message.base_key().data(), 32);
  ORVO_CO_TRY(matched, record.promote_matching_state(message.message_version(), base_serialized));
  if (matched) {
    ProcessPreKeyResult r{std::nullopt, address, message.identity_key(), true};
    co_return r;
  }

  ORVO_CO_TRY(signed_record, co_await signed_pre_keys.get_signed_pre_key(message.signed_pre_key_id()));
  if (!signed_record.public_key || !signed_record.private_key) co_return std::unexpected(SignalError::invalid_protobuf());
  ORVO_CO_TRY(signed_pair, store::KeyPair::from_parts(*signed_record.public_key, *signed_record.private_key));

  std::optional<store::KeyPair> one_time;
  if (message.pre_key_id()) {
    if (const auto log = ferrule::ferrobase::support::logger_for(kSessionLogTarget); log->should_log(spdlog::level::debug))
      log->debug("processing PreKey message from {} with one-time prekey {}", address.text(), *message.pre_key_id());
    ORVO_CO_TRY(pre_key, co_await pre_keys.get_pre_key(*message.pre_key_id()));
    ORVO_CO_TRY(pair, store::KeyPair::from_record(pre_key.public_key, pre_key.private_key));
    one_time = std::move(pair);
  } else if (const auto log = ferrule::ferrobase::support::logger_for(kSessionLogTarget); log->should_log(spdlog::level::debug)) {
    log->debug("processing PreKey message from {} without one-time prekey (using signed prekey only)", address.text());
  }

  ORVO_CO_TRY(own, co_await identities.get_identity_key_pair());

  SecretInput secret;
  ORVO_CO_TRY_VOID(secret.append_agreement(signed_pair.private_key, message.identity_key()));
  ORVO_CO_TRY_VOID(secret.append_agreement(own.private_key, message.base_key()));
  ORVO_CO_TRY_VOID(secret.append_agreement(signed_pair.private_key, message.base_key()));
  if (one_time) ORVO_CO_TRY_VOID(secret.append_agreement(one_time->private_key, message.base_key()));
  const InitialKeys initial = derive_initial_keys(secret.view());
  SessionState state = SessionState::create(kCurrentVersion, own.public_key, message.identity_key(),
                                            initial.root_key, message.base_key());
  state.set_sender_chain(signed_pair.public_key, signed_pair.private_key, initial.chain_key);

  ORVO_CO_TRY(local_id, co_await identities.get_local_registration_id());
  state.set_local_registration_id(local_id);
  state.set_remote_registration_id(message.registration_id());
  record.install_new_state(std::move(state));
  ProcessPreKeyResult r{message.pre_key_id(), address, message.identity_key(), false};
  co_return r;
}

}  // namespace ferrule::ferrobase::libsignal::protocol
