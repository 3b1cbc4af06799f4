// addon_cipher.h - the cipher of add-on messages: messages that point at an
// earlier message (poll votes, reactions, comments, event responses, edits)
// and are encrypted under a key derived from that message's 32-byte secret.
//
//   const AddonContext context{target_id, target_sender, addon_sender, AddonUseCase::EncReaction};
//   ORVO_TRY(sealed, seal_addon(plaintext, secret, context));   // payload + 12-byte IV
//   ORVO_TRY(plain, open_addon(sealed.payload, sealed.iv, secret, context));
//
// Key: HKDF-SHA256 of the secret, no salt, info = target id, target sender,
// add-on sender and the use case's label back to back (no separators, no
// length prefixes). Cipher: AES-256-GCM with a 12-byte IV; the payload is
// the ciphertext followed by the 16-byte tag. Poll votes and event
// responses bind the target id and the add-on sender as associated data.
//
// The sender texts are bare JID texts (user@server, no device, no agent).
// Derived keys and plaintext scratch buffers are wiped when released.
#ifndef FERRULE_SRC_MESSAGE_ADDONS_ADDON_CIPHER_H
#define FERRULE_SRC_MESSAGE_ADDONS_ADDON_CIPHER_H

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::message::addons {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/// The length of a message secret and of the derived key.
inline constexpr std::size_t kSecretSize = 32;
/// The length of an add-on IV.
inline constexpr std::size_t kIvSize = 12;
/// The length of the GCM tag at the end of a payload.
inline constexpr std::size_t kTagSize = 16;

/// What an add-on is; selects the derivation label and whether the cipher
/// binds associated data. The values are the protocol's.
enum class AddonUseCase : std::uint8_t {
  PollVote = 0,
  EncReaction = 1,
  EncComment = 2,
  ReportToken = 3,
  EventResponse = 4,
  EventEdit = 5,
  PollEdit = 6,
  PollAddOption = 7,
  MessageEdit = 8,
};

/// The label that closes the derivation info ("Poll Vote", "Enc Reaction", ...).
[[nodiscard]] std::string_view label(AddonUseCase use_case) noexcept;
/// Whether the use case binds associated data: exactly when its value AND
/// 0x0B is zero (poll votes and event responses).
[[nodiscard]] bool has_associated_data(AddonUseCase use_case) noexcept;

/// What binds a key to one add-on. The texts are borrowed.
struct AddonContext {
  std::string_view target_id;      ///< id of the message the add-on points at
  std::string_view target_sender;  ///< bare JID text of that message's author
  std::string_view addon_sender;   ///< bare JID text of the add-on's author
  AddonUseCase use_case = AddonUseCase::EncReaction;
};

/// Why an add-on could not be sealed or opened; `text` is the message.
struct AddonError {
  enum class Kind : std::uint8_t {
    InvalidSecretSize,     ///< "Invalid messageSecret size: expected 32, got {}"
    KeyDerivation,         ///< "HKDF expand failed: {}"
    InvalidIvSize,         ///< "Invalid IV size: expected 12, got {}"
    InvalidSecretEncryptedIv,  ///< "Invalid secret-encrypted IV length: expected 12, got {}"
    PayloadTooShort,       ///< "Encrypted payload too short: need at least 16 bytes for tag, got {}"
    TagVerification,       ///< "Addon GCM tag verification failed"
    EncryptFailed,         ///< "AES-GCM encrypt failed: {}"
    InnerMessageDecode,    ///< "Failed to decode inner secret-encrypted Message: {}"
    SecretLength,          ///< "message_secret must be 32 bytes, got {}" (payload helpers)
    PayloadDecode,         ///< the decode error of a typed payload
  };
  Kind kind;
  std::string text;

  [[nodiscard]] const std::string& message() const noexcept { return text; }
  friend bool operator==(const AddonError&, const AddonError&) = default;
};

template <class T>
using AddonResult = std::expected<T, AddonError>;

/// A 32-byte key that is wiped when released.
class AddonKey {
 public:
  AddonKey() = default;
  ~AddonKey();
  AddonKey(const AddonKey&) = delete;
  AddonKey& operator=(const AddonKey&) = delete;
  AddonKey(AddonKey&& other) noexcept;
  AddonKey& operator=(AddonKey&& other) noexcept;
  [[nodiscard]] const std::array<std::uint8_t, 32>& bytes() const noexcept { return bytes_; }
  [[nodiscard]] std::array<std::uint8_t, 32>& bytes() noexcept { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_{};
};

/// A sealed add-on: ciphertext and tag, and the IV they were sealed under.
struct SealedAddon {
  Bytes payload;
  std::array<std::uint8_t, kIvSize> iv{};
};

/// The derivation info: target id, target sender, add-on sender, label.
[[nodiscard]] Bytes derivation_info(const AddonContext& context);
/// The add-on key; InvalidSecretSize for a secret of another length.
[[nodiscard]] AddonResult<AddonKey> derive_addon_key(ByteView secret, const AddonContext& context);
/// The associated data: target id, one zero byte, add-on sender, for poll
/// votes and event responses; empty for every other use case.
[[nodiscard]] Bytes addon_associated_data(const AddonContext& context);

/// Seals `plaintext` under a fresh random IV.
[[nodiscard]] AddonResult<SealedAddon> seal_addon(ByteView plaintext, ByteView secret, const AddonContext& context);
/// Seals under the given IV. Reusing an IV with the same key breaks the
/// cipher: only fixed test vectors call this.
[[nodiscard]] AddonResult<SealedAddon> seal_addon_with_iv(ByteView plaintext, ByteView secret,
                                                          const AddonContext& context,
                                                          const std::array<std::uint8_t, kIvSize>& iv);
/// Opens a payload. Checks, in order: IV length, payload length, secret
/// length, tag (any failure of the cipher is the tag error).
[[nodiscard]] AddonResult<Bytes> open_addon(ByteView payload, ByteView iv, ByteView secret,
                                            const AddonContext& context);
/// Opens a payload whose plaintext is a whole top-level Message (edits,
/// comments). Its own IV check comes first.
[[nodiscard]] AddonResult<void> decrypt_addon(ByteView payload, ByteView iv, ByteView secret, AddonUseCase use_case,
                                              std::string_view target_id, std::string_view target_sender,
                                              std::string_view addon_sender, ferroschema::Message& out);

/// Wipes a buffer over its whole capacity and empties it.
void wipe_bytes(Bytes& bytes) noexcept;

}  // namespace ferrule::message::addons

#endif  // FERRULE_SRC_MESSAGE_ADDONS_ADDON_CIPHER_H
