// message_attr_index.h - where each known attribute of a message stanza sits
// in its attribute list, built in one pass before any attribute is read.
#ifndef FERRULE_FERROBASE_SRC_STANZA_MESSAGE_ATTR_INDEX_H
#define FERRULE_FERROBASE_SRC_STANZA_MESSAGE_ATTR_INDEX_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ferrule/ferrobase/src/stanza/message_vocabulary.h"

namespace ferrule::ferrobase::stanza {

/// One slot per MessageAttr, holding the position of that attribute in the
/// stanza's attribute list. The first occurrence of a name wins; names in
/// no row are ignored.
class MessageAttrIndex {
 public:
  /// The index of an attribute list given by its names, in stanza order.
  [[nodiscard]] static MessageAttrIndex of(std::span<const std::string_view> names) noexcept;

  /// Records the attribute `name` at `position` unless its slot is taken or
  /// the name is unknown. Positions are offered in stanza order.
  void offer(std::string_view name, std::size_t position) noexcept;

  /// The position of `attr`, or none when the stanza does not carry it.
  [[nodiscard]] std::optional<std::size_t> position(MessageAttr attr) const noexcept;

 private:
  using Slots = std::array<std::uint32_t, VocabularyTable<MessageAttr>::kTexts.size()>;
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  static constexpr Slots make_empty() noexcept {
    Slots slots{};
    slots.fill(kEmpty);
    return slots;
  }

  Slots slots_ = make_empty();
};

}  // namespace ferrule::ferrobase::stanza

#endif  // FERRULE_FERROBASE_SRC_STANZA_MESSAGE_ATTR_INDEX_H
