// sender_keys.h - sender-key state and record: the symmetric chain with
// which one device encrypts to a group, with its signing key; a record
// keeps up to five states, newest first, plus the iteration reservation
// and its stored form.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SENDER_KEYS_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SENDER_KEYS_H

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/protocol/keys.h"
#include "ferrule/ferrobase/libsignal/protocol/sender_key_message.h"
#include "ferrule/ferrobase/libsignal/protocol/state/session_record.h"

namespace ferrule::ferrobase::libsignal::protocol {

using state::OwnerId;

/// One skipped sender message key: seed and iteration.
struct SenderSkippedKey {
  Key32 seed;
  std::uint32_t iteration = 0;
};

class SenderKeyState {
 public:
  /// Fails with InvalidProtobufEncoding when the chain key is not 32 bytes.
  [[nodiscard]] static std::expected<SenderKeyState, SignalError> create(std::uint32_t chain_id, std::uint32_t iteration,
                                                           ByteView chain_key, const PublicKey32& public_signing_key,
                                                           const std::optional<Key32>& private_signing_key);
  SenderKeyState() = default;
  SenderKeyState(const SenderKeyState& o);
  SenderKeyState& operator=(const SenderKeyState& o);
  SenderKeyState(SenderKeyState&& o) noexcept;
  ~SenderKeyState();
  SenderKeyState& operator=(SenderKeyState&& o) noexcept;

  /// The chain id; an absent id reads as 0.
  [[nodiscard]] std::uint32_t chain_id() const noexcept { return id.value_or(0); }
  std::optional<std::uint32_t> id;
  std::optional<SenderChainKey> chain_key;
  /// Public signing key bytes (0x05 + 32) and optional private bytes.
  std::optional<Bytes> signing_public;
  std::optional<Bytes> signing_private;
  bool has_signing_key = false;

  /// The shared public key object, or a text ("missing signing key", ...).
  [[nodiscard]] std::expected<std::shared_ptr<const crypto::CurvePublicKey>, std::string> public_signing_key() const;
  [[nodiscard]] std::expected<std::shared_ptr<const crypto::CurvePrivateKey>, std::string> private_signing_key() const;
  /// The skipped-key list, exclusively owned by this state (copy on write).
  std::vector<SenderSkippedKey>& message_keys_mut();
  [[nodiscard]] const std::vector<SenderSkippedKey>& message_keys() const;
  /// Moves the chain up to `target` iteration without keeping seeds (at most 2000 steps).
  [[nodiscard]] std::expected<void, SignalError> advance_chain_to(std::uint32_t target);

 private:
  std::shared_ptr<std::vector<SenderSkippedKey>> keys_ = std::make_shared<std::vector<SenderSkippedKey>>();
  mutable std::mutex cache_mutex_;
  mutable std::shared_ptr<const crypto::CurvePublicKey> public_cache_;
  mutable std::shared_ptr<const crypto::CurvePrivateKey> private_cache_;
};

class SenderKeyRecord {
 public:
  std::deque<SenderKeyState> states;
  std::uint32_t reserved_iteration = 0;
  bool reservation_disabled = false;
  bool reservation_changed = false;

  /// Adds (or moves to the front) a state; at most 5 states kept.
  [[nodiscard]] std::expected<void, SignalError> add_state(std::uint8_t version, std::uint32_t chain_id, std::uint32_t iteration,
                                             ByteView chain_key, const PublicKey32& public_signing_key,
                                             const std::optional<Key32>& private_signing_key);
  [[nodiscard]] std::expected<SenderKeyDistributionMessage, SignalError> distribution_message() const;
  [[nodiscard]] Bytes to_stored(const std::optional<OwnerId>& owner_id) const;
  /// The first state whose chain id equals `chain_id`.
  [[nodiscard]] SenderKeyState* state_for_chain_id(std::uint32_t chain_id);
};

/// Decodes a stored record and, when its reservation belongs to another
/// writer, moves the front chain up to the reserved iteration.
[[nodiscard]] std::expected<std::pair<SenderKeyRecord, std::uint32_t>, SignalError> fast_forward_sender_chain(
    ByteView bytes, const std::optional<OwnerId>& owner_id);

}  // namespace ferrule::ferrobase::libsignal::protocol

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SENDER_KEYS_H
