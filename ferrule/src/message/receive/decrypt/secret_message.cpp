#include "ferrule/src/message/receive/decrypt/secret_message.h"

namespace ferrule::message::receive::decrypt {

namespace {

bool read_varint(std::span<const std::uint8_t> bytes, std::size_t& at, std::uint64_t& out) {
  out = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (at >= bytes.size()) return false;
    const std::uint8_t byte = bytes[at++];
    out |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

}  // namespace

std::expected<SecretMessage, std::string> decode_secret_message(std::span<const std::uint8_t> bytes) {
  SecretMessage out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::uint64_t key = 0;
    if (!read_varint(bytes, at, key)) return std::unexpected("truncated field key");
    const std::uint64_t field = key >> 3;
    const auto wire = static_cast<unsigned>(key & 7);
    if (field == 0) return std::unexpected("invalid field number 0");
    switch (wire) {
      case 0: {
        std::uint64_t ignored = 0;
        if (!read_varint(bytes, at, ignored)) return std::unexpected("truncated varint");
        break;
      }
      case 1:
        if (bytes.size() - at < 8) return std::unexpected("truncated 64-bit field");
        at += 8;
        break;
      case 5:
        if (bytes.size() - at < 4) return std::unexpected("truncated 32-bit field");
        at += 4;
        break;
      case 2: {
        std::uint64_t length = 0;
        if (!read_varint(bytes, at, length)) return std::unexpected("truncated length");
        if (length > bytes.size() - at) return std::unexpected("length past the end of the message");
        const auto value = bytes.subspan(at, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
        if (field == 2) out.enc_iv.emplace(value.begin(), value.end());
        if (field == 3) out.enc_payload.emplace(value.begin(), value.end());
        break;
      }
      default:
        return std::unexpected("invalid wire type " + std::to_string(wire));
    }
  }
  return out;
}

}  // namespace ferrule::message::receive::decrypt
