// edit_attribute.h - what the content of an outgoing message decides about
// its stanza: the value of the "edit" attribute (an edit, a pin, a
// revocation) and whether a status post carries its privacy setting.
//
//   if (const auto edit = edit_attribute(msg)) stanza.attrs.insert("edit", edit->text());
//
// Both look at the innermost message: below the ephemeral, view-once (all
// three forms), document-with-caption, group-mentioned and bot-invoke
// wrappers, but never through an edited-message wrapper, which is itself
// what marks an edit.
#ifndef FERRULE_SRC_MESSAGE_EDIT_ATTRIBUTE_H
#define FERRULE_SRC_MESSAGE_EDIT_ATTRIBUTE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrule::ferroschema {
class Message;
}  // namespace ferrule::ferroschema

namespace ferrule::message {

/// The value of a message stanza's "edit" attribute.
struct EditAttribute {
  enum class Kind : std::uint8_t { Empty, MessageEdit, PinInChat, AdminEdit, SenderRevoke, AdminRevoke, Other };
  Kind kind = Kind::Empty;
  /// The text of Other.
  std::string other;

  /// "" (Empty: no attribute), "1", "2", "3", "7", "8", or the text of Other.
  [[nodiscard]] std::string_view text() const noexcept;
  friend bool operator==(const EditAttribute&, const EditAttribute&) = default;
};

/// The message below the content wrappers listed above (borrowed from `msg`).
[[nodiscard]] const ferroschema::Message& innermost(const ferroschema::Message& msg) noexcept;

/// The "edit" value of an outgoing message, first match wins: a pin
/// (PinInChat); an edited message (MessageEdit); a protocol message: revoke
/// (SenderRevoke of an own key, else AdminRevoke), message edit, or one
/// carrying an edited message (MessageEdit); a secret-encrypted event or
/// message edit (MessageEdit); a reaction with present, empty text
/// (SenderRevoke); an own keep-in-chat undo (SenderRevoke). None otherwise.
[[nodiscard]] std::optional<EditAttribute> edit_attribute(const ferroschema::Message& msg);

/// Whether a status post of `msg` carries its "status_setting": false for a
/// revoke, a reaction and an encrypted reaction, true otherwise.
[[nodiscard]] bool takes_status_setting(const ferroschema::Message& msg) noexcept;

}  // namespace ferrule::message

#endif  // FERRULE_SRC_MESSAGE_EDIT_ATTRIBUTE_H
