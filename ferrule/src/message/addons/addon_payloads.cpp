#include "ferrule/src/message/addons/addon_payloads.h"

#include <fmt/format.h>

#include <utility>

#include "ferrule/ferroschema/proto/message.pb.h"
#include "ferrule/ferroschema/src/checked_decode.h"

namespace ferrule::message::addons {

namespace {

constexpr std::uint32_t kMaxNesting = 100;

AddonError payload_error(std::string text) { return AddonError{AddonError::Kind::PayloadDecode, std::move(text)}; }

std::optional<AddonError> check_secret_length(ByteView secret) {
  if (secret.size() == kSecretSize) return std::nullopt;
  return AddonError{AddonError::Kind::SecretLength,
                    fmt::format("message_secret must be {} bytes, got {}", kSecretSize, secret.size())};
}

void put_varint(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

/// A forward reader over protobuf wire bytes.
class WireReader {
 public:
  explicit WireReader(ByteView bytes) : bytes_(bytes) {}
  [[nodiscard]] bool done() const { return pos_ >= bytes_.size(); }

  std::optional<std::uint64_t> varint() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= bytes_.size()) return std::nullopt;
      const std::uint8_t byte = bytes_[pos_++];
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  std::optional<ByteView> length_delimited() {
    const auto length = varint();
    if (!length || *length > bytes_.size() - pos_) return std::nullopt;
    const ByteView out = bytes_.subspan(pos_, static_cast<std::size_t>(*length));
    pos_ += static_cast<std::size_t>(*length);
    return out;
  }

  /// Skips the value of a field of `wire_type`; false when it is truncated,
  /// of an unknown wire type, or nested too deep.
  bool skip(std::uint32_t wire_type, std::uint32_t depth = 0) {
    switch (wire_type) {
      case 0:
        return varint().has_value();
      case 1:
        return advance(8);
      case 2:
        return length_delimited().has_value();
      case 5:
        return advance(4);
      case 3: {  // group: fields until the matching end-group
        if (depth >= kMaxNesting) return false;
        while (!done()) {
          const auto key = varint();
          if (!key) return false;
          const auto inner = static_cast<std::uint32_t>(*key & 7);
          if (inner == 4) return true;
          if (!skip(inner, depth + 1)) return false;
        }
        return false;
      }
      default:
        return false;
    }
  }

 private:
  bool advance(std::size_t n) {
    if (n > bytes_.size() - pos_) return false;
    pos_ += n;
    return true;
  }

  ByteView bytes_;
  std::size_t pos_ = 0;
};

ByteView view_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Opens an add-on of `use_case` and decodes its plaintext into `out`
/// (a schema message); the plaintext is wiped either way.
template <class Decoded>
AddonResult<void> open_and_decode(ByteView payload, ByteView iv, ByteView secret, AddonContext context,
                                  AddonUseCase use_case, Decoded& out) {
  if (auto bad = check_secret_length(secret)) return std::unexpected(std::move(*bad));
  context.use_case = use_case;
  auto plaintext = open_addon(payload, iv, secret, context);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  const auto decoded = ferroschema::decode_checked(*plaintext, out);
  wipe_bytes(*plaintext);
  if (!decoded) return std::unexpected(payload_error(decoded.error().message()));
  return {};
}

}  // namespace

std::string encode_reaction_plaintext(std::string_view text, std::int64_t sender_timestamp_ms) {
  ferroschema::ReactionMessage reaction;
  reaction.set_text(std::string(text));
  reaction.set_sender_timestamp_ms(sender_timestamp_ms);
  return reaction.SerializeAsString();
}

AddonResult<SealedAddon> encrypt_reaction(std::string_view text, std::int64_t sender_timestamp_ms, ByteView secret,
                                          AddonContext context) {
  if (auto bad = check_secret_length(secret)) return std::unexpected(std::move(*bad));
  context.use_case = AddonUseCase::EncReaction;
  const std::string plaintext = encode_reaction_plaintext(text, sender_timestamp_ms);
  return seal_addon(view_of(plaintext), secret, context);
}

AddonResult<SealedAddon> encrypt_reaction_addon(std::string_view text, std::int64_t sender_timestamp_ms,
                                                ByteView secret, std::string_view target_id,
                                                std::string_view target_sender, std::string_view addon_sender) {
  const AddonContext context{target_id, target_sender, addon_sender, AddonUseCase::EncReaction};
  const std::string plaintext = encode_reaction_plaintext(text, sender_timestamp_ms);
  return seal_addon(view_of(plaintext), secret, context);
}

AddonResult<void> decrypt_reaction(ByteView payload, ByteView iv, ByteView secret, AddonContext context,
                                   ferroschema::ReactionMessage& out) {
  return open_and_decode(payload, iv, secret, context, AddonUseCase::EncReaction, out);
}

Bytes encode_poll_vote(const std::vector<Bytes>& selected_options) {
  std::size_t size = 0;
  for (const Bytes& option : selected_options) {
    std::size_t length_bytes = 1;
    for (std::size_t n = option.size(); n >= 0x80; n >>= 7) ++length_bytes;
    size += 1 + length_bytes + option.size();
  }
  Bytes out;
  out.reserve(size);
  for (const Bytes& option : selected_options) {
    out.push_back(0x0A);
    put_varint(out, option.size());
    out.insert(out.end(), option.begin(), option.end());
  }
  return out;
}

AddonResult<std::vector<Bytes>> decode_poll_vote(ByteView plaintext) {
  std::vector<Bytes> options;
  WireReader reader(plaintext);
  while (!reader.done()) {
    const auto key = reader.varint();
    if (!key) return std::unexpected(payload_error("truncated poll vote field key"));
    const auto field = *key >> 3;
    const auto wire_type = static_cast<std::uint32_t>(*key & 7);
    if (field == 1) {
      if (wire_type != 2) {
        return std::unexpected(payload_error(fmt::format("poll vote field 1 has wire type {}, expected 2", wire_type)));
      }
      const auto bytes = reader.length_delimited();
      if (!bytes) return std::unexpected(payload_error("truncated poll vote option"));
      options.emplace_back(bytes->begin(), bytes->end());
    } else if (!reader.skip(wire_type)) {
      return std::unexpected(payload_error(fmt::format("malformed poll vote field {}", field)));
    }
  }
  return options;
}

AddonResult<SealedAddon> encrypt_poll_vote(const std::vector<Bytes>& selected_options, ByteView secret,
                                           AddonContext context) {
  context.use_case = AddonUseCase::PollVote;
  Bytes plaintext = encode_poll_vote(selected_options);
  auto sealed = seal_addon(plaintext, secret, context);
  wipe_bytes(plaintext);
  return sealed;
}

AddonResult<std::vector<Bytes>> decrypt_poll_vote(ByteView payload, ByteView iv, ByteView secret,
                                                  AddonContext context) {
  if (auto bad = check_secret_length(secret)) return std::unexpected(std::move(*bad));
  context.use_case = AddonUseCase::PollVote;
  auto plaintext = open_addon(payload, iv, secret, context);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  auto options = decode_poll_vote(*plaintext);
  wipe_bytes(*plaintext);
  return options;
}

Bytes encode_event_response(const EventResponse& response) {
  Bytes out;
  if (response.response) {
    out.push_back(0x08);
    // An int32 is written sign-extended to 64 bits, as protobuf does.
    put_varint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(*response.response)));
  }
  if (response.timestamp_ms) {
    out.push_back(0x10);
    put_varint(out, static_cast<std::uint64_t>(*response.timestamp_ms));
  }
  return out;
}

AddonResult<EventResponse> decode_event_response(ByteView plaintext) {
  EventResponse response;
  WireReader reader(plaintext);
  while (!reader.done()) {
    const auto key = reader.varint();
    if (!key) return std::unexpected(payload_error("truncated event response field key"));
    const auto field = *key >> 3;
    const auto wire_type = static_cast<std::uint32_t>(*key & 7);
    if ((field == 1 || field == 2) && wire_type == 0) {
      const auto value = reader.varint();
      if (!value) return std::unexpected(payload_error("truncated event response value"));
      if (field == 1) {
        response.response = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
      } else {
        response.timestamp_ms = static_cast<std::int64_t>(*value);
      }
    } else if (field == 1 || field == 2) {
      return std::unexpected(
          payload_error(fmt::format("event response field {} has wire type {}, expected 0", field, wire_type)));
    } else if (!reader.skip(wire_type)) {
      return std::unexpected(payload_error(fmt::format("malformed event response field {}", field)));
    }
  }
  return response;
}

AddonResult<SealedAddon> encrypt_event_response(const EventResponse& response, ByteView secret,
                                                AddonContext context) {
  if (auto bad = check_secret_length(secret)) return std::unexpected(std::move(*bad));
  context.use_case = AddonUseCase::EventResponse;
  Bytes plaintext = encode_event_response(response);
  auto sealed = seal_addon(plaintext, secret, context);
  wipe_bytes(plaintext);
  return sealed;
}

AddonResult<EventResponse> decrypt_event_response(ByteView payload, ByteView iv, ByteView secret,
                                                  AddonContext context) {
  if (auto bad = check_secret_length(secret)) return std::unexpected(std::move(*bad));
  context.use_case = AddonUseCase::EventResponse;
  auto plaintext = open_addon(payload, iv, secret, context);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  auto response = decode_event_response(*plaintext);
  wipe_bytes(*plaintext);
  return response;
}

AddonResult<void> decrypt_comment(ByteView payload, ByteView iv, ByteView secret, AddonContext context,
                                  ferroschema::Message& out) {
  return open_and_decode(payload, iv, secret, context, AddonUseCase::EncComment, out);
}

}  // namespace ferrule::message::addons
