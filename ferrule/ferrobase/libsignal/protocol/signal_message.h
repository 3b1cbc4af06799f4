// signal_message.h - the pairwise wire messages of the Double Ratchet:
// `SignalMessage` (version byte, protobuf body, 8-byte MAC) and
// `PreKeySignalMessage` (version byte, protobuf body wrapping a
// SignalMessage). Parsed messages keep their received bytes; the
// ciphertext and an embedded message are ranges of them.
#ifndef FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SIGNAL_MESSAGE_H
#define FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SIGNAL_MESSAGE_H

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "ferrule/ferrobase/libsignal/core/bytes.h"
#include "ferrule/ferrobase/libsignal/core/error.h"

namespace ferrule::ferrobase::libsignal::protocol {

using core::Bytes;
using core::ByteView;
using core::PublicKey32;
using core::SignalError;
using SharedBytes = std::shared_ptr<Bytes>;

inline constexpr std::uint8_t kKeyTypeDjb = 0x05;
inline constexpr std::size_t kMacLength = 8;

/// Checks a serialized public key field: type byte 5 and at least 33 bytes.
[[nodiscard]] std::expected<PublicKey32, SignalError> decode_public_key(ByteView field);

class SignalMessage {
 public:
  /// Builds and MACs a message; fails with InvalidMacKeyLength for a MAC key not of 32 bytes.
  [[nodiscard]] static std::expected<SignalMessage, SignalError> create(std::uint8_t message_version, ByteView mac_key,
                                                          const PublicKey32& sender_ratchet_key, std::uint32_t counter,
                                                          std::uint32_t previous_counter, ByteView ciphertext,
                                                          const PublicKey32& sender_identity,
                                                          const PublicKey32& receiver_identity);
  [[nodiscard]] static std::expected<SignalMessage, SignalError> from_bytes(ByteView bytes);
  [[nodiscard]] static std::expected<SignalMessage, SignalError> from_owned_bytes(SharedBytes bytes);
  /// The first 8 bytes of HMAC-SHA256 over both identities and the message.
  [[nodiscard]] static std::expected<std::array<std::uint8_t, kMacLength>, SignalError> compute_mac(
      const PublicKey32& sender_identity, const PublicKey32& receiver_identity, ByteView mac_key, ByteView message);

  /// Constant-time check of the trailing MAC.
  [[nodiscard]] std::expected<bool, SignalError> verify_mac(const PublicKey32& sender_identity,
                                                            const PublicKey32& receiver_identity,
                                                            ByteView mac_key) const;

  [[nodiscard]] std::uint8_t message_version() const noexcept { return version_; }
  [[nodiscard]] const PublicKey32& sender_ratchet_key() const noexcept { return ratchet_key_; }
  [[nodiscard]] std::uint32_t counter() const noexcept { return counter_; }
  [[nodiscard]] std::uint32_t previous_counter() const noexcept { return previous_counter_; }
  [[nodiscard]] ByteView body() const noexcept { return serialized().subspan(ct_begin_, ct_end_ - ct_begin_); }
  [[nodiscard]] ByteView serialized() const noexcept { return ByteView(*buffer_).subspan(offset_, length_); }
  [[nodiscard]] const SharedBytes& buffer() const noexcept { return buffer_; }
  [[nodiscard]] std::size_t buffer_offset() const noexcept { return offset_; }
  [[nodiscard]] std::size_t ciphertext_begin() const noexcept { return ct_begin_; }
  [[nodiscard]] std::size_t ciphertext_end() const noexcept { return ct_end_; }
  /// Gives up the message and hands out its buffer (for in-place decryption).
  [[nodiscard]] SharedBytes release_buffer() && { return std::move(buffer_); }

  /// Parses a view of `buffer` (offset, length) without copying.
  [[nodiscard]] static std::expected<SignalMessage, SignalError> parse_view(SharedBytes buffer, std::size_t offset,
                                                                            std::size_t length);

 private:
  friend class PreKeySignalMessage;
  SignalMessage() = default;
  /// The same message, its bytes now found at `offset` of `buffer`.
  [[nodiscard]] SignalMessage moved_to(SharedBytes buffer, std::size_t offset) const;

  SharedBytes buffer_;
  std::size_t offset_ = 0;
  std::size_t length_ = 0;
  std::uint8_t version_ = 0;
  PublicKey32 ratchet_key_{};
  std::uint32_t counter_ = 0;
  std::uint32_t previous_counter_ = 0;
  std::size_t ct_begin_ = 0;
  std::size_t ct_end_ = 0;
};

class PreKeySignalMessage {
 public:
  /// Wraps `message`; the embedded message becomes a view of the new bytes.
  /// Fails with UnrecognizedCiphertextVersion for a message version that no
  /// receiver parses (only 3 and 4 are read), so that a session of an older
  /// version cannot send what nobody accepts.
  [[nodiscard]] static std::expected<PreKeySignalMessage, SignalError> create(
      std::uint8_t message_version, std::uint32_t registration_id, std::optional<std::uint32_t> pre_key_id,
      std::uint32_t signed_pre_key_id, const PublicKey32& base_key, const PublicKey32& identity_key,
      const SignalMessage& message);
  [[nodiscard]] static std::expected<PreKeySignalMessage, SignalError> from_bytes(ByteView bytes);
  [[nodiscard]] static std::expected<PreKeySignalMessage, SignalError> from_owned_bytes(SharedBytes bytes);

  [[nodiscard]] std::uint8_t message_version() const noexcept { return version_; }
  [[nodiscard]] std::uint32_t registration_id() const noexcept { return registration_id_; }
  [[nodiscard]] std::optional<std::uint32_t> pre_key_id() const noexcept { return pre_key_id_; }
  [[nodiscard]] std::uint32_t signed_pre_key_id() const noexcept { return signed_pre_key_id_; }
  [[nodiscard]] const PublicKey32& base_key() const noexcept { return base_key_; }
  [[nodiscard]] const PublicKey32& identity_key() const noexcept { return identity_key_; }
  [[nodiscard]] const SignalMessage& message() const noexcept { return *message_; }
  [[nodiscard]] ByteView serialized() const noexcept { return *buffer_; }
  [[nodiscard]] const SharedBytes& buffer() const noexcept { return buffer_; }
  /// Gives up this envelope and hands out the embedded message (which keeps
  /// the bytes alive on its own).
  [[nodiscard]] SignalMessage into_message() && {
    buffer_.reset();
    return std::move(*message_);
  }

 private:
  PreKeySignalMessage() = default;

  SharedBytes buffer_;
  std::uint8_t version_ = 0;
  std::uint32_t registration_id_ = 0;
  std::optional<std::uint32_t> pre_key_id_;
  std::uint32_t signed_pre_key_id_ = 0;
  PublicKey32 base_key_{};
  PublicKey32 identity_key_{};
  std::optional<SignalMessage> message_;
};

}  // namespace ferrule::ferrobase::libsignal::protocol

#endif  // FERRULE_FERROBASE_LIBSIGNAL_PROTOCOL_SIGNAL_MESSAGE_H
