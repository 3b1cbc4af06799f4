// secret_message.h - the reader of a bot reply's envelope: the protobuf
// message with the IV (field 2) and the sealed payload (field 3) of a reply
// encrypted with a message secret. Other fields are skipped.
#ifndef FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_SECRET_MESSAGE_H
#define FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_SECRET_MESSAGE_H

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ferrule::message::receive::decrypt {

struct SecretMessage {
  std::optional<std::vector<std::uint8_t>> enc_iv;
  std::optional<std::vector<std::uint8_t>> enc_payload;
};

/// Reads `bytes`; the text of the first encoding error otherwise (a length
/// is never trusted beyond the bytes that are there).
[[nodiscard]] std::expected<SecretMessage, std::string> decode_secret_message(std::span<const std::uint8_t> bytes);

}  // namespace ferrule::message::receive::decrypt

#endif  // FERRULE_SRC_MESSAGE_RECEIVE_DECRYPT_SECRET_MESSAGE_H
