// slot_attrs.h - typed reads of the indexed attributes of one message
// stanza. The index (message_attr_index.h) is built once; each read looks up
// its slot. Optional reads never stop the parse: a malformed value is
// reported absent and its error appended to errors(), with the same texts as
// the general attribute reader.
//
//   SlotAttrs attrs(node.attrs);
//   ORVO_TRY(from, attrs.required_jid(MessageAttr::From));
//   const auto sts = attrs.optional_u64(MessageAttr::Sts);
#ifndef FERRULE_FERROBASE_SRC_STANZA_SLOT_ATTRS_H
#define FERRULE_FERROBASE_SRC_STANZA_SLOT_ATTRS_H

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ferrule/ferrobase/binary/src/binary_error.h"
#include "ferrule/ferrobase/binary/src/jid.h"
#include "ferrule/ferrobase/binary/src/node.h"
#include "ferrule/ferrobase/src/stanza/message_attr_index.h"

namespace ferrule::ferrobase::stanza {

/// The indexed attribute reader of one stanza; borrows the attribute list.
class SlotAttrs {
 public:
  explicit SlotAttrs(std::span<const binary::AttrRef> attrs);

  /// The slot's JID: a JID value as it is, a text parsed; a text that is no
  /// JID appends "Invalid JID: {text}" and reads as absent.
  [[nodiscard]] std::optional<binary::Jid> optional_jid(MessageAttr slot);
  /// The slot's unsigned decimal ("+" allowed); a malformed value appends
  /// "Failed to parse u64 from '{text}' for key '{key}': {reason}" and reads
  /// as absent.
  [[nodiscard]] std::optional<std::uint64_t> optional_u64(MessageAttr slot);
  /// The slot's JID, or MissingAttr naming the key for an empty slot, or the
  /// JID parse error for a text that is no JID; nothing is appended.
  [[nodiscard]] binary::BinaryResult<binary::Jid> required_jid(MessageAttr slot) const;

  /// The errors of the optional reads so far, in order.
  [[nodiscard]] const std::vector<binary::BinaryError>& errors() const noexcept { return errors_; }

 private:
  [[nodiscard]] const binary::AttrValueRef* value_of(MessageAttr slot) const noexcept;

  std::span<const binary::AttrRef> attrs_;
  MessageAttrIndex index_;
  std::vector<binary::BinaryError> errors_;
};

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_SLOT_ATTRS_H
