// list_order.h - the comparison rules by which interface lists are sorted.
//
// Each rule is a "comes before" predicate (a strict weak order) for
// std::sort or std::stable_sort. Texts compare by their UTF-8 bytes, a prefix
// before the longer text.
#ifndef SRC_TEXTKIT_LIST_ORDER_H
#define SRC_TEXTKIT_LIST_ORDER_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvo::textkit::order {

/// Byte-wise comparison of two texts.
[[nodiscard]] bool text_less(std::string_view a, std::string_view b);

/// Lowercase rule: the Unicode lowercase forms, ascending.
[[nodiscard]] bool lowercase_less(std::string_view a, std::string_view b);

/// The key of the lowercase-without-tilde rule: all leading "~" removed, then lowercased.
[[nodiscard]] std::string lowercase_without_tilde_key(std::string_view text);
[[nodiscard]] bool lowercase_without_tilde_less(std::string_view a, std::string_view b);

/// Three texts of a contact: two optional names and the text always present.
struct ContactTexts {
  std::optional<std::string> first_name;
  std::optional<std::string> second_name;
  std::string always;
};
/// The key of the first-present-text rule: the first present, non-empty text, lowercased.
[[nodiscard]] std::string first_present_key(const ContactTexts& texts);
[[nodiscard]] bool first_present_less(const ContactTexts& a, const ContactTexts& b);

/// Folded rule: the search folding of the texts, ascending.
[[nodiscard]] bool folded_less(std::string_view a, std::string_view b);

/// Folded sender name rule: the folding of each identifier's display name.
using SenderName = std::function<std::string(std::string_view id)>;
[[nodiscard]] bool folded_sender_less(const SenderName& name_of, std::string_view a, std::string_view b);

/// Folded, then exact: the folded display texts, then the other texts exactly.
[[nodiscard]] bool folded_then_exact_less(std::string_view display_a, std::string_view other_a,
                                          std::string_view display_b, std::string_view other_b);

/// Number, then folded: the summaries' numbers (0 without an entry), larger
/// first; equal numbers by folded name.
using ChatSummaries = std::unordered_map<std::string, std::uint64_t>;
struct NamedItem {
  std::string id;
  std::string name;
};
[[nodiscard]] bool number_then_folded_less(const ChatSummaries& summaries, const NamedItem& a, const NamedItem& b);

/// Listed position: the position of the path's file name in `stored_order`;
/// unlisted names and paths without a file name come after all listed ones.
[[nodiscard]] std::optional<std::size_t> listed_position(std::span<const std::string> stored_order,
                                                         const std::filesystem::path& path);
[[nodiscard]] bool listed_position_less(std::span<const std::string> stored_order, const std::filesystem::path& a,
                                        const std::filesystem::path& b);

}  // namespace orvo::textkit::order

#endif  // SRC_TEXTKIT_LIST_ORDER_H
