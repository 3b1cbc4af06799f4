// enc_node.h - the <enc> element that carries one end-to-end ciphertext in a
// message stanza, and the <to> element that carries one device's pairwise
// <enc> inside the stanza's <participants>.
//
//   Node to = build_enc_node(DeviceCiphertext{bytes, device, EncKind::PreKeyMsg, true}, "image", false);
//   // <to jid=device><enc v="2" type="pkmsg" mediatype="image">bytes</enc></to>
//
// Attributes always stand in the order "v", "type", "mediatype",
// "decrypt-fail"; the content is raw bytes (never text).
#ifndef FERRULE_FERROBASE_BINARY_SRC_ENC_NODE_H
#define FERRULE_FERROBASE_BINARY_SRC_ENC_NODE_H

#include <cstdint>
#include <optional>
#include <string_view>

#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/binary/src/shared_bytes.h"

namespace ferrule::ferrobase::binary {

/// The kind of ciphertext an <enc> carries.
enum class EncKind : std::uint8_t {
  Msg,           ///< "msg": a Signal message of an established session
  PreKeyMsg,     ///< "pkmsg": a pre-key Signal message (the session is new)
  SenderKeyMsg,  ///< "skmsg": a group's sender-key message
};

/// "msg", "pkmsg" or "skmsg".
[[nodiscard]] std::string_view enc_kind_text(EncKind kind) noexcept;

/// One device's pairwise ciphertext.
struct DeviceCiphertext {
  Bytes ciphertext;
  /// The device as the send lists it (also when its session lives under
  /// another address).
  Jid device;
  EncKind kind = EncKind::Msg;
  /// Set for a pre-key message.
  bool pre_key = false;
};

/// <enc v="2" type=kind [mediatype] [decrypt-fail="hide"]>ciphertext</enc>;
/// `ciphertext` is moved into the content. No length check: an empty
/// ciphertext gives empty byte content.
[[nodiscard]] Node build_enc_element(EncKind kind, Bytes ciphertext, std::optional<std::string_view> media_type,
                                     bool hide_decrypt_failure);

/// <to jid=device> holding the device's <enc> as its only child.
[[nodiscard]] Node build_enc_node(DeviceCiphertext target, std::optional<std::string_view> media_type,
                                  bool hide_decrypt_failure);

}  // namespace ferrule::ferrobase::binary

#endif  // FERRULE_FERROBASE_BINARY_SRC_ENC_NODE_H
