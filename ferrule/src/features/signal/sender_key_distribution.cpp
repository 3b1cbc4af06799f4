// sender_key_distribution.cpp - the standard form through the Signal
// library, the bare protocol-buffer form by hand.
#include "ferrule/src/features/signal/sender_key_distribution.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

namespace ferrule::features::signal::sender_key_distribution {

namespace {

namespace protocol = ferrule::ferrobase::libsignal::protocol;

/// The four fields of the bare form, as far as they were present.
struct BareFields {
  std::optional<std::uint32_t> id;
  std::optional<std::uint32_t> iteration;
  std::optional<std::vector<std::uint8_t>> chain_key;
  std::optional<std::vector<std::uint8_t>> signing_key;
};

/// Reads protocol-buffer varints and fields from a byte range.
class BareReader {
 public:
  explicit BareReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] bool done() const noexcept { return at_ >= bytes_.size(); }

  [[nodiscard]] std::expected<std::uint64_t, std::string> varint() {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (done()) return std::unexpected(std::string("truncated varint"));
      const std::uint8_t byte = bytes_[at_++];
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::unexpected(std::string("varint longer than 10 bytes"));
  }

  [[nodiscard]] std::expected<std::span<const std::uint8_t>, std::string> take(std::uint64_t length) {
    if (length > bytes_.size() - at_) {
      return std::unexpected(fmt::format("field of {} bytes runs past the end", length));
    }
    const auto piece = bytes_.subspan(at_, static_cast<std::size_t>(length));
    at_ += static_cast<std::size_t>(length);
    return piece;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

std::expected<std::uint32_t, std::string> as_u32(std::uint64_t value, std::uint32_t field) {
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(fmt::format("field {} value {} does not fit 32 bits", field, value));
  }
  return static_cast<std::uint32_t>(value);
}

/// Parses the bare form's fields; unknown fields are skipped, a malformed
/// encoding is an error.
std::expected<BareFields, std::string> parse_bare(std::span<const std::uint8_t> bytes) {
  BareFields fields;
  BareReader reader(bytes);
  while (!reader.done()) {
    const auto tag = reader.varint();
    if (!tag) return std::unexpected(tag.error());
    const auto field = *tag >> 3;
    const auto wire_type = static_cast<std::uint32_t>(*tag & 0x07);
    if (field == 0 || field > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(fmt::format("invalid field number {}", field));
    }
    switch (wire_type) {
      case 0: {
        const auto value = reader.varint();
        if (!value) return std::unexpected(value.error());
        if (field == 1 || field == 2) {
          const auto narrow = as_u32(*value, static_cast<std::uint32_t>(field));
          if (!narrow) return std::unexpected(narrow.error());
          (field == 1 ? fields.id : fields.iteration) = *narrow;
        } else if (field == 3 || field == 4) {
          return std::unexpected(fmt::format("field {} has wire type 0, expected 2", field));
        }
        break;
      }
      case 2: {
        const auto length = reader.varint();
        if (!length) return std::unexpected(length.error());
        const auto piece = reader.take(*length);
        if (!piece) return std::unexpected(piece.error());
        if (field == 3) {
          fields.chain_key.emplace(piece->begin(), piece->end());
        } else if (field == 4) {
          fields.signing_key.emplace(piece->begin(), piece->end());
        } else if (field == 1 || field == 2) {
          return std::unexpected(fmt::format("field {} has wire type 2, expected 0", field));
        }
        break;
      }
      case 1: {
        const auto piece = reader.take(8);
        if (!piece) return std::unexpected(piece.error());
        if (field <= 4) return std::unexpected(fmt::format("field {} has wire type 1", field));
        break;
      }
      case 5: {
        const auto piece = reader.take(4);
        if (!piece) return std::unexpected(piece.error());
        if (field <= 4) return std::unexpected(fmt::format("field {} has wire type 5", field));
        break;
      }
      default:
        return std::unexpected(fmt::format("unsupported wire type {}", wire_type));
    }
  }
  return fields;
}

}  // namespace

std::expected<protocol::SenderKeyDistributionMessage, std::string> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMinimumLength) {
    return std::unexpected(
        fmt::format("sender-key distribution is {} bytes, under the {}-byte minimum any accepted encoding needs",
                    bytes.size(), kMinimumLength));
  }
  auto standard = protocol::SenderKeyDistributionMessage::from_bytes(bytes);
  if (standard) return std::move(*standard);

  const auto bare = parse_bare(bytes);
  if (!bare) {
    return std::unexpected(fmt::format("sender-key distribution decode failed: primary={}; fallback={}",
                                       standard.error().message(), bare.error()));
  }
  if (!bare->signing_key) return std::unexpected(std::string("sender-key distribution is missing signing_key"));
  if (!bare->id) return std::unexpected(std::string("sender-key distribution is missing id"));
  if (!bare->iteration) return std::unexpected(std::string("sender-key distribution is missing iteration"));
  if (!bare->chain_key) return std::unexpected(std::string("sender-key distribution is missing chain_key"));
  if (bare->chain_key->size() != 32) {
    return std::unexpected(
        fmt::format("sender-key distribution chain_key must be 32 bytes, got {}", bare->chain_key->size()));
  }
  if (bare->signing_key->size() != 32) {
    return std::unexpected(
        fmt::format("sender-key distribution signing_key is invalid: {}",
                    ferrule::ferrobase::libsignal::core::SignalError::bad_key_length(bare->signing_key->size())
                        .message()));
  }
  std::array<std::uint8_t, 32> chain_key{};
  std::copy_n(bare->chain_key->begin(), 32, chain_key.begin());
  ferrule::ferrobase::libsignal::core::PublicKey32 signing_key{};
  std::copy_n(bare->signing_key->begin(), 32, signing_key.begin());
  return protocol::SenderKeyDistributionMessage::create(3, *bare->id, *bare->iteration, chain_key, signing_key);
}

}  // namespace ferrule::features::signal::sender_key_distribution
