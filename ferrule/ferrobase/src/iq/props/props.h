// props.h - the server's A/B configuration properties (namespace "abt"):
// the request, in full or as a delta against a held hash, and the reading
// of the answer straight from the decoder's node stream.
//
//   auto iq = build_props_iq(PropsRequest{.hash = stored_hash});
//   ... the answer's stream, with its root <iq> entered ...
//   ORVO_TRY(props, parse_props_stream(stream, std::nullopt));
//
// Only <props> and its <prop> children are looked at; every other subtree
// is skipped unread, and no node tree is built.
#ifndef FERRULE_FERROBASE_SRC_IQ_PROPS_PROPS_H
#define FERRULE_FERROBASE_SRC_IQ_PROPS_PROPS_H

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/src/iq/info_query.h"

namespace ferrule::ferrobase::binary {
class NodeStream;
}  // namespace ferrule::ferrobase::binary

namespace ferrule::ferrobase::iq::props {

/// Asks for every property, or (with `hash`) for the changes since the set
/// that hash names.
struct PropsRequest {
  std::optional<std::string> hash;
  std::optional<std::uint32_t> refresh_id;
};

/// One property: its config code and text value.
struct PropEntry {
  std::uint32_t config_code = 0;
  std::string config_value;
  friend bool operator==(const PropEntry&, const PropEntry&) = default;
};

struct PropsResponse {
  std::optional<std::string> ab_key;
  std::optional<std::string> hash;
  std::optional<std::uint32_t> refresh;
  std::optional<std::uint32_t> refresh_id;
  /// "delta_update" is exactly "true": the list holds only changes.
  bool delta_update = false;
  /// In document order.
  std::vector<PropEntry> props;
  friend bool operator==(const PropsResponse&, const PropsResponse&) = default;
};

/// Most properties read from one answer; a longer list fails the read.
inline constexpr std::size_t kMaxProps = 20'000;

/// Why an answer could not be read: a fixed text, or the stream's codec
/// error. Move-only (the codec's error is).
class PropsError {
 public:
  [[nodiscard]] static PropsError text(std::string reason) { return PropsError(std::move(reason)); }
  [[nodiscard]] static PropsError binary(binary::BinaryError cause) { return PropsError(std::move(cause)); }

  /// The fixed text, or the codec error's own text.
  [[nodiscard]] std::string message() const;
  /// The codec error, when the stream failed.
  [[nodiscard]] const binary::BinaryError* binary_cause() const noexcept {
    return std::get_if<binary::BinaryError>(&payload_);
  }

 private:
  explicit PropsError(std::string reason) : payload_(std::move(reason)) {}
  explicit PropsError(binary::BinaryError cause) : payload_(std::move(cause)) {}
  std::variant<std::string, binary::BinaryError> payload_;
};

/// "get" in "abt" to the server holding <props protocol="1" [hash]
/// [refresh_id]>.
[[nodiscard]] InfoQuery build_props_iq(const PropsRequest& request);

/// An attribute text as an unsigned 32-bit number: an optional "+", then
/// digits, at most 4294967295; anything else is none.
[[nodiscard]] std::optional<std::uint32_t> read_u32_text(std::string_view text) noexcept;

/// Reads the answer from `stream`, whose root <iq> is entered: skips the
/// root's children up to <props> ("<props> child not found" when there is
/// none), reads its attributes and keeps each <prop> with a non-zero config
/// code (in `filter` when one is given) and a "config_value". Leaves the
/// stream after the end of <props>. More than kMaxProps kept entries fail
/// with "more than 20000 <prop> entries".
[[nodiscard]] std::expected<PropsResponse, PropsError> parse_props_stream(
    binary::NodeStream& stream, const std::optional<std::unordered_set<std::uint32_t>>& filter);

}  // namespace ferrule::ferrobase::iq::props

#endif  // FERRULE_FERROBASE_SRC_IQ_PROPS_PROPS_H
