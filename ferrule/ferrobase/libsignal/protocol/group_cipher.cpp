#include "ferrule/ferrobase/libsignal/protocol/group_cipher.h"

#include <spdlog/spdlog.h>

#include <cstring>

#include "ferrule/ferrobase/support/logger.h"
#include "ferrule/ferrobase/libsignal/crypto/provider.h"
#include "ferrule/ferrobase/support/try.h"

namespace ferrule::ferrobase::libsignal::protocol {
namespace {

/// The logger target of this file.
constexpr std::string_view kGroupCipherLogTarget = "ferrobase_libsignal::protocol::group_cipher";

constexpr std::uint32_t kSenderKeyFutureLimit = 2000;
constexpr std::size_t kTrimThreshold = 2050;
constexpr std::size_t kTrimTarget = 2000;

}  // namespace

std::expected<SenderMessageKey, SignalError> decrypt_group_message(SenderKeyState& state, std::uint32_t iteration) {
  if (!state.chain_key) return std::unexpected(SignalError::invalid_sender_key_session());
  const std::uint32_t current = state.chain_key->iteration;
  if (iteration < current) {
    const auto& keys = state.message_keys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].iteration != iteration) continue;
      auto& list = state.message_keys_mut();
      const Key32 seed = list[i].seed;
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      return derive_sender_message_key(iteration, seed);
    }
    if (const auto log = ferrule::ferrobase::support::logger_for(kGroupCipherLogTarget); log->should_log(spdlog::level::debug))
      log->debug("SenderKey Duplicate message for iteration: {}", iteration);
    return std::unexpected(SignalError::duplicated_message(current, iteration));
  }
  if (iteration - current > kSenderKeyFutureLimit) {
    ferrule::ferrobase::support::logger_for(kGroupCipherLogTarget)
        ->error("SenderKey Exceeded future message limit: {}, current iteration: {}", kSenderKeyFutureLimit, current);
    return std::unexpected(
        SignalError::invalid_message(core::MessageType::SenderKey, "message from too far into the future"));
  }
  SenderChainKey working = *state.chain_key;
  while (working.iteration < iteration) {
    ORVO_TRY(step, sender_chain_key_step(working));
    auto& list = state.message_keys_mut();
    const bool trim = list.size() >= kTrimThreshold;
    list.push_back(SenderSkippedKey{step.first, working.iteration});
    if (trim) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kTrimTarget));
    working = step.second;
  }
  ORVO_TRY(last, sender_chain_key_step(working));
  state.chain_key = last.second;
  return derive_sender_message_key(iteration, last.first);
}

std::expected<SenderKeyMessage, SignalError> group_encrypt(SenderKeyRecord& record, ByteView plaintext,
                                                           core::RandomSource& random) {
  if (record.states.empty()) return std::unexpected(SignalError::no_sender_key_state("no sender key state"));
  SenderKeyState& state = record.states.front();
  auto signing = state.private_signing_key();
  if (!signing) return std::unexpected(SignalError::invalid_sender_key_session());
  if (!state.chain_key) return std::unexpected(SignalError::invalid_sender_key_session());
  ORVO_TRY(step, sender_chain_key_step(*state.chain_key));
  const std::uint32_t iteration = state.chain_key->iteration;
  const SenderMessageKey key = derive_sender_message_key(iteration, step.first);
  Bytes ciphertext;
  ciphertext.reserve(plaintext.size() + 16);
  auto enc = crypto::crypto_provider().aes256_cbc_encrypt(key.cipher_key.bytes, key.iv.bytes, plaintext, ciphertext);
  if (!enc) return std::unexpected(SignalError::invalid_sender_key_session());
  auto message = SenderKeyMessage::create(state.chain_id(), iteration, ciphertext, random, **signing);
  state.chain_key = step.second;
  if (!record.reservation_disabled && iteration >= record.reserved_iteration) {
    record.reserved_iteration = iteration > 0xFFFFFFFFu - 64 ? 0xFFFFFFFFu : iteration + 64;
    record.reservation_changed = true;
  }
  return message;
}

std::expected<Bytes, SignalError> group_decrypt(SenderKeyRecord& record, ByteView bytes) {
  ORVO_TRY(message, SenderKeyMessage::from_owned_bytes(std::make_shared<Bytes>(bytes.begin(), bytes.end())));
  SenderKeyState* found = record.state_for_chain_id(message.chain_id());
  if (found == nullptr)
    return std::unexpected(SignalError::no_sender_key_state(fmt::format("chain id {}", message.chain_id())));
  auto signing = found->public_signing_key();
  if (!signing) return std::unexpected(SignalError::invalid_sender_key_session());
  if (!message.verify_signature(**signing)) return std::unexpected(SignalError::signature_validation_failed());
  SenderKeyState working = *found;
  ORVO_TRY(key, decrypt_group_message(working, message.iteration()));
  Bytes plaintext;
  auto dec = crypto::crypto_provider().aes256_cbc_decrypt(key.cipher_key.bytes, key.iv.bytes, message.ciphertext(),
                                                          plaintext);
  if (!dec) return std::unexpected(SignalError::invalid_message(core::MessageType::SenderKey, "decryption failed"));
  *found = std::move(working);
  return plaintext;
}

std::expected<void, SignalError> process_distribution(SenderKeyRecord& record,
                                                      const SenderKeyDistributionMessage& message) {
  return record.add_state(message.message_version(), message.chain_id(), message.iteration(), message.chain_key(),
                          message.signing_key(), std::nullopt);
}

std::expected<void, SignalError> create_sending_state(SenderKeyRecord& record, core::RandomSource& random) {
  if (!record.states.empty() && record.states.front().signing_private) return {};
  std::uint8_t id_bytes[4];
  random.fill(id_bytes, sizeof(id_bytes));
  std::uint32_t chain_id = 0;
  std::memcpy(&chain_id, id_bytes, sizeof(chain_id));
  chain_id &= 0x7FFFFFFFu;
  std::array<std::uint8_t, 32> chain_key{};
  random.fill(chain_key.data(), chain_key.size());
  const Key32 signing_private = crypto::generate_private_key(random);
  const auto signing_public = derive_public_key(signing_private);
  auto r = record.add_state(3, chain_id, 0, chain_key, signing_public, signing_private);
  core::secure_wipe(chain_key.data(), chain_key.size());
  return r;
}

}  // namespace ferrule::ferrobase::libsignal::protocol
