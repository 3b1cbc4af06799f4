// sender_key_message.h - the group wire messages: `SenderKeyMessage`
// (version byte 0x33, body, 64-byte XEdDSA signature) and
// `SenderKeyDistributionMessage` (version byte, body).
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SENDER_KEY_MESSAGE_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SENDER_KEY_MESSAGE_H

#include "ferrule/ferrobase/libsignal/core/random.h"
#include "ferrule/ferrobase/libsignal/crypto/curve.h"
#include "ferrule/ferrobase/libsignal/protocol/signal_message.h"

namespace ferrule::ferrobase::libsignal::protocol {

class SenderKeyMessage {
 public:
  [[nodiscard]] static SenderKeyMessage create(std::uint32_t chain_id, std::uint32_t iteration, ByteView ciphertext,
                                 core::RandomSource& random, const crypto::CurvePrivateKey& signing_key);
  [[nodiscard]] static std::expected<SenderKeyMessage, SignalError> from_owned_bytes(SharedBytes bytes);
  /// XEdDSA check of the trailing signature with the sender's public signing key.
  [[nodiscard]] bool verify_signature(const crypto::CurvePublicKey& signing_key) const;

  [[nodiscard]] std::uint8_t message_version() const noexcept { return 3; }
  [[nodiscard]] std::uint32_t chain_id() const noexcept { return chain_id_; }
  [[nodiscard]] std::uint32_t iteration() const noexcept { return iteration_; }
  /// The ciphertext: a range of the kept serialized bytes.
  [[nodiscard]] ByteView ciphertext() const noexcept {
    return ByteView(*buffer_).subspan(ct_begin_, ct_end_ - ct_begin_);
  }
  [[nodiscard]] ByteView serialized() const noexcept { return *buffer_; }

 private:
  SenderKeyMessage() = default;
  SharedBytes buffer_;
  std::uint32_t chain_id_ = 0;
  std::uint32_t iteration_ = 0;
  std::size_t ct_begin_ = 0;
  std::size_t ct_end_ = 0;
};

class SenderKeyDistributionMessage {
 public:
  [[nodiscard]] static SenderKeyDistributionMessage create(std::uint8_t message_version, std::uint32_t chain_id,
                                             std::uint32_t iteration, const std::array<std::uint8_t, 32>& chain_key,
                                             const PublicKey32& signing_key);
  [[nodiscard]] static std::expected<SenderKeyDistributionMessage, SignalError> from_bytes(ByteView bytes);

  [[nodiscard]] std::uint8_t message_version() const noexcept { return version_; }
  [[nodiscard]] std::uint32_t chain_id() const noexcept { return chain_id_; }
  [[nodiscard]] std::uint32_t iteration() const noexcept { return iteration_; }
  [[nodiscard]] const std::array<std::uint8_t, 32>& chain_key() const noexcept { return chain_key_; }
  [[nodiscard]] const PublicKey32& signing_key() const noexcept { return signing_key_; }
  [[nodiscard]] ByteView serialized() const noexcept { return serialized_; }

 private:
  SenderKeyDistributionMessage() = default;
  std::uint8_t version_ = 3;
  std::uint32_t chain_id_ = 0;
  std::uint32_t iteration_ = 0;
  std::array<std::uint8_t, 32> chain_key_{};
  PublicKey32 signing_key_{};
  Bytes serialized_;
};

}  // namespace ferrule::ferrobase::libsignal::protocol

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SENDER_KEY_MESSAGE_H
