// text_attr.h - the reader of text attributes shared by the group answers.
//
//   auto subject = text_attr(group, "subject");  // none when absent
#ifndef FERRULE_FERROBASE_SRC_IQ_GROUPS_TEXT_ATTR_H
#define FERRULE_FERROBASE_SRC_IQ_GROUPS_TEXT_ATTR_H

#include <optional>
#include <string>
#include <string_view>

#include "ferrule/ferrobase/binary/src/node.h"

namespace ferrule::ferrobase::iq::groups {

/// The first attribute `name` of `node` as owned text (a JID value in its
/// text form); none when absent.
[[nodiscard]] inline std::optional<std::string> text_attr(const binary::NodeRef& node, std::string_view name) {
  auto text = node.attr_text(name);
  return text ? std::optional<std::string>(text->str()) : std::nullopt;
}

}  // namespace ferrule::ferrobase::iq::groups

#endif  // FERRULE_FERROBASE_SRC_IQ_GROUPS_TEXT_ATTR_H
