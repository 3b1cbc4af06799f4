// pairwise_decrypt.cpp - the routing of a pairwise envelope to the engine.
#include "ferrule/src/features/signal/pairwise_decrypt.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace ferrule::features::signal {

namespace {

namespace protocol = ferrule::ferrobase::libsignal::protocol;
using ferrule::ferrobase::libsignal::core::SignalError;
template <class T>
using PwResult = protocol::storage::Result<T>;
template <class T>
using PwTask = protocol::storage::Task<T>;

/// The engine's decryption of a pre-key or whisper envelope it owns.
PwTask<PwResult<PairwiseResult>> pw_route(CiphertextMessage message, protocol::ProtocolAddress address,
                                   PairwiseStores stores) {
  if (auto* pre_key = std::get_if<protocol::PreKeySignalMessage>(&message)) {
    auto decrypting = protocol::decrypt_prekey_message_checked_out(
        protocol::SessionDecryptInput::owned(std::move(*pre_key)), std::move(address), stores.sessions,
        stores.identities, stores.pre_keys, stores.signed_pre_keys);
    co_return co_await std::move(decrypting);
  }
  auto decrypting = protocol::decrypt_signal_message_checked_out(
      std::get<protocol::SignalMessage>(std::move(message)), std::move(address), stores.sessions, stores.identities);
  co_return co_await std::move(decrypting);
}

bool pw_pairwise_kind(const CiphertextMessage& message) noexcept {
  return std::holds_alternative<protocol::PreKeySignalMessage>(message) ||
         std::holds_alternative<protocol::SignalMessage>(message);
}

PwTask<PwResult<PairwiseResult>> pw_refused(std::string text) {
  co_return std::unexpected(SignalError::invalid_argument(std::move(text)));
}

}  // namespace

std::string_view ciphertext_kind_name(const CiphertextMessage& message) noexcept {
  if (std::holds_alternative<protocol::SignalMessage>(message)) return "Whisper";
  if (std::holds_alternative<protocol::PreKeySignalMessage>(message)) return "PreKey";
  if (std::holds_alternative<protocol::SenderKeyMessage>(message)) return "SenderKey";
  return "Plaintext";
}

PwTask<PwResult<PairwiseResult>> decrypt_pairwise(const CiphertextMessage& message, protocol::ProtocolAddress address,
                                              PairwiseStores stores) {
  if (!pw_pairwise_kind(message)) {
    return pw_refused(
        fmt::format("message_decrypt cannot be used to decrypt {} messages", ciphertext_kind_name(message)));
  }
  // The engine consumes what it decrypts: it gets a copy (the envelopes
  // share their buffers, so this copies no ciphertext).
  return pw_route(message, std::move(address), stores);
}

PwTask<PwResult<PairwiseResult>> decrypt_pairwise_owned(std::optional<CiphertextMessage>& slot,
                                                    protocol::ProtocolAddress address, PairwiseStores stores) {
  if (!slot) return pw_refused("owned ciphertext was already consumed");
  if (!pw_pairwise_kind(*slot)) {
    return pw_refused(fmt::format("message_decrypt_owned cannot decrypt {} messages", ciphertext_kind_name(*slot)));
  }
  CiphertextMessage taken = std::move(*slot);
  slot.reset();
  return pw_route(std::move(taken), std::move(address), stores);
}

}  // namespace ferrule::features::signal
