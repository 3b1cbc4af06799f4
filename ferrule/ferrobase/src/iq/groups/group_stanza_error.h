// group_stanza_error.h - the one error type of the group and community
// stanza builders and readers.
//
// A reader of a group answer fails with a fixed text of its own
// ("missing required attribute id", "'size' attribute exceeds 19999: 20000"),
// or with a lower-level error it met on the way: the node codec's error
// (collected attribute problems, a missing attribute, a bad JID) or the JID
// parser's error. The lower-level error stays reachable as the cause.
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_STANZA_ERROR_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_STANZA_ERROR_H

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <variant>

#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/binary/src/jid.h"

namespace ferrule::ferrobase::iq::groups {

/// Why a group or community answer could not be read. Move-only (the codec's
/// error is); copies go through clone().
class GroupStanzaError {
 public:
  enum class Kind : std::uint8_t {
    /// A fixed text of the reader itself.
    Message,
    /// The node codec's error, shown as its own text.
    Binary,
    /// The JID parser's error, shown as its own text.
    Jid,
    /// A join answer's "jid" that is no JID: "invalid group jid: " and the
    /// parser's text.
    InvalidGroupJid,
  };

  [[nodiscard]] static GroupStanzaError text(std::string reason) {
    return GroupStanzaError(Kind::Message, std::move(reason));
  }
  [[nodiscard]] static GroupStanzaError binary(binary::BinaryError cause) {
    return GroupStanzaError(Kind::Binary, std::move(cause));
  }
  [[nodiscard]] static GroupStanzaError jid(binary::JidError cause) {
    return GroupStanzaError(Kind::Jid, std::move(cause));
  }
  [[nodiscard]] static GroupStanzaError invalid_group_jid(binary::JidError cause) {
    return GroupStanzaError(Kind::InvalidGroupJid, std::move(cause));
  }

  GroupStanzaError(GroupStanzaError&&) noexcept = default;
  GroupStanzaError& operator=(GroupStanzaError&&) noexcept = default;
  GroupStanzaError(const GroupStanzaError&) = delete;
  GroupStanzaError& operator=(const GroupStanzaError&) = delete;
  ~GroupStanzaError() = default;

  [[nodiscard]] Kind kind() const noexcept { return kind_; }

  /// The text form: the reader's own text, the cause's text, or
  /// "invalid group jid: " followed by the cause's text.
  [[nodiscard]] std::string message() const;
  /// The debug form: Message("text"), Binary(<codec debug form>),
  /// Jid(<parser debug form>), InvalidGroupJid(<parser debug form>).
  [[nodiscard]] std::string debug_string() const;

  /// The codec's error of a Binary failure, else null.
  [[nodiscard]] const binary::BinaryError* binary_cause() const noexcept {
    return std::get_if<binary::BinaryError>(&payload_);
  }
  /// The parser's error of a Jid or InvalidGroupJid failure, else null.
  [[nodiscard]] const binary::JidError* jid_cause() const noexcept {
    return std::get_if<binary::JidError>(&payload_);
  }

  /// A copy (the codec's error copied as BinaryError::clone does).
  [[nodiscard]] GroupStanzaError clone() const;

 private:
  using Payload = std::variant<std::string, binary::BinaryError, binary::JidError>;
  GroupStanzaError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

std::ostream& operator<<(std::ostream& out, const GroupStanzaError& error);

/// The result of a group stanza reader.
template <typename T>
using GroupResult = std::expected<T, GroupStanzaError>;

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_GROUP_STANZA_ERROR_H
