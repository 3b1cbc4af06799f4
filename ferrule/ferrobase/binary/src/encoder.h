// encoder.h - the binary node encoder.
//
// Writes an owned Node in the binary node format, every string in its most
// compact form: a dictionary token, packed digits or hexadecimal, a
// structured JID, or raw bytes.
#ifndef FERRULE_FERROBASE_BINARY_SRC_ENCODER_H
#define FERRULE_FERROBASE_BINARY_SRC_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::binary::encoder {

/// How one string is written.
struct StringPlan {
  enum class Kind : std::uint8_t {
    Empty,
    SingleByteToken,
    DoubleByteToken,
    NibblePacked,
    HexPacked,
    JidPairFromText,
    AdJidFromText,
    Raw,
  };
  Kind kind = Kind::Raw;
  /// Token index, or the AD JID device.
  std::uint8_t index = 0;
  /// Dictionary of a double-byte token, or the server code of a JID plan.
  std::uint8_t dictionary_or_server = 0;
  /// JID plans: bytes of the user part and offset of the server text.
  std::uint8_t user_length = 0;
  std::uint8_t server_offset = 0;

  friend bool operator==(const StringPlan&, const StringPlan&) = default;
};

/// The output of an encoding and, optionally, a precomputed plan per string
/// written through the string rule, in writing order.
class NodeWriter {
 public:
  explicit NodeWriter(Bytes& out, std::span<const StringPlan> plans = {}) noexcept : out_(out), plans_(plans) {}

  Bytes& out() noexcept { return out_; }
  /// The next precomputed plan, if any remain.
  [[nodiscard]] std::optional<StringPlan> next_plan() noexcept {
    if (cursor_ >= plans_.size()) return std::nullopt;
    return plans_[cursor_++];
  }

 private:
  Bytes& out_;
  std::span<const StringPlan> plans_;
  std::size_t cursor_ = 0;
};

/// Output buffers are never reserved beyond this.
inline constexpr std::size_t kMaxReserve = 0x400000;

/// 0x00 (uncompressed) followed by `node`, in a vector reserved at
/// `capacity`; no bytes on failure.
[[nodiscard]] BinaryResult<Bytes> marshal(const Node& node, std::size_t capacity);
/// marshal() with the capacity taken from estimate_size (capped at 4 MiB).
[[nodiscard]] BinaryResult<Bytes> marshal(const Node& node);

/// Adds an upper estimate of the encoded size of `node` to `total`.
void estimate_size(const Node& node, std::size_t& total);

/// Writes one node and its children.
[[nodiscard]] BinaryResult<void> write_node(NodeWriter& writer, const Node& node);
/// A list header: LIST_EMPTY, LIST_8 or LIST_16; InvalidNode above 65,535.
[[nodiscard]] BinaryResult<void> write_list_start(NodeWriter& writer, std::size_t size);
/// The planning rule for one text.
[[nodiscard]] StringPlan plan_string(std::string_view text);
/// The planning rule without the JID step: the plan of a JID's user or
/// server part, which is never itself written as a JID.
[[nodiscard]] StringPlan plan_plain_string(std::string_view text);
/// A JID plan when `text` can be written as a structured JID.
[[nodiscard]] std::optional<StringPlan> split_jid_text(std::string_view text);
/// Writes `text` by `plan`; PlanMismatch when the plan does not fit the text.
[[nodiscard]] BinaryResult<void> write_string(NodeWriter& writer, std::string_view text, const StringPlan& plan);
/// Nibble or hexadecimal packing (at most 127 characters of the alphabet).
void write_packed(NodeWriter& writer, std::string_view text, std::uint8_t format);
/// Appends bytes.
void write_bytes(NodeWriter& writer, ByteView bytes);

}  // namespace ferrule::ferrobase::binary::encoder

#endif  // FERRULE_FERROBASE_BINARY_SRC_ENCODER_H
