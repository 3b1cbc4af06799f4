// outgoing_classification.h - the decisions about an outgoing message that
// depend only on its content: the "type" attribute of the <message> stanza,
// the "mediatype" of its <enc> elements, whether recipients are asked to
// hide a failure to decrypt it, and the <device-identity> child that a
// pre-key message needs.
//
//   const auto type = messages::type_attr(message);              // "text", "media", ...
//   const auto media = messages::media_type_attr(message);       // "image", or none
//   const bool hide = messages::decrypt_fail_hidden(edit, message);
//   ORVO_TRY(identity, messages::device_identity_bytes(pkmsg_present, account));
//
// Fields are tested by presence. Every function accepts any message (an
// empty one is "media", no mediatype, not hidden); only
// device_identity_bytes can fail.
#ifndef FERRULE_FERROBASE_SRC_MESSAGES_OUTGOING_CLASSIFICATION_H
#define FERRULE_FERROBASE_SRC_MESSAGES_OUTGOING_CLASSIFICATION_H

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/shared_bytes.h"
#include "ferrule/ferrobase/support/error_chain.h"

namespace ferrule::ferroschema {
class Message;
class ADVSignedDeviceIdentity;
}  // namespace ferrule::ferroschema

namespace ferrule::ferrobase::messages {

using ferrule::ferrobase::binary::Bytes;

/// The "edit" attribute an outgoing stanza carries.
class EditAttribute {
 public:
  enum class Kind : std::uint8_t { Empty, One, Two, Three, Seven, Eight, Text };

  EditAttribute() = default;
  /// One of the fixed values (not Text).
  explicit EditAttribute(Kind kind) : kind_(kind == Kind::Text ? Kind::Empty : kind) {}
  /// A free text value.
  [[nodiscard]] static EditAttribute text(std::string value) {
    EditAttribute out;
    out.kind_ = Kind::Text;
    out.text_ = std::move(value);
    return out;
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The attribute's value; none for Empty (no attribute is written).
  [[nodiscard]] std::optional<std::string_view> value() const noexcept;

  friend bool operator==(const EditAttribute&, const EditAttribute&) = default;

 private:
  Kind kind_ = Kind::Empty;
  std::string text_;
};

/// The innermost message under the wrapper chain (ephemeral, view-once,
/// document-with-caption, ... and finally device_sent_message). A view into
/// `message`: valid while it lives.
[[nodiscard]] const ferroschema::Message& innermost(const ferroschema::Message& message);

/// "reaction", "event", "poll", "text" or "media".
[[nodiscard]] std::string_view type_attr(const ferroschema::Message& message);

/// The "mediatype" text ("image", "ptt", "url", ...), or none.
[[nodiscard]] std::optional<std::string_view> media_type_attr(const ferroschema::Message& message);

/// The content's rule: whether recipients hide a failure to decrypt it
/// (reactions, pins, edits, poll votes, some protocol messages, ...).
[[nodiscard]] bool hides_decrypt_failure(const ferroschema::Message& message);

/// The one "decrypt-fail"="hide" decision of a send, used for every <enc>
/// it builds: edits "1", "2", "3" and free texts always hide; no edit,
/// Empty, "7" and "8" follow hides_decrypt_failure.
[[nodiscard]] bool decrypt_fail_hidden(const std::optional<EditAttribute>& edit, const ferroschema::Message& message);

/// The content of the <device-identity> child: none when no pre-key message
/// is among the ciphertexts; the encoded signed identity when one is and
/// the account is present; otherwise the error "pkmsg requires
/// <device-identity> but no ADV account is present".
[[nodiscard]] std::expected<std::optional<Bytes>, ferrule::ferrobase::support::GeneralError> device_identity_bytes(
    bool pkmsg_present, const ferroschema::ADVSignedDeviceIdentity* account);

/// Whether `text` keeps a character after trimming Unicode white space.
[[nodiscard]] bool is_non_blank(std::string_view text) noexcept;

}  // namespace ferrule::ferrobase::messages

#endif  // FERRULE_FERROBASE_SRC_MESSAGES_OUTGOING_CLASSIFICATION_H
